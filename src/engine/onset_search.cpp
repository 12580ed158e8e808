// Onset correlation search: coarse FFT correlation of onset sequences with energy
// normalisation, up to 15 separated candidates, fine band-passed alignment of the loudest
// 15 seconds around each candidate with a parabolic sub-sample step.
//
// Every candidate's score is computed, then the best is chosen in the fixed order (clip signals,
// recording signals, candidates; strictly greater wins). The order of computing is free, so the
// fine pass works through one recording signal at a time and filters and transforms each
// recording slice once for all the clip signals whose candidates share it.
#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstring>
#include <exception>
#include <functional>
#include <future>
#include <limits>
#include <map>
#include <thread>
#include <tuple>

#include "dsp/correlate.h"
#include "dsp/stats.h"
#include "engine/analysis.h"

namespace corvalo {
namespace {

constexpr std::int64_t kRate = SyncEngine::SAMPLE_RATE;
constexpr std::int64_t kFrame = kRate / 100;  // samples per onset frame
constexpr std::int64_t kMargin = kRate / 2;   // slice margin on each side of the window
constexpr std::size_t kMaxCandidates = 15;
constexpr std::size_t kCandidateGuard = 30;  // onset frames blanked on each side of a pick
constexpr double kMinCandidate = 0.01;
constexpr std::int64_t kSamePlaceFrames =
    2;  // candidates of two signal pairs this close are one place
constexpr double kBlanked = -1000000000.0;

struct Candidate {
    std::int64_t lag;  // onset frames
    double value;
    // The pair's coarse values without the ones near this candidate: its chance level.
    CoarseSums chance;
};

// The candidates of one signal pair and the number of lags they were picked from.
struct PairCandidates {
    std::vector<Candidate> candidates;
    std::size_t lags = 0;
    double largest = kBlanked;  // the largest coarse value of any lag that may be picked
};

// The running sum of squares of an onset sequence up to frame i (the sum of frames 0 .. i - 1),
// the same value as the prefix sum, rebuilt from the record's marks: cheap for positions that
// rise, as the lags of a correlation do.
class EnergyCursor {
  public:
    EnergyCursor(const OnsetRecord& rec, std::size_t j)
        : x_(*rec.onsets[j]), marks_(*rec.onset_energy_marks[j]) {}
    double at(std::size_t i) {
        if (i < pos_ || i >= pos_ + OnsetRecord::kEnergyMarkFrames) {
            pos_ = i / OnsetRecord::kEnergyMarkFrames * OnsetRecord::kEnergyMarkFrames;
            sum_ = marks_[i / OnsetRecord::kEnergyMarkFrames];
        }
        for (; pos_ < i; ++pos_) {
            const double v = x_[pos_];
            sum_ += v * v;
        }
        return sum_;
    }

  private:
    const Signal& x_;
    const std::vector<double>& marks_;
    std::size_t pos_ = 0;
    double sum_ = 0.0;
};

// The marks of one sequence: as dsp::prefix_sums_of_squares adds, keeping every mark-th sum.
std::vector<double> energy_marks(const Signal& x) {
    std::vector<double> marks;
    marks.reserve(x.size() / OnsetRecord::kEnergyMarkFrames + 1);
    double running = 0.0;
    for (std::size_t i = 0; i < x.size(); ++i) {
        if (i % OnsetRecord::kEnergyMarkFrames == 0) marks.push_back(running);
        const double v = x[i];
        running += v * v;
    }
    if (x.size() % OnsetRecord::kEnergyMarkFrames == 0) marks.push_back(running);
    return marks;
}

// Start of the loudest window of `length` samples among starts first, first + 1 s, ... with
// start + length <= end (the earliest on ties). prefix holds prefix sums of squares.
std::int64_t loudest_start(const std::vector<double>& prefix, std::int64_t first, std::int64_t end,
                           std::int64_t length) {
    std::int64_t best = first;
    double best_energy = -1.0;
    for (std::int64_t s = first; s + length <= end; s += kRate) {
        const double energy =
            prefix[static_cast<std::size_t>(s + length)] - prefix[static_cast<std::size_t>(s)];
        if (energy > best_energy) {
            best_energy = energy;
            best = s;
        }
    }
    return best;
}

// The candidates of one signal pair: the coarse value of every lag (cosine similarity of the clip's
// onsets with the recording's under them), the edge lags excluded, then up to 15 picks, each the
// largest value left (the lowest lag on ties) above 0.01, the 30 lags on either side of a pick
// blanked for later picks.
//
// The picks come from one pass: they are the first picks of the greedy order (value falling, lag
// rising) that are not within a guard of an earlier pick, and a pick blanks at most 2 x guard - 1
// other lags, so the 15 picks lie among the first 15 x 2 x guard values of that order. The pass
// keeps just those in a bounded heap; without shortcuts the whole array is scanned 15 times.
PairCandidates coarse_candidates(const ClipSignal& clip, const OnsetRecord& rec, std::size_t j) {
    const Signal& v = *clip.onsets;
    const std::size_t nv = v.size(), na = rec.onsets[j]->size();
    double ev = 0.0;
    for (float x : v) ev += static_cast<double>(x) * x;
    ev = std::max(ev, 0.000001);
    const std::size_t n = power_of_two_at_least(na + nv - 1);
    const auto rec_spectrum = rec.onset_spectra[j]->at(n);
    const auto clip_spectrum = clip.onset_spectrum->at(n);
    // Read in place: nothing below makes another transform on this thread.
    const dsp::CorrelationView c = dsp::correlate_in_place(*rec_spectrum, *clip_spectrum);
    EnergyCursor to_lo(rec, j), to_hi(rec, j);
    const std::size_t count = c.size();
    const std::size_t m = std::max<std::size_t>(10, std::min<std::size_t>(100, nv / 5));
    const bool edges = m < count;
    const auto value_at = [&](std::size_t k) {
        if (edges && (k < m || k >= count - m)) return -1.0;
        const std::int64_t lag = static_cast<std::int64_t>(k) - static_cast<std::int64_t>(nv - 1);
        const auto lo = static_cast<std::size_t>(std::max<std::int64_t>(0, lag));
        const auto hi = static_cast<std::size_t>(std::min<std::int64_t>(
            static_cast<std::int64_t>(na), lag + static_cast<std::int64_t>(nv)));
        const double energy = hi > lo ? to_hi.at(hi) - to_lo.at(lo) : 0.0;
        const double r = std::max(static_cast<double>(static_cast<float>(energy)), 0.000001);
        return c[k] / std::sqrt(r * ev);
    };
    const auto lag_of = [&](std::size_t k) {
        return static_cast<std::int64_t>(k) - static_cast<std::int64_t>(nv - 1);
    };
    std::vector<Candidate> out;
    CoarseSums pair;  // of every lag that may be picked
    double largest = kBlanked;
    const auto add = [](CoarseSums& sums, double value) {
        sums.sum += value;
        sums.sum_sq += value * value;
        ++sums.count;
    };
    const auto first = edges ? m : 0, last = edges ? count - m : count;
    // Each candidate's chance level: the pair without the lags around it.
    const auto finish = [&] {
        for (Candidate& cand : out) {
            const auto k = static_cast<std::size_t>(cand.lag + static_cast<std::int64_t>(nv - 1));
            CoarseSums near;
            for (std::size_t i = std::max(first, k >= kCandidateGuard ? k - kCandidateGuard : 0);
                 i < std::min(last, k + kCandidateGuard); ++i) {
                add(near, value_at(i));
            }
            cand.chance = pair;
            cand.chance -= near;
        }
        return PairCandidates{std::move(out), pair.count, largest};
    };

    if (!shortcuts_enabled()) {
        std::vector<double> values(count);
        for (std::size_t k = 0; k < count; ++k) values[k] = value_at(k);
        for (std::size_t k = first; k < last; ++k) {
            add(pair, values[k]);
            largest = std::max(largest, values[k]);
        }
        while (out.size() < kMaxCandidates && !values.empty()) {
            const auto it = std::max_element(values.begin(), values.end());
            if (*it <= kMinCandidate) break;
            const auto k = static_cast<std::size_t>(it - values.begin());
            out.push_back({lag_of(k), *it, {}});
            const std::size_t lo = k >= kCandidateGuard ? k - kCandidateGuard : 0;
            const std::size_t hi = std::min(values.size(), k + kCandidateGuard);
            std::fill(values.begin() + static_cast<std::ptrdiff_t>(lo),
                      values.begin() + static_cast<std::ptrdiff_t>(hi), kBlanked);
        }
        return finish();
    }

    struct Entry {
        double value;
        std::size_t k;
    };
    // a before b in the greedy order.
    const auto before = [](const Entry& a, const Entry& b) {
        return a.value > b.value || (a.value == b.value && a.k < b.k);
    };
    constexpr std::size_t kKept = kMaxCandidates * 2 * kCandidateGuard;
    std::vector<Entry> heap;  // the kept entries, the last of them in greedy order on top
    heap.reserve(kKept + 1);
    // Only the lags that may be picked; the recording's sums of squares below the window's ends
    // follow it as it slides, with the same additions as the prefix sums.
    const Signal& a = *rec.onsets[j];
    double below_lo = 0.0, below_hi = 0.0;
    std::size_t lo_at = 0, hi_at = 0;
    for (std::size_t k = first; k < last; ++k) {
        const std::int64_t lag = lag_of(k);
        const auto lo = static_cast<std::size_t>(std::max<std::int64_t>(0, lag));
        const auto hi = static_cast<std::size_t>(std::min<std::int64_t>(
            static_cast<std::int64_t>(na), lag + static_cast<std::int64_t>(nv)));
        for (; lo_at < lo; ++lo_at) {
            const double f = a[lo_at];
            below_lo += f * f;
        }
        for (; hi_at < hi; ++hi_at) {
            const double f = a[hi_at];
            below_hi += f * f;
        }
        const double energy = hi > lo ? below_hi - below_lo : 0.0;
        const double r = std::max(static_cast<double>(static_cast<float>(energy)), 0.000001);
        const double value = c[k] / std::sqrt(r * ev);
        add(pair, value);
        largest = std::max(largest, value);
        if (!(value > kMinCandidate)) continue;
        const Entry e{value, k};
        if (heap.size() == kKept) {
            if (!before(e, heap.front())) continue;
            std::pop_heap(heap.begin(), heap.end(), before);
            heap.back() = e;
        } else {
            heap.push_back(e);
        }
        std::push_heap(heap.begin(), heap.end(), before);
    }
    std::sort(heap.begin(), heap.end(), before);
    for (const Entry& e : heap) {
        if (out.size() == kMaxCandidates) break;
        const bool blanked = std::any_of(out.begin(), out.end(), [&](const Candidate& picked) {
            const auto pk =
                static_cast<std::size_t>(picked.lag + static_cast<std::int64_t>(nv - 1));
            const std::size_t lo = pk >= kCandidateGuard ? pk - kCandidateGuard : 0;
            return e.k >= lo && e.k < pk + kCandidateGuard;
        });
        if (!blanked) out.push_back({lag_of(e.k), e.value, {}});
    }
    return finish();
}

// How far the coarse values of any clip signal against recording signal b can lie above its
// values against recording signal a, at the lags of a clip of nv onset frames: for the clip's
// unit-scaled sequence u, value_a(L) = <u, A_L> / w_a(L), so the two differ by at most the distance
// between the recording stretches under the clip, each divided by its w as the coarse value
// divides it. Added: the rounding of the prefix sums here, and of both FFT correlations (see
// correlation_roundoff). Signals of different lengths give no bound (infinity).

// A bound on the rounding of any value of a single-precision FFT correlation of n points, relative
// to the product of the two sequences' norms: three transforms of log2(n) stages and the product,
// each step within 8 units in the last place (the textbook worst case; some 1e-9 is seen at 2^20
// points, against 3e-5 here).
double correlation_roundoff(std::size_t n) {
    return (3.0 * std::log2(static_cast<double>(std::max<std::size_t>(n, 2))) + 4.0) * 8.0 *
           0x1p-24;
}

}  // namespace

double coarse_gap_bound(const OnsetRecord& rec, std::size_t a, std::size_t b, std::size_t nv) {
    const Signal& x = *rec.onsets[a];
    const Signal& y = *rec.onsets[b];
    const std::size_t na = x.size();
    if (y.size() != na || na == 0 || nv == 0) return std::numeric_limits<double>::infinity();
    EnergyCursor x_lo(rec, a), x_hi(rec, a), y_lo(rec, b), y_hi(rec, b);
    const double total_x = EnergyCursor(rec, a).at(na), total_y = EnergyCursor(rec, b).at(na);
    double abs_products = 0.0;
    for (std::size_t t = 0; t < na; ++t)
        abs_products += std::fabs(static_cast<double>(x[t]) * y[t]);
    // Running sums of x y up to lo and up to hi, as prefix sums would hold them.
    std::size_t xy_lo_at = 0, xy_hi_at = 0;
    double xy_lo = 0.0, xy_hi = 0.0;
    const auto advance = [&](std::size_t& at, double& sum, std::size_t to) {
        for (; at < to; ++at) sum += static_cast<double>(x[at]) * y[at];
        return sum;
    };
    const std::size_t count = na + nv - 1;
    const std::size_t m = std::max<std::size_t>(10, std::min<std::size_t>(100, nv / 5));
    const std::size_t first = m < count ? m : 0, last = m < count ? count - m : count;
    // Per lag the squared distance |X / wx - Y / wy|^2 = (ex ry + ey rx - 2 exy sqrt(rx ry)) / (rx
    // ry), with the coarse value's own divisors; the terms that only grow as the divisors shrink
    // are bounded once, at the smallest divisors.
    double worst = 0.0;
    double least_rx = std::numeric_limits<double>::infinity(), least_ry = least_rx;
    for (std::size_t k = first; k < last; ++k) {
        const std::int64_t lag = static_cast<std::int64_t>(k) - static_cast<std::int64_t>(nv - 1);
        const auto lo = static_cast<std::size_t>(std::max<std::int64_t>(0, lag));
        const auto hi = static_cast<std::size_t>(std::min<std::int64_t>(
            static_cast<std::int64_t>(na), lag + static_cast<std::int64_t>(nv)));
        if (hi <= lo) return std::numeric_limits<double>::infinity();
        const double ex = x_hi.at(hi) - x_lo.at(lo), ey = y_hi.at(hi) - y_lo.at(lo);
        const double exy = advance(xy_hi_at, xy_hi, hi) - advance(xy_lo_at, xy_lo, lo);
        const double rx = std::max(static_cast<double>(static_cast<float>(ex)), 0.000001);
        const double ry = std::max(static_cast<double>(static_cast<float>(ey)), 0.000001);
        const double q = rx * ry;
        worst = std::max(worst, (ex * ry + ey * rx - 2.0 * exy * std::sqrt(q)) / q);
        least_rx = std::min(least_rx, rx);
        least_ry = std::min(least_ry, ry);
    }
    if (!(least_rx < std::numeric_limits<double>::infinity())) return 0.0;  // no lag to pick
    // Rounding of the prefix sums (relative to their totals) and of this expression.
    const double summing =
        4.0 * static_cast<double>(na + 1) * std::numeric_limits<double>::epsilon();
    const double slack = summing * (total_x / least_rx + total_y / least_ry +
                                    2.0 * abs_products / std::sqrt(least_rx * least_ry)) +
                         1e-14;
    const double rounding = correlation_roundoff(power_of_two_at_least(count)) *
                            (std::sqrt(total_x / least_rx) + std::sqrt(total_y / least_ry));
    return std::sqrt(std::max(0.0, worst) + slack) * (1.0 + 1e-9) + rounding + 1e-12;
}

namespace {

// The stretch of the clip compared with the recording for one candidate, and the recording slice
// it is compared with.
struct FinePlan {
    std::int64_t clip_start;  // clip sample of the probe's first sample
    std::int64_t length;      // probe length
    std::int64_t slice_start;
    std::int64_t slice_end;
    // The band-passed probe: the clip signal's own loudest window, or for a candidate near the
    // recording's ends a stretch of its own, made only when the candidate is aligned.
    std::shared_ptr<const SpectrumCache> probe;
};

// The probe of a plan, made when first needed.
const SpectrumCache& probe_of(FinePlan& plan, const Signal& x, const BandLimits& limits) {
    if (!plan.probe) {
        plan.probe =
            std::make_shared<const SpectrumCache>(std::make_shared<const Signal>(band_standardised(
                std::span<const float>(x).subspan(static_cast<std::size_t>(plan.clip_start),
                                                  static_cast<std::size_t>(plan.length)),
                limits)));
    }
    return *plan.probe;
}

// Running sums of squares of one clip signal, made once per search when a candidate needs them.
class ClipEnergy {
  public:
    explicit ClipEnergy(const Signal& x) : x_(x) {}
    const std::vector<double>& prefix() {
        if (prefix_.empty()) prefix_ = dsp::prefix_sums_of_squares(x_);
        return prefix_;
    }

  private:
    const Signal& x_;
    std::vector<double> prefix_;
};

// Decides which part of the clip to align for a candidate at recording sample `base` (where the
// clip's first sample would lie). Absent when the candidate cannot be aligned.
std::optional<FinePlan> plan_fine(const ClipSignal& clip, std::int64_t base, std::int64_t rec_len,
                                  ClipEnergy& energy, const BandLimits& limits) {
    const ProbeWindow& pw = *clip.probe;
    const Signal& x = *clip.signal;
    const auto p = static_cast<std::int64_t>(pw.length);
    const auto start = static_cast<std::int64_t>(pw.start);
    const std::int64_t centre = base + start;
    FinePlan plan{start, p, 0, 0, pw.spectrum};
    std::int64_t rec_start = centre;
    if (centre + p > rec_len) {
        // The loudest window would end past the recording: take the loudest window that the
        // recording still covers under this candidate.
        const std::int64_t c0 = std::max<std::int64_t>(0, -base);
        const std::int64_t c1 =
            std::min<std::int64_t>(static_cast<std::int64_t>(x.size()), rec_len - base);
        if (c1 - c0 < kRate) return std::nullopt;
        std::int64_t first = (c0 + kRate - 1) / kRate * kRate;
        if (c1 - first < kRate) first = c0;
        const std::int64_t length = std::min(p, c1 - first);
        const std::int64_t s = loudest_start(energy.prefix(), first, c1, length);
        plan = {s, length, 0, 0, nullptr};
        rec_start = base + s;
    } else if (centre < 0) {
        const std::int64_t shift = std::max<std::int64_t>(0, std::min(-centre, p - kRate));
        if (shift > 0) {
            if (p - shift < kRate) return std::nullopt;
            plan = {start + shift, p - shift, 0, 0, nullptr};
            rec_start = centre + shift;
        }
    }
    const std::int64_t eff = std::max<std::int64_t>(0, rec_start);
    plan.slice_start = std::max<std::int64_t>(0, eff - kMargin);
    plan.slice_end = std::min(rec_len, eff + plan.length + kMargin);
    if (plan.slice_end - plan.slice_start < plan.length / 2) return std::nullopt;
    if (!shortcuts_enabled()) probe_of(plan, x, limits);
    return plan;
}

struct FineAlignment {
    double offset;
    double peak;  // signed
    double value;
    double measured_at;
};

FineAlignment finish_fine(const FinePlan& plan, const SpectrumCache& probe,
                          const dsp::FloatSpectrum& slice_spectrum) {
    const std::size_t np = static_cast<std::size_t>(plan.length);
    // f(l) = sum_t probe[t] * slice[l + t] for l = -(np - 1) .. ns - 1, stored at l + np - 1.
    const dsp::CorrelationPeak f =
        dsp::correlation_peak(slice_spectrum, *probe.at(slice_spectrum.fft_size()));
    const float around[3] = {f.before, f.value, f.after};
    const double step =
        f.index == 0 || f.index + 1 == f.count ? 0.0 : parabolic_step<float>(around, 1);
    const double lag = static_cast<double>(f.index) - static_cast<double>(np - 1);
    FineAlignment out;
    out.peak = f.value;
    out.offset = (static_cast<double>(plan.slice_start) + lag + step -
                  static_cast<double>(plan.clip_start)) /
                 kRate;
    out.value = std::fabs(out.peak) / std::max<double>(1.0, static_cast<double>(np));
    out.measured_at =
        (static_cast<double>(plan.clip_start) + static_cast<double>(plan.length) / 2.0) / kRate;
    return out;
}

std::pair<double, double> scoring_weights(const nlohmann::json* profile) {
    const nlohmann::json* w = profile_value(profile, "scoring_weights");
    return {profile_number(w, "coarse_weight", 0.5), profile_number(w, "fine_weight", 0.5)};
}

// One candidate of one clip signal against one recording signal.
struct FineTask {
    std::size_t clip_index;
    std::size_t rec_index;
    Candidate candidate;
    std::optional<FinePlan> plan;
    std::optional<FineAlignment> result;
};

// The largest score a task could reach: |f| <= sqrt(sum probe^2 * sum slice^2) and each
// standardised stretch sums to at most its length, so the fine value is at most
// sqrt(Np * Ns) / Np. A small margin covers single-precision rounding of the correlation.
double score_bound(const FineTask& t, double coarse_weight, double fine_weight) {
    const auto np = static_cast<double>(t.plan->length);
    const auto ns = static_cast<double>(t.plan->slice_end - t.plan->slice_start);
    const double fine_max = std::sqrt(np * ns) / std::max(1.0, np) * (1.0 + 1e-3) + 1e-6;
    return t.candidate.value * coarse_weight + std::max(0.0, fine_weight) * fine_max;
}

// Filtered slices and their spectra, kept while a search runs (a few, so memory stays small).
class SliceSpectra {
  public:
    const dsp::FloatSpectrum& get(const SignalSource& rec, std::size_t rec_index,
                                  const FinePlan& plan, const BandLimits& limits) {
        const std::size_t ns = static_cast<std::size_t>(plan.slice_end - plan.slice_start);
        const std::size_t n = power_of_two_at_least(ns + static_cast<std::size_t>(plan.length) - 1);
        const Key key{rec_index, plan.slice_start, plan.slice_end, n};
        if (auto it = cache_.find(key); it != cache_.end()) return it->second;
        if (cache_.size() >= kKept) cache_.clear();
        const Signal slice =
            band_standardised(rec.read(static_cast<std::size_t>(plan.slice_start), ns), limits);
        return cache_.emplace(key, dsp::FloatSpectrum(slice, n)).first->second;
    }

  private:
    static constexpr std::size_t kKept = 8;
    using Key = std::tuple<std::size_t, std::int64_t, std::int64_t, std::size_t>;
    std::map<Key, dsp::FloatSpectrum> cache_;
};

}  // namespace

namespace {
std::atomic<bool> shortcuts{true};
}  // namespace

bool shortcuts_enabled() { return shortcuts.load(std::memory_order_relaxed); }
void set_shortcuts_enabled(bool enabled) { shortcuts.store(enabled); }

Signal band_standardised(std::span<const float> x, const BandLimits& limits) {
    Signal y = SyncEngine::_bandpass(x, limits.low, limits.high, SyncEngine::SAMPLE_RATE);
    const dsp::MeanStd ms = dsp::mean_std(y);
    if (ms.std > 0.0001) {
        const auto mean = static_cast<float>(ms.mean);
        const auto inv = static_cast<float>(1.0 / ms.std);
        for (float& v : y) v = (v - mean) * inv;
    }
    return y;
}

std::vector<float> preview_of(const Signal& mono) {
    float peak = 0.0f;
    for (float v : mono) peak = std::max(peak, std::fabs(v));
    std::vector<float> preview = SyncEngine::_downsample_display(mono, SyncEngine::DISPLAY_POINTS);
    const float scale = 1.0f / (peak + 1e-10f);
    for (float& v : preview) v *= scale;
    return preview;
}

std::vector<float> preview_of(const SignalSource& mono) {
    // As _downsample_display: every sample's magnitude when there are few, else the peak of each of
    // DISPLAY_POINTS blocks (samples beyond the last whole block left out); scaled by the peak of
    // all.
    const std::size_t n = mono.size(), points = SyncEngine::DISPLAY_POINTS;
    const std::size_t block = n <= points ? 1 : n / points;
    const std::size_t kept = n <= points ? n : block * points;
    std::vector<float> preview(kept == n && n <= points ? n : points, 0.0f);
    float peak = 0.0f;
    for_each_block(mono, std::size_t{1} << 16, [&](std::size_t start, std::span<const float> b) {
        for (std::size_t i = 0; i < b.size(); ++i) {
            const float a = std::fabs(b[i]);
            peak = std::max(peak, a);
            const std::size_t at = start + i;
            if (at < kept) preview[at / block] = std::max(preview[at / block], a);
        }
    });
    const float scale = 1.0f / (peak + 1e-10f);
    for (float& v : preview) v *= scale;
    return preview;
}

std::size_t power_of_two_at_least(std::size_t n) {
    std::size_t size = 1;
    while (size < n) size <<= 1;
    return size;
}

bool same_samples(const Signal& a, const Signal& b) {
    return a.size() == b.size() &&
           (a.empty() || std::memcmp(a.data(), b.data(), a.size() * sizeof(float)) == 0);
}

std::shared_ptr<const dsp::FloatSpectrum> SpectrumCache::at(std::size_t fft_size) const {
    std::lock_guard lock(mutex_);
    if (latest_only_ && !spectra_.contains(fft_size)) spectra_.clear();
    auto& slot = spectra_[fft_size];
    if (!slot) slot = std::make_shared<const dsp::FloatSpectrum>(*signal_, fft_size);
    return slot;
}

namespace {

// Onset sequences of the sources on up to `workers` threads (the results do not depend on it),
// with a digest of every source's samples to find repeated signals.
struct SourceAnalysis {
    std::vector<SignalPtr> onsets;
    std::vector<std::uint64_t> digests;
};

std::uint64_t fnv1a(std::uint64_t h, std::span<const float> x) {
    const auto* bytes = reinterpret_cast<const unsigned char*>(x.data());
    for (std::size_t i = 0; i < x.size() * sizeof(float); ++i)
        h = (h ^ bytes[i]) * 1099511628211ull;
    return h;
}

SourceAnalysis analyse_sources(const std::vector<SourcePtr>& signals, const BandWeights* weights,
                               const std::string& environment, int workers, StageClock* clock) {
    SourceAnalysis out{std::vector<SignalPtr>(signals.size()),
                       std::vector<std::uint64_t>(signals.size())};
    std::vector<std::exception_ptr> failures(signals.size());
    std::atomic<std::size_t> next{0};
    const auto work = [&](bool helper) {
        std::optional<StageClock::Job> timed;  // the caller's own thread is timed by the caller
        if (clock && helper) timed.emplace(*clock, StageClock::recording_analysis);
        for (std::size_t i = next++; i < signals.size(); i = next++) {
            try {
                const SignalSource& source = *signals[i];
                if (const auto* memory = dynamic_cast<const MemorySignal*>(&source)) {
                    const Signal& x = *memory->signal();
                    out.onsets[i] =
                        std::make_shared<const Signal>(SyncEngine::_extract_onset_features(
                            x, SyncEngine::SAMPLE_RATE, weights, environment));
                    continue;
                }
                // The digest covers every sample once, in order, from the stretches the onset pass
                // reads anyway (they overlap by a segment).
                std::uint64_t digest = 14695981039346656037ull;
                std::size_t digested = 0;
                class Digesting : public SignalSource {
                  public:
                    Digesting(const SignalSource& s, std::uint64_t& d, std::size_t& done)
                        : s_(s), d_(d), done_(done) {}
                    std::size_t size() const override { return s_.size(); }
                    void read(std::size_t start, std::span<float> o) const override {
                        s_.read(start, o);
                        if (start + o.size() > done_ && start <= done_) {
                            d_ = fnv1a(d_, o.subspan(done_ - start));
                            done_ = start + o.size();
                        }
                    }

                  private:
                    const SignalSource& s_;
                    std::uint64_t& d_;
                    std::size_t& done_;
                } digesting(source, digest, digested);
                out.onsets[i] = std::make_shared<const Signal>(
                    onset_features_of(digesting, weights, environment));
                out.digests[i] =
                    digested == source.size() ? digest : i;  // short signals: no digest
            } catch (...) {
                failures[i] = std::current_exception();
            }
        }
    };
    std::vector<std::thread> helpers;
    for (int t = 1; t < std::min<int>(workers, static_cast<int>(signals.size())); ++t) {
        helpers.emplace_back(work, true);
    }
    work(false);
    for (std::thread& t : helpers) t.join();
    for (const auto& f : failures) {
        if (f) std::rethrow_exception(f);
    }
    return out;
}

bool same_source_samples(const SignalSource& a, const SignalSource& b) {
    if (a.size() != b.size()) return false;
    if (const auto* ma = dynamic_cast<const MemorySignal*>(&a)) {
        if (const auto* mb = dynamic_cast<const MemorySignal*>(&b))
            return same_samples(*ma->signal(), *mb->signal());
    }
    constexpr std::size_t kBlock = std::size_t{1} << 16;
    Signal x, y;
    for (std::size_t start = 0; start < a.size(); start += kBlock) {
        const std::size_t n = std::min(kBlock, a.size() - start);
        x = a.read(start, n);
        y = b.read(start, n);
        if (!same_samples(x, y)) return false;
    }
    return true;
}

}  // namespace

std::shared_ptr<const OnsetRecord> make_onset_record(std::vector<SignalPtr> signals,
                                                     const BandWeights* weights,
                                                     const std::string& environment, int workers) {
    std::vector<SourcePtr> sources;
    for (SignalPtr& s : signals)
        sources.push_back(std::make_shared<const MemorySignal>(std::move(s)));
    return make_onset_record(std::move(sources), weights, environment, workers);
}

namespace {

std::shared_ptr<const OnsetRecord> assemble_record(std::vector<SourcePtr> signals,
                                                   SourceAnalysis analysis) {
    auto rec = std::make_shared<OnsetRecord>();
    for (std::size_t i = 0; i < signals.size(); ++i) {
        const SignalPtr& onsets = analysis.onsets[i];
        rec->onset_spectra.push_back(std::make_shared<const SpectrumCache>(onsets));
        rec->onset_energy_marks.push_back(
            std::make_shared<const std::vector<double>>(energy_marks(*onsets)));
        bool repeats = false;
        for (std::size_t e = 0; e < i && !repeats; ++e) {
            const bool in_memory = dynamic_cast<const MemorySignal*>(signals[i].get()) != nullptr;
            if (in_memory || analysis.digests[e] == analysis.digests[i])
                repeats = same_source_samples(*signals[e], *signals[i]);
        }
        rec->repeats_earlier.push_back(repeats);
    }
    rec->onsets = std::move(analysis.onsets);
    rec->signals = std::move(signals);
    return rec;
}

}  // namespace

std::shared_ptr<const OnsetRecord> make_onset_record(std::vector<SourcePtr> signals,
                                                     const BandWeights* weights,
                                                     const std::string& environment, int workers,
                                                     StageClock* clock) {
    SourceAnalysis analysis = analyse_sources(signals, weights, environment, workers, clock);
    return assemble_record(std::move(signals), std::move(analysis));
}

std::shared_ptr<const OnsetRecord> make_wav_onset_record(const QString& wav,
                                                         const BandWeights* weights,
                                                         const std::string& environment,
                                                         int workers, StageClock* clock) {
    // The first signal (the mix) does not depend on which channels are live: its onset sequence
    // is made on a thread of its own while the passes that find them run.
    const std::vector<SourcePtr> first{wav_first_signal(wav)};
    auto mix = std::async(std::launch::async, [&] {
        std::optional<StageClock::Job> timed;
        if (clock) timed.emplace(*clock, StageClock::recording_analysis);
        return analyse_sources(first, weights, environment, 1, clock);
    });
    std::vector<SourcePtr> signals = wav_channel_signals(wav);
    const std::vector<SourcePtr> rest(signals.begin() + 1, signals.end());
    SourceAnalysis analysis = analyse_sources(rest, weights, environment, workers, clock);
    SourceAnalysis whole = mix.get();
    whole.onsets.insert(whole.onsets.end(), analysis.onsets.begin(), analysis.onsets.end());
    whole.digests.insert(whole.digests.end(), analysis.digests.begin(), analysis.digests.end());
    return assemble_record(std::move(signals), std::move(whole));
}

BandLimits band_limits(const std::string& environment, const nlohmann::json* profile) {
    if (const nlohmann::json* filters = profile_value(profile, "bandpass_filters")) {
        for (const char* key : {environment.c_str(), "default"}) {
            if (filters->is_object() && filters->contains(key)) {
                const nlohmann::json& pair = filters->at(key);
                if (!pair.is_array() || pair.size() < 2) continue;  // malformed: as if absent
                const BandLimits defaults;
                return {profile_number(pair[0], defaults.low),
                        profile_number(pair[1], defaults.high)};
            }
        }
        return {};
    }
    BandLimits limits;
    if (environment == "wind") limits.low = 280.0;
    if (environment == "noisy") limits.low = 240.0;
    return limits;
}

std::shared_ptr<const ClipAnalysis> make_clip_analysis(const SampleBlock& block,
                                                       const SignalPtr& mono,
                                                       const nlohmann::json* profile) {
    auto clip = std::make_shared<ClipAnalysis>();
    clip->environment = SyncEngine::_detect_acoustic_environment(*mono, SyncEngine::SAMPLE_RATE);
    clip->limits = band_limits(clip->environment, profile);
    const std::optional<BandWeights> weights = profile_band_weights(profile);
    for (const SignalPtr& s : _extract_channel_signals(&block, mono)) {
        ClipSignal cs;
        cs.signal = s;
        cs.repeats_earlier =
            std::any_of(clip->signals.begin(), clip->signals.end(),
                        [&](const ClipSignal& other) { return same_samples(*other.signal, *s); });
        cs.onsets = std::make_shared<const Signal>(SyncEngine::_extract_onset_features(
            *s, SyncEngine::SAMPLE_RATE, weights ? &*weights : nullptr, clip->environment));
        cs.onset_spectrum = std::make_shared<const SpectrumCache>(cs.onsets, true);
        if (!cs.onsets->empty()) {
            auto probe = std::make_shared<ProbeWindow>();
            const auto n = static_cast<std::int64_t>(s->size());
            const auto p =
                static_cast<std::int64_t>(std::min(15.0, static_cast<double>(n) / kRate) * kRate);
            probe->length = static_cast<std::size_t>(p);
            if (n > p) {
                probe->start = static_cast<std::size_t>(
                    loudest_start(dsp::prefix_sums_of_squares(*s), 0, n, p));
            }
            probe->spectrum = std::make_shared<const SpectrumCache>(std::make_shared<const Signal>(
                band_standardised(std::span<const float>(*s).subspan(probe->start, probe->length),
                                  clip->limits)));
            cs.probe = std::move(probe);
        }
        clip->signals.push_back(std::move(cs));
    }
    return clip;
}

double coarse_top(const ClipSignal& clip, const OnsetRecord& rec, std::size_t j) {
    const PairCandidates pair = coarse_candidates(clip, rec, j);
    return pair.candidates.empty() ? 0.0 : pair.candidates.front().value;
}

std::optional<BestMatch> onset_correlation_search(
    const ClipAnalysis& clip, const OnsetRecord& rec, const nlohmann::json* profile,
    const std::function<bool(double)>& certain_noise) {
    const auto [coarse_weight, fine_weight] = scoring_weights(profile);
    const std::size_t clips = clip.signals.size(), recs = rec.signals.size();
    const auto searched = [&](std::size_t i, std::size_t j) {
        const ClipSignal& cs = clip.signals[i];
        return !cs.onsets->empty() && !cs.repeats_earlier && !rec.onsets[j]->empty() &&
               !rec.repeats_earlier[j];
    };
    // The coarse pass of every signal pair. When only a match that is not noise matters, a pair
    // whose values can lie only a little above those of the clip signal against the first
    // recording signal waits: if that pair is certain noise and so is everything the waiting pair
    // could reach, the search ends as noise without it.
    const bool noise_ends = certain_noise && shortcuts_enabled();
    std::vector<std::vector<std::optional<PairCandidates>>> pairs(
        clips, std::vector<std::optional<PairCandidates>>(recs));
    std::map<std::pair<std::size_t, std::size_t>, double>
        gaps;  // by recording signal and clip length
    std::vector<std::pair<std::size_t, std::size_t>> waiting;
    for (std::size_t i = 0; i < clips; ++i) {
        std::optional<std::size_t> reference;
        for (std::size_t j = 0; j < recs; ++j) {
            if (!searched(i, j)) continue;
            if (noise_ends && reference && certain_noise(pairs[i][*reference]->largest)) {
                const std::size_t nv = clip.signals[i].onsets->size();
                auto gap = gaps.find({j, nv});
                if (gap == gaps.end())
                    gap = gaps.emplace(std::make_pair(j, nv),
                                       coarse_gap_bound(rec, *reference, j, nv))
                              .first;
                if (certain_noise(pairs[i][*reference]->largest + gap->second)) {
                    waiting.emplace_back(i, j);
                    continue;
                }
            }
            pairs[i][j] = coarse_candidates(clip.signals[i], rec, j);
            if (!reference) reference = j;
        }
    }
    // Every candidate of every signal pair searched, in the order that decides ties.
    std::vector<FineTask> tasks;
    double top_coarse = -1000000000.0;
    std::size_t tries = 0;  // lags searched over all signal pairs
    const auto plan_all = [&] {
        tasks.clear();
        top_coarse = -1000000000.0;
        tries = 0;
        for (std::size_t i = 0; i < clips; ++i) {
            const ClipSignal& cs = clip.signals[i];
            ClipEnergy energy(*cs.signal);
            for (std::size_t j = 0; j < recs; ++j) {
                if (!pairs[i][j]) continue;
                tries += pairs[i][j]->lags;
                for (const Candidate& c : pairs[i][j]->candidates) {
                    FineTask t{i, j, c, std::nullopt, std::nullopt};
                    t.plan = plan_fine(cs, c.lag * kFrame,
                                       static_cast<std::int64_t>(rec.signals[j]->size()), energy,
                                       clip.limits);
                    if (!t.plan) continue;
                    top_coarse = std::max(top_coarse, c.value);
                    tasks.push_back(std::move(t));
                }
            }
        }
    };
    plan_all();
    // The winner's coarse value is at most the largest one: when even that one can only be
    // rejected as noise, whatever the fine value, nothing more is computed. The waiting pairs
    // cannot change that; otherwise they are searched now.
    const bool noise = !tasks.empty() && noise_ends && certain_noise(top_coarse);
    if (!noise && !waiting.empty()) {
        for (const auto& [i, j] : waiting) pairs[i][j] = coarse_candidates(clip.signals[i], rec, j);
        plan_all();
    }
    if (noise) {
        BestMatch noise_match;
        noise_match.coarse_value = top_coarse;
        noise_match.certain_noise = true;
        return noise_match;
    }
    const auto score_of = [&](const FineTask& t) {
        return t.candidate.value * coarse_weight + t.result->value * fine_weight;
    };

    // Fine-align the most promising candidates first; a candidate that could not beat a score
    // already reached can never be the best, whatever the order, so it is not aligned at all.
    std::vector<FineTask*> order;
    for (FineTask& t : tasks) order.push_back(&t);
    std::stable_sort(order.begin(), order.end(), [](const FineTask* a, const FineTask* b) {
        return a->candidate.value > b->candidate.value;
    });
    double reached = -1000000000.0;
    SliceSpectra slices;
    for (FineTask* t : order) {
        if (score_bound(*t, coarse_weight, fine_weight) < reached) continue;
        const SpectrumCache& probe =
            probe_of(*t->plan, *clip.signals[t->clip_index].signal, clip.limits);
        const dsp::FloatSpectrum& spectrum =
            slices.get(*rec.signals[t->rec_index], t->rec_index, *t->plan, clip.limits);
        t->result = finish_fine(*t->plan, probe, spectrum);
        reached = std::max(reached, score_of(*t));
    }

    std::optional<BestMatch> best;
    const FineTask* winner = nullptr;
    double best_score = -1000000000.0;
    for (const FineTask& t : tasks) {
        if (!t.result) continue;
        const double score = score_of(t);
        if (score > best_score) {
            winner = &t;
            best_score = score;
            best = BestMatch{t.result->offset,
                             t.result->peak,
                             t.result->value,
                             t.candidate.value,
                             t.result->peak < 0,
                             clip.signals[t.clip_index].signal,
                             rec.signals[t.rec_index],
                             clip.limits,
                             t.result->measured_at,
                             false,
                             ChanceLevel{}};
        }
    }
    if (best) {
        // The winner's place as every signal pair sees it: the clearest of them counts.
        for (const FineTask& t : tasks) {
            if (std::llabs(t.candidate.lag - winner->candidate.lag) > kSamePlaceFrames) continue;
            best->chance.score = std::max(
                best->chance.score, chance_score(t.candidate.value, t.candidate.chance, tries));
        }
        best->chance.clip_events = onset_events(*clip.signals[winner->clip_index].onsets);
    }
    return best;
}

}  // namespace corvalo
