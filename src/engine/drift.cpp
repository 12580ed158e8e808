// Drift measurement: the clip's last 15 seconds aligned against the recording near where they
// should lie; the difference between that alignment and the probe's, over the clip time between
// the two, is the clock drift.
#include <algorithm>
#include <cmath>

#include "dsp/correlate.h"
#include "dsp/stats.h"
#include "engine/analysis.h"
#include "shared/log.h"

namespace corvalo {
namespace {

constexpr double kRate = SyncEngine::SAMPLE_RATE;
constexpr double kTailSeconds = 15.0;
constexpr std::int64_t kSearchMargin = 6 * SyncEngine::SAMPLE_RATE;
constexpr double kMinNormPeak = 0.04;
constexpr double kMinTailPsr = 2.5;
constexpr double kMaxDriftMsPerMin = 50.0;
// Probe and tail closer than this cannot tell drift from measurement noise.
constexpr double kMinSeparationSeconds = 15.0;

DriftResult no_drift(double offset) { return {offset, 0.0, 0.0, offset}; }

DriftResult measure(const BestMatch& match, double clip_duration) {
    const Signal& clip = *match.clip_signal;
    const SignalSource& rec = *match.recording_signal;
    const double t0 = (clip_duration - kTailSeconds) * kRate;
    std::int64_t tail_start = static_cast<std::int64_t>(std::floor(t0));
    tail_start =
        std::min(tail_start, static_cast<std::int64_t>(clip.size()) - SyncEngine::SAMPLE_RATE);
    tail_start = std::max<std::int64_t>(tail_start, 0);
    if (tail_start <= 0) throw std::runtime_error("Video signal too short for drift analysis");

    const Signal tail = band_standardised(
        std::span<const float>(clip).subspan(static_cast<std::size_t>(tail_start)), match.limits);
    // Where the tail's first sample should lie if there were no drift.
    const auto expected = static_cast<std::int64_t>(std::floor(match.offset * kRate)) + tail_start;
    const auto tail_len = static_cast<std::int64_t>(tail.size());
    const std::int64_t slice_start = std::max<std::int64_t>(0, expected - kSearchMargin);
    const std::int64_t slice_end =
        std::min(static_cast<std::int64_t>(rec.size()), expected + tail_len + kSearchMargin);
    if (slice_end - slice_start <= tail_len / 2) return no_drift(match.offset);
    const Signal slice =
        band_standardised(rec.read(static_cast<std::size_t>(slice_start),
                                   static_cast<std::size_t>(slice_end - slice_start)),
                          match.limits);

    const std::vector<double> g = dsp::cross_correlate(slice, tail);
    const std::size_t k = argmax_abs<double>(g);
    const double peak = std::fabs(g[k]);
    double sum = 0.0;
    for (double v : g) sum += std::fabs(v);
    const double norm = peak / std::max(1.0, static_cast<double>(tail_len));
    const double side = (sum - peak) / std::max(1.0, static_cast<double>(g.size()) - 1.0);
    const double psr = peak / std::max(0.000001, side);
    if (norm < kMinNormPeak || psr < kMinTailPsr) {
        log::debug("Tail correlation peak too weak (norm=%.4f, psr=%.2f), drift ignored", norm,
                   psr);
        return no_drift(match.offset);
    }
    const double lag = static_cast<double>(k) - static_cast<double>(tail_len - 1);
    const double position = static_cast<double>(slice_start) + lag + parabolic_step<double>(g, k);
    const double tail_offset = (position - static_cast<double>(tail_start)) / kRate;

    const double tail_middle =
        (static_cast<double>(tail_start) + static_cast<double>(tail_len) / 2.0) / kRate;
    const double separation = tail_middle - match.measured_at;
    if (separation < kMinSeparationSeconds) return no_drift(match.offset);
    double rate = (tail_offset - match.offset) / separation;
    if (std::fabs(rate * 60000.0) > kMaxDriftMsPerMin) {
        log::debug("Drift value %.2f ms/min too high, ignoring", rate * 60000.0);
        return no_drift(match.offset);
    }
    DriftResult out;
    out.drift_rate = rate;
    out.drift_ms_per_min = rate * 60000.0;
    out.offset = match.offset - rate * match.measured_at;
    out.offset_end = out.offset + rate * clip_duration;
    return out;
}

}  // namespace

DriftResult measure_drift(const BestMatch& match, double clip_duration) {
    try {
        return measure(match, clip_duration);
    } catch (const std::exception& e) {
        log::debug("Ошибка расчёта дрифта: %s", e.what());
        return no_drift(match.offset);
    }
}

}  // namespace corvalo
