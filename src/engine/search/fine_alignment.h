#pragma once
// The fine alignment of one coarse candidate: the clip signal's loudest window (its probe),
// band-passed, correlated with a band-passed slice of the recording around the candidate, the
// peak refined to a sub-sample position by a parabola.
//
// Threads: the plan, the clip energy and the slice spectra belong to one search on one thread.
// Aligning blocks that thread on the transforms and, for a recording read from its WAV, on
// reading the slice.
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <tuple>
#include <vector>

#include "dsp/correlate.h"
#include "engine/search/band_limits.h"
#include "engine/search/clip_analysis.h"
#include "engine/signal_source.h"

namespace corvalo {

// Index of the largest |value| (the first on ties).
template <class T>
std::size_t argmax_abs(std::span<const T> values) {
    std::size_t best = 0;
    double best_abs = -1.0;
    for (std::size_t i = 0; i < values.size(); ++i) {
        const double a = std::fabs(static_cast<double>(values[i]));
        if (a > best_abs) {
            best_abs = a;
            best = i;
        }
    }
    return best;
}

// Sub-sample position of a peak by a parabola through |f| at i - 1, i, i + 1 (0 at either end).
template <class T>
double parabolic_step(std::span<const T> values, std::size_t i) {
    if (i == 0 || i + 1 >= values.size()) return 0.0;
    const double y0 = std::fabs(static_cast<double>(values[i - 1]));
    const double y1 = std::fabs(static_cast<double>(values[i]));
    const double y2 = std::fabs(static_cast<double>(values[i + 1]));
    const double d = 2.0 * (2.0 * y1 - y0 - y2);
    return std::fabs(d) > 1e-10 ? (y2 - y0) / d : 0.0;
}

namespace search {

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

// Running sums of squares of one clip signal, made once per search when a candidate needs them.
class ClipEnergy {
  public:
    explicit ClipEnergy(const Signal& x) : x_(x) {}
    const std::vector<double>& prefix();

  private:
    const Signal& x_;
    std::vector<double> prefix_;
};

// Decides which part of the clip to align for a candidate at recording sample `base` (where the
// clip's first sample would lie). Absent when the candidate cannot be aligned. shortcuts: make
// the plan's own probe only when it is aligned, not now.
std::optional<FinePlan> plan_fine(const ClipSignal& clip, std::int64_t base, std::int64_t rec_len,
                                  ClipEnergy& energy, const BandLimits& limits, bool shortcuts);

// The probe of a plan, made when first needed.
const SpectrumCache& probe_of(FinePlan& plan, const Signal& x, const BandLimits& limits);

struct FineAlignment {
    double offset;       // seconds, recording time of the clip's first sample
    double peak;         // signed
    double value;        // |peak| / probe length
    double measured_at;  // clip time of the probe's middle
};

FineAlignment finish_fine(const FinePlan& plan, const SpectrumCache& probe,
                          const dsp::FloatSpectrum& slice_spectrum);

// The recording's samples under the plan's slice, as they are before band-passing.
Signal read_slice(const SignalSource& rec, const FinePlan& plan);

// A cheaper look at a candidate, for a search that needs its winner's place to within a few
// samples and not its values: the band-passed probe and slice taken at every step-th sample
// (half the transform size at a step of 2; what the band holds above the lower rate folds into
// it, which blurs the values a little), correlated over every lag. probe: the plan's probe at
// that step.
FineAlignment sketch_fine(const FinePlan& plan, const SpectrumCache& probe,
                          std::span<const float> slice, std::size_t step);
// Every step-th sample of a stretch, from its first.
Signal every_nth(std::span<const float> x, std::size_t step);

// Filtered slices and their spectra, kept while a search runs (a few, so memory stays small).
class SliceSpectra {
  public:
    // The slice of a later alignment, band-passed alongside the one asked for (the two filters
    // run side by side for about the time of one) and kept until it is asked for; nothing is
    // done for it when its slice is at hand already.
    struct Ahead {
        const SignalSource* rec;
        std::size_t rec_index;
        const FinePlan* plan;
    };
    const dsp::FloatSpectrum& get(const SignalSource& rec, std::size_t rec_index,
                                  const FinePlan& plan, const BandLimits& limits,
                                  std::optional<Ahead> ahead = std::nullopt);

  private:
    // Whether the slice of the plan is at hand already, transformed or band-passed.
    bool holds(std::size_t rec_index, const FinePlan& plan) const;
    static constexpr std::size_t kKept = 8;
    using Key = std::tuple<std::size_t, std::int64_t, std::int64_t, std::size_t>;
    static Key key_of(std::size_t rec_index, const FinePlan& plan);
    std::map<Key, dsp::FloatSpectrum> cache_;
    std::map<Key, Signal> filtered_;  // band-passed ahead of their turn
};

}  // namespace search
}  // namespace corvalo
