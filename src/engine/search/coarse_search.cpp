#include "engine/search/coarse_search.h"

#include <algorithm>
#include <cmath>

#include "dsp/correlate.h"

namespace corvalo {
namespace search {
namespace {

constexpr std::size_t kMaxCandidates = 15;
constexpr std::size_t kCandidateGuard = 30;  // onset frames blanked on each side of a pick
constexpr double kMinCandidate = 0.01;
constexpr double kBlanked = kBelowAnyValue;  // a blanked value is never picked
constexpr double kEdgeValue = -1.0;          // the value shown for a lag that may not be picked
constexpr double kEnergyFloor = 0.000001;

// The first of the values a pick at k blanks (they end at k + kCandidateGuard).
std::size_t guard_start(std::size_t k) { return k >= kCandidateGuard ? k - kCandidateGuard : 0; }

// The coarse values of one signal pair, lag by lag: the cosine similarity of the clip's onsets
// with the recording's under them. Reading values at rising lags is cheapest.
class CoarseValues {
  public:
    CoarseValues(const dsp::CorrelationView& correlation, const CoarseLags& lags,
                 const OnsetRecord& rec, std::size_t j, double clip_energy)
        : c_(correlation), lags_(lags), to_lo_(rec, j), to_hi_(rec, j), clip_energy_(clip_energy) {}

    double at(std::size_t k) {
        if (k < lags_.first || k >= lags_.last) return kEdgeValue;
        const FrameSpan span = lags_.under(k);
        const double energy = span.empty() ? 0.0 : to_hi_.at(span.hi) - to_lo_.at(span.lo);
        return c_[k] / std::sqrt(energy_divisor(energy) * clip_energy_);
    }

  private:
    const dsp::CorrelationView& c_;
    const CoarseLags& lags_;
    EnergyCursor to_lo_, to_hi_;
    double clip_energy_;
};

void add(CoarseSums& sums, double value) {
    sums.sum += value;
    sums.sum_sq += value * value;
    ++sums.count;
}

double clip_energy(const Signal& onsets) {
    double energy = 0.0;
    for (float x : onsets) energy += static_cast<double>(x) * x;
    return std::max(energy, kEnergyFloor);
}

// Every value computed, then 15 scans for the largest left, each pick blanking its neighbours.
PairCandidates picks_by_scans(CoarseValues& coarse, const CoarseLags& lags) {
    PairCandidates out;
    std::vector<double> values(lags.count);
    for (std::size_t k = 0; k < lags.count; ++k) values[k] = coarse.at(k);
    for (std::size_t k = lags.first; k < lags.last; ++k) {
        add(out.values, values[k]);
        out.largest = std::max(out.largest, values[k]);
    }
    while (out.candidates.size() < kMaxCandidates && !values.empty()) {
        const auto it = std::max_element(values.begin(), values.end());
        if (*it <= kMinCandidate) break;
        const auto k = static_cast<std::size_t>(it - values.begin());
        out.candidates.push_back({lags.lag(k), *it, {}});
        const std::size_t hi = std::min(values.size(), k + kCandidateGuard);
        std::fill(values.begin() + static_cast<std::ptrdiff_t>(guard_start(k)),
                  values.begin() + static_cast<std::ptrdiff_t>(hi), kBlanked);
    }
    return out;
}

struct Entry {
    double value;
    std::size_t k;
};

// a before b in the greedy order (value falling, lag rising).
bool before(const Entry& a, const Entry& b) {
    return a.value > b.value || (a.value == b.value && a.k < b.k);
}

// The picks from one pass: they are the first picks of the greedy order that are not within a
// guard of an earlier pick, and a pick blanks at most 2 x guard - 1 other lags, so the 15 picks
// lie among the first 15 x 2 x guard values of that order. The pass keeps just those in a bounded
// heap.
PairCandidates picks_in_one_pass(CoarseValues& coarse, const CoarseLags& lags) {
    constexpr std::size_t kKept = kMaxCandidates * 2 * kCandidateGuard;
    PairCandidates out;
    std::vector<Entry> heap;  // the kept entries, the last of them in greedy order on top
    heap.reserve(kKept + 1);
    for (std::size_t k = lags.first; k < lags.last; ++k) {
        const double value = coarse.at(k);
        add(out.values, value);
        out.largest = std::max(out.largest, value);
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
        if (out.candidates.size() == kMaxCandidates) break;
        const bool blanked =
            std::any_of(out.candidates.begin(), out.candidates.end(), [&](const Candidate& c) {
                const std::size_t pk = lags.index(c.lag);
                return e.k >= guard_start(pk) && e.k < pk + kCandidateGuard;
            });
        if (!blanked) out.candidates.push_back({lags.lag(e.k), e.value, {}});
    }
    return out;
}

// Each candidate's chance level: the pair's values without the ones around it.
void add_chance_levels(PairCandidates& pair, CoarseValues& coarse, const CoarseLags& lags) {
    for (Candidate& cand : pair.candidates) {
        const std::size_t k = lags.index(cand.lag);
        CoarseSums near;
        for (std::size_t i = std::max(lags.first, guard_start(k));
             i < std::min(lags.last, k + kCandidateGuard); ++i) {
            add(near, coarse.at(i));
        }
        cand.chance = pair.values;
        cand.chance -= near;
    }
}

}  // namespace

CoarseLags::CoarseLags(std::size_t clip_frames, std::size_t recording_frames, std::size_t values)
    : nv(clip_frames), na(recording_frames), count(values) {
    const std::size_t edge = std::max<std::size_t>(10, std::min<std::size_t>(100, nv / 5));
    first = edge < count ? edge : 0;
    last = edge < count ? count - edge : count;
}

FrameSpan CoarseLags::under(std::size_t k) const {
    const std::int64_t at = lag(k);
    return {static_cast<std::size_t>(std::max<std::int64_t>(0, at)),
            static_cast<std::size_t>(std::min<std::int64_t>(static_cast<std::int64_t>(na),
                                                            at + static_cast<std::int64_t>(nv)))};
}

double energy_divisor(double sum_of_squares) {
    return std::max(static_cast<double>(static_cast<float>(sum_of_squares)), kEnergyFloor);
}

PairCandidates coarse_candidates(const ClipSignal& clip, const OnsetRecord& rec, std::size_t j,
                                 bool shortcuts) {
    const Signal& v = *clip.onsets;
    const std::size_t nv = v.size(), na = rec.onsets[j]->size();
    const std::size_t n = power_of_two_at_least(na + nv - 1);
    const auto rec_spectrum = rec.onset_spectra[j]->at(n);
    const auto clip_spectrum = clip.onset_spectrum->at(n);
    // Read in place: nothing below makes another transform on this thread.
    const dsp::CorrelationView c = dsp::correlate_in_place(*rec_spectrum, *clip_spectrum);
    const CoarseLags lags(nv, na, c.size());
    CoarseValues coarse(c, lags, rec, j, clip_energy(v));
    PairCandidates pair =
        shortcuts ? picks_in_one_pass(coarse, lags) : picks_by_scans(coarse, lags);
    add_chance_levels(pair, coarse, lags);
    return pair;
}

}  // namespace search

double coarse_top(const ClipSignal& clip, const OnsetRecord& rec, std::size_t j) {
    const search::PairCandidates pair = search::coarse_candidates(clip, rec, j, true);
    return pair.candidates.empty() ? 0.0 : pair.candidates.front().value;
}

}  // namespace corvalo
