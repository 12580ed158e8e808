/*
 * Turns a coarse candidate into a time offset in three stages. plan_fine picks a clip stretch and
 * the recording slice around where it should lie, the slice and probe are band-passed and
 * transformed, and the correlation peak is converted to seconds by alignment_at. finish_fine does
 * this at full rate from a ready slice spectrum, sketch_fine on thinned samples. The FinePlan
 * carries the state between the stages: its probe may still be null after plan_fine, so probe_of
 * comes before either alignment. SliceSpectra keeps slice work for plans that share a slice.
 */
#include "engine/search/fine_alignment.h"

#include <algorithm>

#include "dsp/stats.h"
#include "engine/sync_engine.h"

namespace corvalo::search {
namespace {

constexpr std::int64_t kRate = SyncEngine::SAMPLE_RATE;
constexpr std::int64_t kMargin = kRate / 2;  // slice margin on each side of the window

}  // namespace

// An empty vector marks the sums as not yet made. The signal is held by reference, so it must
// outlive this object.
const std::vector<double>& ClipEnergy::prefix() {
    if (prefix_.empty()) prefix_ = dsp::prefix_sums_of_squares(x_);
    return prefix_;
}

// A plan that already shares the clip's own spectrum gets it back untouched. Otherwise x must be
// the clip signal the plan was made from, as clip_start indexes into it.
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

std::optional<FinePlan> plan_fine(const ClipSignal& clip, std::int64_t base, std::int64_t rec_len,
                                  ClipEnergy& energy, const BandLimits& limits, bool shortcuts) {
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
        // c0 to c1 are the clip samples that fall inside the recording; under one second of them,
        // the candidate is dropped.
        const std::int64_t c1 =
            std::min<std::int64_t>(static_cast<std::int64_t>(x.size()), rec_len - base);
        if (c1 - c0 < kRate) return std::nullopt;
        // Rounds up to a whole second: c0 at 2.3 s gives 3 s. If c1 were 3.5 s, only half a second
        // would remain, so the search starts at c0 instead.
        std::int64_t first = (c0 + kRate - 1) / kRate * kRate;
        if (c1 - first < kRate) first = c0;
        const std::int64_t length = std::min(p, c1 - first);
        const std::int64_t s = loudest_start(energy.prefix(), first, c1, length);
        plan = {s, length, 0, 0, nullptr};
        rec_start = base + s;
    } else if (centre < 0) {
        // Cuts the part before the recording's start but keeps at least one second. With base at
        // -3 s and a 5 s window from 1 s, centre is -2 s, so the probe becomes 3 s long from clip
        // second 3 and rec_start is 0.
        const std::int64_t shift = std::max<std::int64_t>(0, std::min(-centre, p - kRate));
        if (shift > 0) {
            if (p - shift < kRate) return std::nullopt;
            plan = {start + shift, p - shift, 0, 0, nullptr};
            rec_start = centre + shift;
        }
    }
    // rec_start can still be negative when the cut was limited to keep one second.
    const std::int64_t eff = std::max<std::int64_t>(0, rec_start);
    plan.slice_start = std::max<std::int64_t>(0, eff - kMargin);
    plan.slice_end = std::min(rec_len, eff + plan.length + kMargin);
    if (plan.slice_end - plan.slice_start < plan.length / 2) return std::nullopt;
    if (!shortcuts) probe_of(plan, x, limits);
    return plan;
}

namespace {

// The alignment a correlation peak gives, the probe (np samples) and the slice taken at every
// step-th sample of the plan's: f(l) = sum_t probe[t] * slice[l + t] for l = -(np - 1) .. ns - 1,
// stored at l + np - 1. At a step of 1 the sums are those of the full rate, in the same order.
FineAlignment alignment_at(const FinePlan& plan, const dsp::CorrelationPeak& f, std::size_t np,
                           double step) {
    const float around[3] = {f.before, f.value, f.after};
    // parabolic_step sees only these three values, with the peak in the middle, so its own end
    // check cannot fire; the ends of the full correlation are tested here.
    const double within =
        f.index == 0 || f.index + 1 == f.count ? 0.0 : parabolic_step<float>(around, 1);
    const double lag = static_cast<double>(f.index) - static_cast<double>(np - 1);
    FineAlignment out;
    out.peak = f.value;
    // With np 4, index 5 is lag 2; slice_start 1000, clip_start 400 and step 1 put the clip's
    // first sample at 602, and step 2 at 604.
    out.offset = (static_cast<double>(plan.slice_start) + step * lag + step * within -
                  static_cast<double>(plan.clip_start)) /
                 kRate;
    out.value = std::fabs(out.peak) / std::max<double>(1.0, static_cast<double>(np));
    out.measured_at =
        (static_cast<double>(plan.clip_start) + static_cast<double>(plan.length) / 2.0) / kRate;
    return out;
}

}  // namespace

FineAlignment finish_fine(const FinePlan& plan, const SpectrumCache& probe,
                          const dsp::FloatSpectrum& slice_spectrum) {
    // The slice's transform size decides the probe's, since both spectra must have the same length
    // to be multiplied.
    const dsp::CorrelationPeak f =
        dsp::correlation_peak(slice_spectrum, *probe.at(slice_spectrum.fft_size()));
    return alignment_at(plan, f, static_cast<std::size_t>(plan.length), 1.0);
}

Signal read_slice(const SignalSource& rec, const FinePlan& plan) {
    return rec.read(static_cast<std::size_t>(plan.slice_start),
                    static_cast<std::size_t>(plan.slice_end - plan.slice_start));
}

Signal every_nth(std::span<const float> x, std::size_t step) {
    Signal out;
    // Five samples at step 2 keep indices 0, 2 and 4, which is 5 / 2 + 1. The step must not be 0.
    out.reserve(x.size() / step + 1);
    for (std::size_t i = 0; i < x.size(); i += step) out.push_back(x[i]);
    return out;
}

FineAlignment sketch_fine(const FinePlan& plan, const SpectrumCache& probe,
                          std::span<const float> slice, std::size_t step) {
    const Signal s = every_nth(slice, step);
    const std::size_t np = probe.signal().size();
    const dsp::FloatSpectrum spectrum(s, power_of_two_at_least(s.size() + np - 1));
    return alignment_at(plan, dsp::correlation_peak(spectrum, *probe.at(spectrum.fft_size())), np,
                        static_cast<double>(step));
}

SliceSpectra::Key SliceSpectra::key_of(std::size_t rec_index, const FinePlan& plan) {
    const std::size_t ns = static_cast<std::size_t>(plan.slice_end - plan.slice_start);
    // One point per lag, rounded up, keeps the correlation from wrapping round. The size belongs
    // in the key because one slice can serve probes of different lengths: 6000 samples need 16384
    // points with a probe of 3000, but 8192 with one of 2000. Band limits are not in the key, so
    // one object serves one set of limits.
    const std::size_t n = power_of_two_at_least(ns + static_cast<std::size_t>(plan.length) - 1);
    return {rec_index, plan.slice_start, plan.slice_end, n};
}

bool SliceSpectra::holds(std::size_t rec_index, const FinePlan& plan) const {
    const Key key = key_of(rec_index, plan);
    return cache_.contains(key) || filtered_.contains(key);
}

const dsp::FloatSpectrum& SliceSpectra::get(const SignalSource& rec, std::size_t rec_index,
                                            const FinePlan& plan, const BandLimits& limits,
                                            std::optional<Ahead> ahead) {
    const Key key = key_of(rec_index, plan);
    if (auto it = cache_.find(key); it != cache_.end()) return it->second;
    // Emptying the cache ends the life of every reference returned earlier, so a caller must not
    // hold a spectrum across later calls.
    if (cache_.size() >= kKept) cache_.clear();
    Signal slice;
    // A slice filtered ahead is moved out and used up here; ahead is then ignored, so consecutive
    // requests tend to alternate between filtering two slices and none.
    if (auto it = filtered_.find(key); it != filtered_.end()) {
        slice = std::move(it->second);
        filtered_.erase(it);
    } else {
        const Signal raw = read_slice(rec, plan);
        std::optional<Signal> later;
        // Without ahead the keys are equal, which skips the block below, as does a later plan
        // needing this same slice.
        const Key later_key = ahead ? key_of(ahead->rec_index, *ahead->plan) : key;
        if (later_key != key && !holds(ahead->rec_index, *ahead->plan)) {
            try {
                later = read_slice(*ahead->rec, *ahead->plan);
            } catch (const CancelledError&) {
                throw;
            } catch (const std::exception&) {
                // Left to its own turn, which fails or not as it would have.
            }
        }
        if (later) {
            auto both = band_standardised(raw, *later, limits);
            slice = std::move(both[0]);
            // Slices dropped here are not lost for good: their own turn reads and filters them
            // again.
            if (filtered_.size() >= kKept) filtered_.clear();
            filtered_.emplace(later_key, std::move(both[1]));
        } else {
            slice = band_standardised(raw, limits);
        }
    }
    return cache_.emplace(key, dsp::FloatSpectrum(slice, std::get<3>(key))).first->second;
}

}  // namespace corvalo::search
