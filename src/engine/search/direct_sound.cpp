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
constexpr double kReflectionSeconds = 0.1;
// A significant arrival: at least this share of the strongest whitened peak ...
constexpr double kShareOfStrongest = 0.3;
// ... and this many times the median |value| of the whitened correlation (its noise) ...
constexpr double kOverNoise = 8.0;
// ... and in the plain correlation at least this share of its strongest value.
constexpr double kShareOfPlain = 0.3;
// The probe's whitened correlation leaves out the band below this: there the room's modes, hum
// and a device's high-pass filter turn the phase, and the arrivals' peaks are wide enough to
// merge with the first reflections, where above it the direct sound stands apart.
constexpr double kLowestHz = 1000.0;
// Frames over which the spectra are averaged: short enough for many of them over a few seconds
// (the estimate's noise falls with their number), long against a word's pitch and formants.
constexpr std::size_t kFrame = 4096;
// The whitened correlation of one window needs the sound in phase over it (at 120 ppm a clock
// drift moves it 0.4 ms over this); each window of the probe gives its own direct arrival, and
// the arrival most windows agree on is the direct sound.
constexpr std::size_t kWindowSamples = 3 * SyncEngine::SAMPLE_RATE;
// Windows agree on an arrival this close (a drift of 120 ppm moves it 1.8 ms over 15 s).
constexpr double kAgreeSeconds = 0.001;
// An earlier arrival counts only this far from the found one: closer, the found peak's own
// spread (a clock drift smears it by a few samples over the probe) is not told from a reflection.
constexpr double kLeastLead = SyncEngine::SAMPLE_RATE / 1000.0;

double median_abs(std::vector<double> v) {
    for (double& x : v) x = std::fabs(x);
    const auto mid = v.begin() + static_cast<std::ptrdiff_t>(v.size() / 2);
    std::nth_element(v.begin(), mid, v.end());
    return *mid;
}

// A steady tonal line (hum, buzz, their harmonics) stands this many times above the median power
// of the bins within kToneNeighbours of it, in one side's spectrum summed over the frames; it and
// kToneWidth bins either side of it (the frame's leakage) are left out.
constexpr double kToneOverNeighbours = 10.0;
constexpr std::size_t kToneNeighbours = 24;
constexpr std::size_t kToneWidth = 2;

void mark_tones(const std::vector<double>& power, std::vector<bool>& tonal) {
    const std::size_t bins = power.size();
    const auto mark = [&](std::size_t k) {
        for (std::size_t j = k > kToneWidth ? k - kToneWidth : 0;
             j < std::min(bins, k + kToneWidth + 1); ++j)
            tonal[j] = true;
    };
    // The neighbourhoods' medians from one sorted window sliding along the spectrum: the same
    // values as median_abs of each (the powers are never negative), without sorting 49 values
    // per bin. A NaN has no place in a sorted window; such a spectrum takes the plain way.
    if (std::any_of(power.begin(), power.end(), [](double p) { return std::isnan(p); })) {
        std::vector<double> around;
        for (std::size_t k = 0; k < bins; ++k) {
            const std::size_t from = k > kToneNeighbours ? k - kToneNeighbours : 0;
            const std::size_t to = std::min(bins, k + kToneNeighbours + 1);
            around.assign(power.begin() + static_cast<std::ptrdiff_t>(from),
                          power.begin() + static_cast<std::ptrdiff_t>(to));
            if (!(power[k] <= kToneOverNeighbours * median_abs(around))) mark(k);
        }
        return;
    }
    std::vector<double> window;  // |power| over [from, to), sorted
    std::size_t from = 0, to = 0;
    for (std::size_t k = 0; k < bins; ++k) {
        for (; to < std::min(bins, k + kToneNeighbours + 1); ++to) {
            const double p = std::fabs(power[to]);
            window.insert(std::upper_bound(window.begin(), window.end(), p), p);
        }
        for (; from + kToneNeighbours < k; ++from)
            window.erase(std::lower_bound(window.begin(), window.end(), std::fabs(power[from])));
        if (!(power[k] <= kToneOverNeighbours * window[window.size() / 2])) mark(k);
    }
}

// An arrival's own peak stands above the side lobes of the band's edges this close to it.
constexpr std::size_t kLobeSamples = 4;

bool peak_of_its_own(const std::vector<double>& w, std::size_t l) {
    const std::size_t from = l > kLobeSamples ? l - kLobeSamples : 0;
    const std::size_t to = std::min(w.size(), l + kLobeSamples + 1);
    for (std::size_t k = from; k < to; ++k)
        if (std::fabs(w[k]) > std::fabs(w[l])) return false;
    return true;
}

}  // namespace

BandCorrelations band_correlations(const Signal& x, const Signal& y, const BandLimits& limits,
                                   bool without_tones) {
    const std::size_t lags = y.size() - x.size() + 1;
    const std::size_t n = dsp::fast_fft_size(kFrame + lags);
    const std::size_t bins = n / 2 + 1;
    std::vector<std::complex<double>> cross(bins);
    std::vector<double> px(bins), py(bins);
    for (std::size_t at = 0; at < x.size(); at += kFrame) {
        const std::size_t len = std::min(kFrame, x.size() - at);
        const auto fx = dsp::rfft(std::span<const float>(x).subspan(at, len), n);
        const auto fy = dsp::rfft(std::span<const float>(y).subspan(at, len + lags - 1), n);
        for (std::size_t k = 0; k < bins; ++k) {
            cross[k] += std::conj(fx[k]) * fy[k];
            px[k] += std::norm(fx[k]);
            py[k] += std::norm(fy[k]);
        }
    }
    std::vector<bool> tonal(bins, false);
    if (without_tones) {
        mark_tones(px, tonal);
        mark_tones(py, tonal);
    }
    std::vector<std::complex<double>> p(bins), g(bins);
    const double bin_hz = kRate / static_cast<double>(n);
    for (std::size_t k = 0; k < bins; ++k) {
        const double hz = static_cast<double>(k) * bin_hz;
        if (hz < limits.low || hz > limits.high || tonal[k]) continue;
        p[k] = cross[k];
        const double power = std::sqrt(px[k] * py[k]);
        if (power > 0.0) g[k] = cross[k] / power;
    }
    BandCorrelations out{dsp::irfft(p, n), dsp::irfft(g, n)};
    out.plain.resize(lags);
    out.whitened.resize(lags);
    return out;
}

std::vector<std::size_t> significant_peaks(const BandCorrelations& c) {
    const std::vector<double>& w = c.whitened;
    std::vector<std::size_t> out;
    if (w.size() < 3) return out;
    const std::size_t strongest = argmax_abs<double>(w);
    // Digital silence on either side correlates to nothing, and every lag of it would tie.
    if (!(std::fabs(w[strongest]) > 0.0)) return out;
    // Whitening a sound and its echo leaves ghosts of the echo on both sides of each arrival; a
    // ghost is not in the plain correlation, an arrival is.
    const double plain_floor = kShareOfPlain * std::fabs(c.plain[argmax_abs<double>(c.plain)]);
    const double floor =
        std::max(kShareOfStrongest * std::fabs(w[strongest]), kOverNoise * median_abs(w));
    for (std::size_t l = 1; l + 1 < w.size(); ++l) {
        if (std::fabs(w[l]) >= floor && peak_of_its_own(w, l) &&
            std::fabs(c.plain[l]) >= plain_floor)
            out.push_back(l);
    }
    return out;
}

std::optional<DirectSound> direct_arrival(const Signal& clip, const SignalSource& recording,
                                          std::size_t start, std::size_t length, double offset,
                                          double before, double after, const BandLimits& limits,
                                          const BandLimits& whitened_band) {
    // The recording from `before` ahead of the place where clip sample `start` lies to `after`
    // past it.
    const double found = static_cast<double>(start) + offset * kRate;
    const double first = std::floor(found - before * kRate);
    const double span = static_cast<double>(length) + std::ceil(found + after * kRate) - first;
    if (length < kFrame || first < 0.0 || first + span > static_cast<double>(recording.size()) ||
        start + length > clip.size())
        return std::nullopt;
    const Signal x = band_standardised(std::span<const float>(clip).subspan(start, length), limits);
    const Signal y = band_standardised(
        recording.read(static_cast<std::size_t>(first), static_cast<std::size_t>(span)), limits);
    const BandCorrelations c = band_correlations(x, y, whitened_band);
    // The latest lag is the least delay.
    const std::vector<std::size_t> peaks = significant_peaks(c);
    if (peaks.empty()) return std::nullopt;
    const std::size_t direct = peaks.back();
    const double at = first + static_cast<double>(direct) +
                      parabolic_step<double>(std::span<const double>(c.whitened), direct);
    return DirectSound{(at - static_cast<double>(start)) / kRate, c.whitened[direct] < 0.0};
}

std::optional<DirectSound> direct_sound_of(const Signal& clip, const SignalSource& recording,
                                           std::size_t probe_start, std::size_t probe_length,
                                           double offset, const BandLimits& limits) {
    const std::size_t windows = std::max<std::size_t>(1, probe_length / kWindowSamples);
    const std::size_t length = std::min(probe_length, kWindowSamples);
    if (length < SyncEngine::SAMPLE_RATE) return std::nullopt;
    std::vector<DirectSound> arrivals;
    for (std::size_t i = 0; i < windows; ++i) {
        if (const auto a = direct_arrival(clip, recording, probe_start + i * length, length, offset,
                                          kReflectionSeconds, kReflectionSeconds, limits,
                                          BandLimits{std::max(limits.low, kLowestHz), limits.high}))
            arrivals.push_back(*a);
    }
    // The direct sound is the earliest arrival that two windows agree on (one when there is one
    // window): a single window's peak may be noise, and a reflection is never earlier.
    const auto agreeing = [&](const DirectSound& a) {
        std::vector<const DirectSound*> out{&a};
        for (const DirectSound& b : arrivals)
            if (&b != &a && std::fabs(b.offset - a.offset) <= kAgreeSeconds) out.push_back(&b);
        return out;
    };
    const std::size_t needed = windows > 1 ? 2 : 1;
    std::vector<const DirectSound*> best;
    for (const DirectSound& a : arrivals) {
        const auto group = agreeing(a);
        if (group.size() >= needed && (best.empty() || a.offset > best.front()->offset))
            best = group;
    }
    if (best.empty()) return std::nullopt;
    // The least lead among them: a clock drift spreads the windows' arrivals over the probe, and
    // the direct sound must lead the found one in every window that places it.
    double direct = best.front()->offset;
    std::size_t reversed = 0;
    for (const DirectSound* a : best) {
        direct = std::min(direct, a->offset);
        reversed += a->polarity_reversed;
    }
    return DirectSound{direct > offset + kLeastLead / kRate ? direct : offset,
                       2 * reversed > best.size()};
}

}  // namespace corvalo
