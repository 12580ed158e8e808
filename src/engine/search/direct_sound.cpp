#include "engine/search/direct_sound.h"

#include <algorithm>
#include <cmath>
#include <complex>
#include <span>
#include <vector>

#include "dsp/fft.h"
#include "engine/search/fine_alignment.h"
#include "engine/sync_engine.h"

namespace corvalo {
namespace {

constexpr double kRate = SyncEngine::SAMPLE_RATE;
// Reflections come at most this long after the direct sound (a path 34 m longer).
constexpr std::size_t kSearchSamples = SyncEngine::SAMPLE_RATE / 10;
// A significant arrival: at least this share of the strongest whitened peak ...
constexpr double kShareOfStrongest = 0.3;
// ... and this many times the median |value| of the whitened correlation (its noise).
constexpr double kOverNoise = 8.0;
// The whitened correlation needs the sound in phase over the whole window: at 120 ppm a clock
// drift moves it 0.4 ms over this, where over a 15-second probe it would smear every arrival.
constexpr std::size_t kWindowSamples = 3 * SyncEngine::SAMPLE_RATE;
// ... and in the plain correlation at least this share of its strongest value.
constexpr double kShareOfPlain = 0.3;
// An earlier arrival counts only this far from the found one: closer, the found peak's own
// spread (a clock drift smears it by a few samples over the probe) is not told from a reflection.
constexpr double kLeastLead = SyncEngine::SAMPLE_RATE / 1000.0;

// The band's cross-correlation c[l] = sum_t x[t] y[t + l] for l = 0 .. y.size() - x.size(),
// plain and whitened (every bin of the cross-spectrum inside the band at unit magnitude).
struct Correlations {
    std::vector<double> plain;
    std::vector<double> whitened;
};

Correlations band_correlations(const Signal& x, const Signal& y, const BandLimits& limits) {
    const std::size_t n = dsp::fast_fft_size(x.size() + y.size() - 1);
    const auto fx = dsp::rfft(std::span<const float>(x), n);
    const auto fy = dsp::rfft(std::span<const float>(y), n);
    std::vector<std::complex<double>> g(fx.size()), p(fx.size());
    const double bin_hz = kRate / static_cast<double>(n);
    for (std::size_t k = 0; k < g.size(); ++k) {
        const double hz = static_cast<double>(k) * bin_hz;
        if (hz < limits.low || hz > limits.high) continue;
        p[k] = std::conj(fx[k]) * fy[k];
        const double m = std::abs(p[k]);
        if (m > 0.0) g[k] = p[k] / m;
    }
    Correlations out{dsp::irfft(p, n), dsp::irfft(g, n)};
    out.plain.resize(y.size() - x.size() + 1);
    out.whitened.resize(y.size() - x.size() + 1);
    return out;
}

double median_abs(std::vector<double> v) {
    for (double& x : v) x = std::fabs(x);
    const auto mid = v.begin() + static_cast<std::ptrdiff_t>(v.size() / 2);
    std::nth_element(v.begin(), mid, v.end());
    return *mid;
}

}  // namespace

std::optional<DirectSound> earlier_direct_sound(const Signal& clip, const SignalSource& recording,
                                                std::size_t probe_start, std::size_t probe_length,
                                                double offset, const BandLimits& limits) {
    if (probe_length > kWindowSamples) {
        probe_start += (probe_length - kWindowSamples) / 2;
        probe_length = kWindowSamples;
    }
    // The recording from kSearchSamples before the found place to kSearchSamples after it.
    const double found = static_cast<double>(probe_start) + offset * kRate;
    const double first = std::floor(found) - static_cast<double>(kSearchSamples);
    const double span = static_cast<double>(probe_length + 2 * kSearchSamples);
    if (probe_length < SyncEngine::SAMPLE_RATE || first < 0.0 ||
        first + span > static_cast<double>(recording.size()) ||
        probe_start + probe_length > clip.size())
        return std::nullopt;
    const Signal x =
        band_standardised(std::span<const float>(clip).subspan(probe_start, probe_length), limits);
    const Signal y = band_standardised(
        recording.read(static_cast<std::size_t>(first), static_cast<std::size_t>(span)), limits);
    const Correlations c = band_correlations(x, y, limits);
    const std::vector<double>& w = c.whitened;
    const std::size_t strongest = argmax_abs<double>(w);
    // Whitening a sound and its echo leaves ghosts of the echo on both sides of each arrival; a
    // ghost is not in the plain correlation, an arrival is.
    const double plain_floor = kShareOfPlain * std::fabs(c.plain[argmax_abs<double>(c.plain)]);
    const double floor =
        std::max(kShareOfStrongest * std::fabs(w[strongest]), kOverNoise * median_abs(w));
    // The least delay is the latest lag here: the clip's sound lies that much less late.
    std::size_t direct = w.size();
    for (std::size_t l = w.size(); l-- > 1;) {
        if (l + 1 < w.size() && std::fabs(w[l]) >= floor &&
            std::fabs(w[l]) >= std::fabs(w[l - 1]) && std::fabs(w[l]) >= std::fabs(w[l + 1]) &&
            std::fabs(c.plain[l]) >= plain_floor) {
            direct = l;
            break;
        }
    }
    if (direct == w.size()) return std::nullopt;
    const double at = first + static_cast<double>(direct) +
                      parabolic_step<double>(std::span<const double>(w), direct);
    if (!(at > found + kLeastLead)) return std::nullopt;  // the found arrival is the earliest
    return DirectSound{(at - static_cast<double>(probe_start)) / kRate, w[direct] < 0.0};
}

}  // namespace corvalo
