// Onset correlation search: coarse FFT correlation of onset sequences with energy
// normalisation, up to 15 separated candidates, fine band-passed alignment of the loudest
// 15 seconds around each candidate with a parabolic sub-sample step.
#include <algorithm>
#include <cmath>
#include <limits>

#include "dsp/correlate.h"
#include "dsp/fft.h"
#include "dsp/stats.h"
#include "engine/analysis.h"

namespace corvalo {
namespace {

constexpr std::int64_t kRate = SyncEngine::SAMPLE_RATE;
constexpr std::int64_t kFrame = kRate / 100;  // samples per onset frame
constexpr std::int64_t kProbeSamples = 15 * kRate;
constexpr std::int64_t kMargin = kRate / 2;   // slice margin on each side of the window
constexpr std::size_t kMaxCandidates = 15;
constexpr std::size_t kCandidateGuard = 30;   // onset frames blanked on each side of a pick
constexpr double kMinCandidate = 0.01;
constexpr double kBlanked = -1000000000.0;

// Power-of-two transform sizes: the fastest, and few distinct ones, so cached spectra are shared.
std::size_t power_of_two_at_least(std::size_t n) {
    std::size_t size = 1;
    while (size < n) size <<= 1;
    return size;
}

struct Candidate {
    std::int64_t lag;  // onset frames
    double value;
};

// Band-passes and standardises a stretch of signal for the fine alignment.
Signal filtered_stretch(std::span<const float> x, const BandLimits& limits) {
    Signal y = SyncEngine::_bandpass(x, limits.low, limits.high, SyncEngine::SAMPLE_RATE);
    const dsp::MeanStd ms = dsp::mean_std(y);
    if (ms.std > 0.0001) {
        const auto mean = static_cast<float>(ms.mean);
        const auto inv = static_cast<float>(1.0 / ms.std);
        for (float& v : y) v = (v - mean) * inv;
    }
    return y;
}

// Start of the loudest window of `length` samples among starts first, first + step, ... with
// start + length <= end (the earliest on ties). prefix holds prefix sums of squares.
std::int64_t loudest_start(const std::vector<double>& prefix, std::int64_t first, std::int64_t end,
                           std::int64_t length) {
    std::int64_t best = first;
    double best_energy = -1.0;
    for (std::int64_t s = first; s + length <= end; s += kRate) {
        const double energy = prefix[static_cast<std::size_t>(s + length)] - prefix[static_cast<std::size_t>(s)];
        if (energy > best_energy) {
            best_energy = energy;
            best = s;
        }
    }
    return best;
}

std::vector<double> coarse_values(const ClipSignal& clip, const OnsetRecord& rec, std::size_t j) {
    const Signal& v = *clip.onsets;
    const Signal& a = *rec.onsets[j];
    const std::size_t nv = v.size(), na = a.size();
    double ev = 0.0;
    for (float x : v) ev += static_cast<double>(x) * x;
    ev = std::max(ev, 0.000001);
    // One power-of-two size serves clips of similar length, so the recording's transform is
    // shared between them.
    std::vector<double> c = rec.onset_spectra[j]->at(power_of_two_at_least(na + nv - 1))->correlate(v);
    const std::vector<double>& prefix = *rec.onset_energy_sums[j];
    for (std::size_t k = 0; k < c.size(); ++k) {
        const std::int64_t lag = static_cast<std::int64_t>(k) - static_cast<std::int64_t>(nv - 1);
        const std::size_t lo = static_cast<std::size_t>(std::max<std::int64_t>(0, lag));
        const std::size_t hi = static_cast<std::size_t>(
            std::min<std::int64_t>(static_cast<std::int64_t>(na), lag + static_cast<std::int64_t>(nv)));
        const double energy = hi > lo ? prefix[hi] - prefix[lo] : 0.0;
        const double r = std::max(static_cast<double>(static_cast<float>(energy)), 0.000001);
        c[k] /= std::sqrt(r * ev);
    }
    const std::size_t m = std::max<std::size_t>(10, std::min<std::size_t>(100, nv / 5));
    if (m < c.size()) {
        std::fill(c.begin(), c.begin() + static_cast<std::ptrdiff_t>(std::min(m, c.size())), -1.0);
        std::fill(c.end() - static_cast<std::ptrdiff_t>(std::min(m, c.size())), c.end(), -1.0);
    }
    return c;
}

std::vector<Candidate> pick_candidates(std::vector<double> values, std::size_t nv) {
    std::vector<Candidate> out;
    while (out.size() < kMaxCandidates && !values.empty()) {
        const auto it = std::max_element(values.begin(), values.end());
        if (*it <= kMinCandidate) break;
        const auto k = static_cast<std::size_t>(it - values.begin());
        out.push_back({static_cast<std::int64_t>(k) - static_cast<std::int64_t>(nv - 1), *it});
        const std::size_t lo = k >= kCandidateGuard ? k - kCandidateGuard : 0;
        const std::size_t hi = std::min(values.size(), k + kCandidateGuard);
        std::fill(values.begin() + static_cast<std::ptrdiff_t>(lo), values.begin() + static_cast<std::ptrdiff_t>(hi), kBlanked);
    }
    return out;
}

// The stretch of the clip compared with the recording for one candidate.
struct ProbeUse {
    std::int64_t clip_start;   // clip sample of the probe's first sample
    std::int64_t rec_start;    // recording sample where that sample would lie
    std::int64_t length;
    const Signal* filtered;    // band-passed probe
    Signal own;                // storage when the probe is not the shared one
    std::shared_ptr<const SpectrumCache> spectrum;  // of the shared probe
};

// Decides which part of the clip to align for a candidate at recording sample `base` (where the
// clip's first sample would lie). Absent when the candidate cannot be aligned.
std::optional<ProbeUse> probe_for(const ClipSignal& clip, std::int64_t base, std::int64_t rec_len,
                                  const BandLimits& limits) {
    const ProbeWindow& pw = *clip.probe;
    const Signal& x = *clip.signal;
    const auto p = static_cast<std::int64_t>(pw.length);
    const auto start = static_cast<std::int64_t>(pw.start);
    const std::int64_t centre = base + start;
    if (centre + p > rec_len) {
        // The loudest window would end past the recording: take the loudest window that the
        // recording still covers under this candidate.
        const std::int64_t c0 = std::max<std::int64_t>(0, -base);
        const std::int64_t c1 = std::min<std::int64_t>(static_cast<std::int64_t>(x.size()), rec_len - base);
        if (c1 - c0 < kRate) return std::nullopt;
        std::int64_t first = (c0 + kRate - 1) / kRate * kRate;
        if (c1 - first < kRate) first = c0;
        const std::int64_t length = std::min(p, c1 - first);
        const std::vector<double> prefix = dsp::prefix_sums_of_squares(std::span<const float>(x).subspan(0, static_cast<std::size_t>(c1)));
        const std::int64_t s = loudest_start(prefix, first, c1, length);
        ProbeUse use{s, base + s, length, nullptr, {}, nullptr};
        use.own = filtered_stretch(std::span<const float>(x).subspan(static_cast<std::size_t>(s), static_cast<std::size_t>(length)), limits);
        return use;
    }
    if (centre < 0) {
        const std::int64_t shift = std::max<std::int64_t>(0, std::min(-centre, p - kRate));
        if (shift > 0) {
            const std::int64_t length = p - shift;
            if (length < kRate) return std::nullopt;
            ProbeUse use{start + shift, centre + shift, length, nullptr, {}, nullptr};
            use.own = filtered_stretch(std::span<const float>(x).subspan(static_cast<std::size_t>(start + shift), static_cast<std::size_t>(length)), limits);
            return use;
        }
    }
    return ProbeUse{start, centre, p, &pw.filtered, {}, pw.spectrum};
}

struct FineAlignment {
    double offset;
    double peak;  // signed
    double value;
    double measured_at;
};

std::optional<FineAlignment> fine_align(const ClipSignal& clip, const Signal& rec, std::int64_t base,
                                        const BandLimits& limits) {
    const auto rec_len = static_cast<std::int64_t>(rec.size());
    std::optional<ProbeUse> use = probe_for(clip, base, rec_len, limits);
    if (!use) return std::nullopt;
    const std::int64_t eff = std::max<std::int64_t>(0, use->rec_start);
    const std::int64_t slice_start = std::max<std::int64_t>(0, eff - kMargin);
    const std::int64_t slice_end = std::min(rec_len, eff + use->length + kMargin);
    if (slice_end - slice_start < use->length / 2) return std::nullopt;
    const Signal slice = filtered_stretch(
        std::span<const float>(rec).subspan(static_cast<std::size_t>(slice_start), static_cast<std::size_t>(slice_end - slice_start)), limits);
    const Signal& probe = use->filtered ? *use->filtered : use->own;

    // f(l) = sum_t probe[t] * slice[l + t] for l = -(np - 1) .. ns - 1, stored at l + np - 1.
    std::vector<double> f;
    if (use->spectrum) {
        std::vector<double> reversed = use->spectrum->at(power_of_two_at_least(probe.size() + slice.size() - 1))->correlate(slice);
        f.assign(reversed.rbegin(), reversed.rend());
    } else {
        f = dsp::cross_correlate(slice, probe);
    }
    if (f.empty()) return std::nullopt;
    const std::size_t k = argmax_abs(f);
    const double signed_peak = f[k];
    const double step = parabolic_step(f, k);
    const double lag = static_cast<double>(k) - static_cast<double>(probe.size() - 1);
    FineAlignment out;
    out.offset = (static_cast<double>(slice_start) + lag + step - static_cast<double>(use->clip_start)) / kRate;
    out.peak = signed_peak;
    out.value = std::fabs(signed_peak) / std::max<double>(1.0, static_cast<double>(probe.size()));
    out.measured_at = (static_cast<double>(use->clip_start) + static_cast<double>(use->length) / 2.0) / kRate;
    return out;
}

std::pair<double, double> scoring_weights(const nlohmann::json* profile) {
    double coarse = 0.5, fine = 0.5;
    if (const nlohmann::json* w = profile_value(profile, "scoring_weights"); w && w->is_object()) {
        if (w->contains("coarse_weight")) coarse = w->at("coarse_weight").get<double>();
        if (w->contains("fine_weight")) fine = w->at("fine_weight").get<double>();
    }
    return {coarse, fine};
}

}  // namespace

std::shared_ptr<const dsp::SignalSpectrum> SpectrumCache::at(std::size_t fft_size) const {
    std::lock_guard lock(mutex_);
    auto& slot = spectra_[fft_size];
    if (!slot) slot = std::make_shared<const dsp::SignalSpectrum>(*signal_, fft_size);
    return slot;
}

std::size_t argmax_abs(std::span<const double> values) {
    std::size_t best = 0;
    double best_abs = -1.0;
    for (std::size_t i = 0; i < values.size(); ++i) {
        const double a = std::fabs(values[i]);
        if (a > best_abs) {
            best_abs = a;
            best = i;
        }
    }
    return best;
}

double parabolic_step(std::span<const double> values, std::size_t i) {
    if (i == 0 || i + 1 >= values.size()) return 0.0;
    const double y0 = std::fabs(values[i - 1]), y1 = std::fabs(values[i]), y2 = std::fabs(values[i + 1]);
    const double d = 2.0 * (2.0 * y1 - y0 - y2);
    return std::fabs(d) > 1e-10 ? (y2 - y0) / d : 0.0;
}

std::shared_ptr<const OnsetRecord> make_onset_record(std::vector<SignalPtr> signals,
                                                     const BandWeights* weights,
                                                     const std::string& environment) {
    auto rec = std::make_shared<OnsetRecord>();
    for (const SignalPtr& s : signals) {
        auto onsets = std::make_shared<const Signal>(
            SyncEngine::_extract_onset_features(*s, SyncEngine::SAMPLE_RATE, weights, environment));
        rec->onset_spectra.push_back(std::make_shared<const SpectrumCache>(onsets));
        rec->onset_energy_sums.push_back(
            std::make_shared<const std::vector<double>>(dsp::prefix_sums_of_squares(*onsets)));
        rec->onsets.push_back(std::move(onsets));
    }
    rec->signals = std::move(signals);
    return rec;
}

BandLimits band_limits(const std::string& environment, const nlohmann::json* profile) {
    if (const nlohmann::json* filters = profile_value(profile, "bandpass_filters")) {
        for (const char* key : {environment.c_str(), "default"}) {
            if (filters->is_object() && filters->contains(key)) {
                const nlohmann::json& pair = filters->at(key);
                return {pair.at(0).get<double>(), pair.at(1).get<double>()};
            }
        }
        return {};
    }
    BandLimits limits;
    if (environment == "wind") limits.low = 280.0;
    if (environment == "noisy") limits.low = 240.0;
    return limits;
}

std::shared_ptr<const ClipAnalysis> make_clip_analysis(const SampleBlock& block, const SignalPtr& mono,
                                                       const nlohmann::json* profile) {
    auto clip = std::make_shared<ClipAnalysis>();
    clip->environment = SyncEngine::_detect_acoustic_environment(*mono, SyncEngine::SAMPLE_RATE);
    clip->limits = band_limits(clip->environment, profile);
    std::optional<BandWeights> weights;
    if (const nlohmann::json* w = profile_value(profile, "onset_band_weights"); w && w->is_object()) {
        weights.emplace();
        for (const auto& [name, value] : w->items()) (*weights)[name] = value.get<double>();
    }
    for (const SignalPtr& s : _extract_channel_signals(&block)) {
        ClipSignal cs;
        cs.signal = s;
        cs.onsets = std::make_shared<const Signal>(SyncEngine::_extract_onset_features(
            *s, SyncEngine::SAMPLE_RATE, weights ? &*weights : nullptr, clip->environment));
        if (!cs.onsets->empty()) {
            auto probe = std::make_shared<ProbeWindow>();
            const auto n = static_cast<std::int64_t>(s->size());
            const auto p = static_cast<std::int64_t>(std::min(15.0, static_cast<double>(n) / kRate) * kRate);
            probe->length = static_cast<std::size_t>(p);
            if (n > p) {
                probe->start = static_cast<std::size_t>(loudest_start(dsp::prefix_sums_of_squares(*s), 0, n, p));
            }
            probe->filtered = filtered_stretch(std::span<const float>(*s).subspan(probe->start, probe->length), clip->limits);
            probe->spectrum = std::make_shared<const SpectrumCache>(std::make_shared<const Signal>(probe->filtered));
            cs.probe = std::move(probe);
        }
        clip->signals.push_back(std::move(cs));
    }
    return clip;
}

std::optional<BestMatch> onset_correlation_search(const ClipAnalysis& clip, const OnsetRecord& rec,
                                                  const nlohmann::json* profile) {
    const auto [coarse_weight, fine_weight] = scoring_weights(profile);
    std::optional<BestMatch> best;
    double best_score = -1000000000.0;
    for (const ClipSignal& cs : clip.signals) {
        if (cs.onsets->empty()) continue;
        for (std::size_t j = 0; j < rec.signals.size(); ++j) {
            if (rec.onsets[j]->empty()) continue;
            const std::vector<Candidate> candidates = pick_candidates(coarse_values(cs, rec, j), cs.onsets->size());
            for (const Candidate& cand : candidates) {
                const auto fine = fine_align(cs, *rec.signals[j], cand.lag * kFrame, clip.limits);
                if (!fine) continue;
                const double score = cand.value * coarse_weight + fine->value * fine_weight;
                if (score > best_score) {
                    best_score = score;
                    best = BestMatch{fine->offset, fine->peak, fine->value, cand.value, fine->peak < 0,
                                     cs.signal, rec.signals[j], clip.limits, fine->measured_at};
                }
            }
        }
    }
    return best;
}

}  // namespace corvalo
