#include "engine/preview.h"

#include <algorithm>
#include <cmath>

#include "engine/sync_engine.h"

namespace corvalo {
namespace {

// Scales the peaks so that the largest sample is 1; the floor keeps a silent signal at 0.
void scale_by_peak(std::vector<float>& preview, float peak) {
    const float scale = 1.0f / (peak + 1e-10f);
    for (float& v : preview) v *= scale;
}

}  // namespace

std::vector<float> SyncEngine::_downsample_display(std::span<const float> signal, int points) {
    std::vector<float> out;
    if (points <= 0) return out;
    const auto p = static_cast<std::size_t>(points);
    if (signal.size() <= p) {
        out.reserve(signal.size());
        for (float v : signal) out.push_back(std::fabs(v));
        return out;
    }
    const std::size_t block = signal.size() / p;
    out.resize(p);
    for (std::size_t i = 0; i < p; ++i) {
        float peak = 0.0f;
        for (std::size_t j = i * block; j < (i + 1) * block; ++j)
            peak = std::max(peak, std::fabs(signal[j]));
        out[i] = peak;
    }
    return out;
}

std::vector<float> preview_of(const Signal& mono) {
    float peak = 0.0f;
    for (float v : mono) peak = std::max(peak, std::fabs(v));
    std::vector<float> preview = SyncEngine::_downsample_display(mono, SyncEngine::DISPLAY_POINTS);
    scale_by_peak(preview, peak);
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
    scale_by_peak(preview, peak);
    return preview;
}

}  // namespace corvalo
