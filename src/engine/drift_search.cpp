// The drift-tolerant second search (see drift_search.h).
#include "engine/drift_search.h"

#include <algorithm>
#include <cmath>

#include "engine/sync_engine.h"

namespace corvalo {
namespace {

constexpr double kMinClipSeconds = 60.0;
constexpr double kDefaultMaxPpm = 300.0;

// x at the real position p (0 <= p <= size - 1), through the four samples around it.
float cubic_at(const Signal& x, double p) {
    // Neighbours beyond either end repeat the end sample, so positions in the first or last
    // interval still have four values to work with. The signal must not be empty, as the clamp
    // needs n - 1 to be at least 0.
    const auto n = static_cast<std::ptrdiff_t>(x.size());
    const auto i = static_cast<std::ptrdiff_t>(std::floor(p));
    const double t = p - static_cast<double>(i);
    const auto at = [&](std::ptrdiff_t k) {
        return static_cast<double>(
            x[static_cast<std::size_t>(std::clamp<std::ptrdiff_t>(k, 0, n - 1))]);
    };
    const double y0 = at(i - 1), y1 = at(i), y2 = at(i + 1), y3 = at(i + 2);
    // Catmull-Rom: exact at the samples, smooth between them.
    return static_cast<float>(
        y1 + 0.5 * t *
                 (y2 - y0 +
                  t * (2.0 * y0 - 5.0 * y1 + 4.0 * y2 - y3 + t * (3.0 * (y1 - y2) + y3 - y0))));
}

Signal rescaled_signal(const Signal& x, double scale) {
    if (x.empty()) return {};
    // The last frame must map back to no later than the last input sample: 10001 samples at scale
    // 1.00035 give floor(10003.5) + 1 = 10004 frames.
    const auto n =
        static_cast<std::size_t>(std::floor(static_cast<double>(x.size() - 1) * scale)) + 1;
    Signal y(n);
    // The minimum keeps a position that rounding pushes past the end within the range that
    // cubic_at accepts.
    for (std::size_t u = 0; u < n; ++u)
        y[u] = cubic_at(
            x, std::min(static_cast<double>(u) / scale, static_cast<double>(x.size() - 1)));
    return y;
}

}  // namespace

double drift_search_max_ppm(const nlohmann::json* profile) {
    // A missing profile or entry arrives here as null, and profile_number then gives the default.
    return profile_number(profile_value(profile, "drift_search"), "max_ppm", kDefaultMaxPpm);
}

bool drift_search_applies(double clip_seconds, const nlohmann::json* profile) {
    return clip_seconds >= kMinClipSeconds && drift_search_max_ppm(profile) > 0.0;
}

double best_time_scale(const ClipSignal& clip, const OnsetRecord& recording, double max_ppm) {
    const Signal& v = *clip.onsets;
    if (v.size() < 2) return 1.0;
    // A step of 1 / frames leaves at most half a frame of smear over the whole clip.
    const double step = 1.0 / static_cast<double>(v.size());
    // A 60 s clip has about 6000 onset frames, so 300 ppm holds 1.8 steps and the grid is one step
    // either way. A range below one step leaves scale 1.0 alone.
    const auto steps = static_cast<long>(std::floor(max_ppm * 1e-6 / step));
    // The scale stays 1.0 when every recording signal is skipped below.
    double best_scale = 1.0, best_value = -1.0;
    for (long k = -steps; k <= steps; ++k) {
        const double scale = 1.0 + static_cast<double>(k) * step;
        ClipSignal scaled;
        scaled.onsets = std::make_shared<const Signal>(rescaled_signal(v, scale));
        scaled.onset_spectrum = std::make_shared<const SpectrumCache>(scaled.onsets);
        for (std::size_t j = 0; j < recording.signals.size(); ++j) {
            if (recording.onsets[j]->empty() || recording.repeats_earlier[j]) continue;
            const double value = coarse_top(scaled, recording, j);
            if (value > best_value) {
                best_value = value;
                best_scale = scale;
            }
        }
    }
    return best_scale;
}

SampleBlock rescaled(const SampleBlock& block, double scale) {
    SampleBlock out;
    // One scale for every channel keeps channels of equal length equal and aligned with each
    // other.
    for (const SignalPtr& c : block.channels)
        out.channels.push_back(std::make_shared<const Signal>(rescaled_signal(*c, scale)));
    return out;
}

}  // namespace corvalo
