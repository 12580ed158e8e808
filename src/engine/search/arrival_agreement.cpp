#include "engine/search/arrival_agreement.h"

#include <algorithm>
#include <cmath>
#include <span>
#include <vector>

#include "engine/search/direct_sound.h"
#include "engine/search/fine_alignment.h"
#include "engine/sync_engine.h"

namespace corvalo {
namespace {

constexpr double kRate = SyncEngine::SAMPLE_RATE;
// Long enough for the whitened correlation to stand out of its noise (eight of its frames), short
// enough for many independent windows in a clip of 20 s and for a drift of 300 ppm to move the
// sound only 0.6 ms within one.
constexpr double kWindowSeconds = 2.0;
constexpr std::size_t kMaxWindows = 20;
// Searched around the placement: a fine alignment on a reflection or on the smear of a far
// camera's reverberation lies within this of the direct sound.
constexpr double kRangeSeconds = 0.05;
// The strongest significant peaks of a window: the direct sound and its strongest reflection.
constexpr std::size_t kPeaksPerWindow = 2;
// Arrivals on one line lie within one sample of it (the parabola's step puts them within a few
// hundredths of a millisecond of one another where the sound is the same).
constexpr double kOnLineSeconds = 1.0 / kRate;
// The clock drifts the line's slope may have: the drift-tolerant search's range.
constexpr double kMaxRate = 300e-6;
// The band below this is left out of the whitening, as for the direct sound.
constexpr double kLowestHz = 1000.0;
// A slope over less of the clip than this is not told from the arrivals' own scatter.
constexpr double kMinDriftSpanSeconds = 15.0;
// The scatter of fewer arrivals about their line says too little of the slope's error.
constexpr std::size_t kMinWindowsForSlopeError = 5;
// What arrivals_accept asks of the agreement.
constexpr double kMostChance = 1e-6;
constexpr std::size_t kMinWindowsOnLine = 4;

struct Arrival {
    double offset;  // recording time of the clip's first sample
    bool reversed;
};

struct Window {
    double time;                    // clip seconds of its middle
    std::vector<Arrival> arrivals;  // the strongest kPeaksPerWindow significant peaks
    std::vector<double> weaker;     // the other significant peaks' offsets
};

Window window_at(const Signal& clip, const SignalSource& recording, double start, double length,
                 double offset, const BandLimits& limits) {
    const double range = std::ceil(kRangeSeconds * kRate);
    const double first = std::floor(start + offset * kRate - range);
    const Signal x =
        band_standardised(std::span<const float>(clip).subspan(static_cast<std::size_t>(start),
                                                               static_cast<std::size_t>(length)),
                          limits);
    const Signal y = band_standardised(recording.read(static_cast<std::size_t>(first),
                                                      static_cast<std::size_t>(length + 2 * range)),
                                       limits);
    const BandCorrelations c =
        band_correlations(x, y, BandLimits{std::max(limits.low, kLowestHz), limits.high}, true);
    std::vector<std::size_t> peaks = significant_peaks(c);
    std::stable_sort(peaks.begin(), peaks.end(), [&](std::size_t a, std::size_t b) {
        return std::fabs(c.whitened[a]) > std::fabs(c.whitened[b]);
    });
    Window w{(start + length / 2.0) / kRate, {}, {}};
    for (std::size_t l : peaks) {
        const double at = first + static_cast<double>(l) +
                          parabolic_step<double>(std::span<const double>(c.whitened), l);
        if (w.arrivals.size() < kPeaksPerWindow)
            w.arrivals.push_back({(at - start) / kRate, c.whitened[l] < 0.0});
        else
            w.weaker.push_back((at - start) / kRate);
    }
    return w;
}

// Non-overlapping windows spread over the part of the clip whose window, with the range, lies
// inside the recording.
std::vector<Window> windows_of(const Signal& clip, const SignalSource& recording, double offset,
                               const BandLimits& limits) {
    const double length = std::floor(kWindowSeconds * kRate);
    const double range = std::ceil(kRangeSeconds * kRate);
    const double from = std::ceil(std::max(0.0, range + 1.0 - offset * kRate));
    const double to =
        std::floor(std::min(static_cast<double>(clip.size()),
                            static_cast<double>(recording.size()) - range - 1.0 - offset * kRate));
    std::vector<Window> out;
    if (to - from < length) return out;
    const auto count = std::min(kMaxWindows, static_cast<std::size_t>((to - from) / length));
    const double step =
        count > 1 ? std::floor((to - from - length) / static_cast<double>(count - 1)) : 0.0;
    for (std::size_t i = 0; i < count; ++i)
        out.push_back(window_at(clip, recording, from + step * static_cast<double>(i), length,
                                offset, limits));
    return out;
}

// The arrivals, one per window, on the line through two arrivals of different windows that most
// windows' arrivals lie on (the least scatter on ties).
std::vector<std::pair<double, Arrival>> best_line(const std::vector<Window>& windows) {
    std::vector<std::pair<double, Arrival>> best;
    double best_spread = 0.0;
    for (std::size_t i = 0; i < windows.size(); ++i) {
        for (std::size_t j = i + 1; j < windows.size(); ++j) {
            const double dt = windows[j].time - windows[i].time;
            for (const Arrival& a : windows[i].arrivals) {
                for (const Arrival& b : windows[j].arrivals) {
                    const double rate = (b.offset - a.offset) / dt;
                    if (std::fabs(rate) > kMaxRate) continue;
                    std::vector<std::pair<double, Arrival>> on;
                    double spread = 0.0;
                    for (const Window& w : windows) {
                        const double line = a.offset + rate * (w.time - windows[i].time);
                        const Arrival* nearest = nullptr;
                        for (const Arrival& o : w.arrivals) {
                            if (std::fabs(o.offset - line) <= kOnLineSeconds &&
                                (!nearest ||
                                 std::fabs(o.offset - line) < std::fabs(nearest->offset - line)))
                                nearest = &o;
                        }
                        if (nearest) {
                            on.emplace_back(w.time, *nearest);
                            spread += std::fabs(nearest->offset - line);
                        }
                    }
                    if (on.size() > best.size() ||
                        (on.size() == best.size() && spread < best_spread)) {
                        best = std::move(on);
                        best_spread = spread;
                    }
                }
            }
        }
    }
    return best;
}

// P(at least k of the windows hit), window i hitting with probability p[i], independently.
double tail_at_least(const std::vector<double>& p, std::size_t k) {
    std::vector<double> hits(p.size() + 1, 0.0);
    hits[0] = 1.0;
    for (std::size_t i = 0; i < p.size(); ++i) {
        for (std::size_t j = i + 1; j-- > 0;) {
            hits[j + 1] += hits[j] * p[i];
            hits[j] *= 1.0 - p[i];
        }
    }
    double tail = 0.0;
    for (std::size_t j = k; j < hits.size(); ++j) tail += hits[j];
    return tail;
}

// The lines of the null's grid over windows spanning `span` seconds, and the chance that one band
// of it holds a window with `arrivals` arrivals.
double grid_lines(double span) {
    return (2.0 * kRangeSeconds / kOnLineSeconds + 1.0) * (kMaxRate * span / kOnLineSeconds + 1.0);
}
double hit_chance(std::size_t arrivals) {
    return std::min(1.0,
                    static_cast<double>(arrivals) * 4.0 * kOnLineSeconds / (2.0 * kRangeSeconds));
}

// The null: every line within kOnLineSeconds of which the arrivals lie is within kOnLineSeconds
// of a line of the grid (offsets kOnLineSeconds apart over the range, end points kOnLineSeconds
// apart over the slopes allowed), so the arrivals lie within twice that of a grid line.
double chance_of(const std::vector<Window>& windows, std::size_t on_line) {
    const double span = windows.back().time - windows.front().time;
    std::vector<double> hit;
    for (const Window& w : windows) hit.push_back(hit_chance(w.arrivals.size()));
    return std::min(1.0, grid_lines(span) * tail_at_least(hit, on_line));
}

}  // namespace

ArrivalAgreement arrival_agreement(const Signal& clip, const SignalSource& recording, double offset,
                                   const BandLimits& limits) {
    const std::vector<Window> windows = windows_of(clip, recording, offset, limits);
    ArrivalAgreement out;
    out.windows = windows.size();
    for (const Window& w : windows) out.arrivals += !w.arrivals.empty();
    const std::vector<std::pair<double, Arrival>> line = best_line(windows);
    if (line.size() < 2) {
        out.on_line = std::min<std::size_t>(1, out.arrivals);
        return out;
    }
    const double n = static_cast<double>(line.size());
    double mt = 0.0, mo = 0.0;
    std::size_t reversed = 0;
    for (const auto& [t, a] : line) {
        mt += t / n;
        mo += a.offset / n;
        reversed += a.reversed;
    }
    double stt = 0.0, sto = 0.0;
    for (const auto& [t, a] : line) {
        stt += (t - mt) * (t - mt);
        sto += (t - mt) * (a.offset - mo);
    }
    out.on_line = line.size();
    out.slope = sto / stt;
    out.centre_time = mt;
    out.centre_offset = mo;
    if (line.size() >= kMinWindowsForSlopeError) {
        double squares = 0.0;
        for (const auto& [t, a] : line) {
            const double residual = a.offset - mo - out.slope * (t - mt);
            squares += residual * residual;
        }
        out.slope_error = std::sqrt(squares / (n - 2.0) / stt);
    }
    if (line.back().first - line.front().first >= kMinDriftSpanSeconds) out.drift_rate = out.slope;
    out.offset = mo - out.drift_rate * mt;
    // The line may be a strong reflection's, the direct sound heard in fewer windows and weaker:
    // where the placement searched around lies later on a parallel line (less delay) that a
    // window's significant peak holds, that is the direct sound.
    const double lead = offset - (out.offset + out.drift_rate * mt);
    if (lead > kOnLineSeconds && lead <= kRangeSeconds) {
        for (const Window& w : windows) {
            const double direct = out.offset + lead + out.drift_rate * w.time;
            for (const Arrival& a : w.arrivals) {
                if (std::fabs(a.offset - direct) <= kOnLineSeconds) out.direct_lead = lead;
            }
            for (double a : w.weaker) {
                if (std::fabs(a - direct) <= kOnLineSeconds) out.direct_lead = lead;
            }
        }
        out.offset += out.direct_lead;
    }
    out.polarity_reversed = 2 * reversed > line.size();
    out.chance = chance_of(windows, out.on_line);
    return out;
}

bool arrivals_accept(const ArrivalAgreement& agreement, int tries) {
    return agreement.on_line >= kMinWindowsOnLine &&
           std::min(1.0, agreement.chance * tries) <= kMostChance;
}

bool arrivals_could_accept(double clip_samples, double recording_samples, int tries) {
    // windows_of's count at its largest: the whole clip inside the recording, with the range.
    const double length = std::floor(kWindowSeconds * kRate);
    const double range = std::ceil(kRangeSeconds * kRate);
    const double room = std::min(clip_samples, recording_samples - 2.0 * range - 2.0);
    if (room < length * static_cast<double>(kMinWindowsOnLine)) return false;
    // chance_of at its least: every window on the line with one arrival, the grid of no slope.
    ArrivalAgreement best;
    best.on_line = std::min(kMaxWindows, static_cast<std::size_t>(room / length));
    best.chance = std::min(1.0, grid_lines(0.0) * std::pow(hit_chance(1), best.on_line));
    return arrivals_accept(best, tries);
}

}  // namespace corvalo
