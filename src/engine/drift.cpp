// Drift measurement: the direct sound found in windows spread over the clip, each near where the
// match puts it; the line that most of them lie on, through the match, gives the clock drift. A
// far camera's plain correlation may peak on a reflection in one stretch and on the direct sound
// in another, which reads as a drift of tens of milliseconds a minute; the direct sound does
// not move so. Where the windows give no such line, the clip's last 15 seconds aligned against
// the recording near where they should lie give it, as before.
#include <algorithm>
#include <cmath>
#include <optional>
#include <vector>

#include "dsp/correlate.h"
#include "dsp/stats.h"
#include "engine/analysis.h"
#include "engine/search/arrival_agreement.h"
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

// Direct-sound arrivals: windows of this length, at most this many spread over the clip.
constexpr std::size_t kWindowSamples = 3 * SyncEngine::SAMPLE_RATE;
constexpr std::size_t kMaxWindows = 16;
// An arrival is searched this far around where the clip would lie without drift, plus what the
// largest plausible drift moves it between the probe and the window.
constexpr double kArrivalSlack = 0.005;
constexpr double kLongestSearch = 0.25;
// Arrivals on one line lie this close to it; a reflection or a wrong peak lies farther.
constexpr double kOnLine = 0.0003;
// The line needs this many arrivals, over at least kMinSeparationSeconds of clip time.
constexpr std::size_t kMinArrivals = 3;
// The drift error a measured rate is held to (0.2 ms/min).
constexpr double kDriftTolerance = 0.2 / 60000.0;
// Two arrivals this close in clip time do not give a slope worth trying.
constexpr double kMinPairSeconds = 10.0;

DriftResult no_drift(double offset) { return {offset, 0.0, 0.0, offset}; }

struct Arrival {
    double time;    // clip seconds, the window's middle
    double offset;  // the recording time of the clip's first sample that the window gives
};

// The direct sound of windows spread over the clip, each near where the match puts it.
std::vector<Arrival> arrivals_of(const BestMatch& match) {
    const Signal& clip = *match.clip_signal;
    std::vector<Arrival> out;
    if (clip.size() < 2 * kWindowSamples) return out;
    const std::size_t count = std::min(kMaxWindows, clip.size() / kWindowSamples);
    const std::size_t room = clip.size() - kWindowSamples;
    for (std::size_t i = 0; i < count; ++i) {
        const std::size_t start = room * i / (count - 1);
        const double time = (static_cast<double>(start) + kWindowSamples / 2.0) / kRate;
        const double search =
            std::min(kLongestSearch, kArrivalSlack + std::fabs(time - match.measured_at) *
                                                         kMaxDriftMsPerMin / 60000.0);
        if (const auto a = direct_arrival(clip, *match.recording_signal, start, kWindowSamples,
                                          match.offset, search, search, match.limits, match.limits))
            out.push_back({time, a->offset});
    }
    return out;
}

// The drift rate of the line that most arrivals lie on (within kOnLine), fitted to them by
// least squares; absent when too few arrivals agree or they span too little of the clip.
std::optional<double> rate_of_arrivals(const std::vector<Arrival>& arrivals, double anchor_time,
                                       double anchor_offset) {
    std::vector<std::size_t> best;
    double best_spread = 0.0;
    for (std::size_t i = 0; i < arrivals.size(); ++i) {
        for (std::size_t j = i + 1; j < arrivals.size(); ++j) {
            const double dt = arrivals[j].time - arrivals[i].time;
            if (dt < kMinPairSeconds) continue;
            const double rate = (arrivals[j].offset - arrivals[i].offset) / dt;
            if (std::fabs(rate * 60000.0) > kMaxDriftMsPerMin) continue;
            std::vector<std::size_t> on;
            double spread = 0.0;
            for (std::size_t k = 0; k < arrivals.size(); ++k) {
                const double off = arrivals[k].offset - arrivals[i].offset -
                                   rate * (arrivals[k].time - arrivals[i].time);
                if (std::fabs(off) <= kOnLine) {
                    on.push_back(k);
                    spread += std::fabs(off);
                }
            }
            if (on.size() > best.size() || (on.size() == best.size() && spread < best_spread)) {
                best = on;
                best_spread = spread;
            }
        }
    }
    if (best.size() < kMinArrivals) return std::nullopt;
    if (arrivals[best.back()].time - arrivals[best.front()].time < kMinSeparationSeconds)
        return std::nullopt;
    double st = 0.0, so = 0.0;
    for (std::size_t k : best) {
        st += arrivals[k].time;
        so += arrivals[k].offset;
    }
    const double n = static_cast<double>(best.size());
    const double mt = st / n, mo = so / n;
    double stt = 0.0, sto = 0.0;
    for (std::size_t k : best) {
        stt += (arrivals[k].time - mt) * (arrivals[k].time - mt);
        sto += (arrivals[k].time - mt) * (arrivals[k].offset - mo);
    }
    const double rate = sto / stt;
    // The line must hold the match itself: otherwise it follows something else (a steady
    // reflection, another take), and the match's own place is the one that was verified.
    if (std::fabs(mo + rate * (anchor_time - mt) - anchor_offset) > kOnLine * 3)
        return std::nullopt;
    return rate;
}

DriftResult with_rate(const BestMatch& match, double rate, double clip_duration) {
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

// The drift from the clip's last 15 seconds aligned by the plain correlation, for clips whose
// direct sound gives no line.
DriftResult measure_tail(const BestMatch& match, double clip_duration) {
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
    return with_rate(match, (tail_offset - match.offset) / separation, clip_duration);
}

// The slope of the arrival agreement's line, where it holds enough windows over enough of the
// clip and passes through the match. Its 2-second windows are sample-exact and more of them fit
// in a short clip than 3-second ones, whose line a short clip with a few windows lost to noise or
// a reflection does not hold.
std::optional<double> rate_of_agreement(const BestMatch& match) {
    const ArrivalAgreement agreement =
        arrival_agreement(*match.clip_signal, *match.recording_signal, match.offset, match.limits);
    // As sure as the last round asks of a match, for this one pair.
    if (!arrivals_accept(agreement, 1)) return std::nullopt;
    if (agreement.drift_rate != 0.0) {
        const double at_probe = agreement.offset + agreement.drift_rate * match.measured_at;
        if (std::fabs(at_probe - match.offset) > kOnLine * 3) return std::nullopt;
        return agreement.drift_rate;
    }
    // A line over less of the clip than the span the agreement asks for its drift: its slope
    // where the arrivals' own scatter about it puts it within a third of kDriftTolerance (three
    // standard errors).
    if (agreement.slope_error * 3.0 > kDriftTolerance) return std::nullopt;
    const double at_probe = agreement.centre_offset + agreement.direct_lead +
                            agreement.slope * (match.measured_at - agreement.centre_time);
    if (std::fabs(at_probe - match.offset) > kOnLine * 3) return std::nullopt;
    return agreement.slope;
}

DriftResult measure(const BestMatch& match, double clip_duration) {
    if (const auto rate = rate_of_arrivals(arrivals_of(match), match.measured_at, match.offset))
        return with_rate(match, *rate, clip_duration);
    if (const auto rate = rate_of_agreement(match)) return with_rate(match, *rate, clip_duration);
    return measure_tail(match, clip_duration);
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
