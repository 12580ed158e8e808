// Signal features: acoustic environment class, zero-phase band-pass and onset sequences.
// Stateless; any thread.
#include "engine/features.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <numbers>
#include <optional>

#include "dsp/butterworth.h"
#include "dsp/fft.h"
#include "dsp/stats.h"
#include "dsp/stft.h"
#include "engine/audio.h"
#include "engine/signal_source.h"
#include "engine/sync_engine.h"

namespace corvalo {
namespace {

// Keeps the division in is_wind defined for silence, where the share becomes 0 / 1e-10 = 0 and no
// wind is reported.
constexpr double kWindTotalFloor = 1e-10;
constexpr double kWindLowHz = 160.0;
constexpr double kWindShare = 0.35;
constexpr double kReverbThreshold = 0.38;
constexpr double kNoisyPeakToMedian = 15.0;
constexpr double kFlatStd = 0.0001;
constexpr std::size_t kTrendWindow = 100;

struct OnsetBand {
    const char* name;
    double low;
    double high;  // before the Nyquist cap
    // An uncapped band that reaches Nyquist is dropped whole, while a capped one is narrowed first
    // and dropped only if nothing is left of it.
    bool capped;  // high is min(high, Nyquist - 50)
};

constexpr std::array<OnsetBand, 6> kOnsetBands{{
    {"band_100_300", 100, 300, false},
    {"band_300_700", 300, 700, false},
    {"band_700_1500", 700, 1500, false},
    {"band_1500_3000", 1500, 3000, false},
    {"band_3000_5500", 3000, 5500, true},
    {"band_5500_7600", 5500, 7600, true},
}};

// Compared with each band's upper edge, edge included, so it has to match an edge in kOnsetBands
// to split the bands cleanly.
constexpr double kLowBandsHighHz = 700.0;

bool is_wind(std::span<const double> mags, double bin_hz) {
    // The measure is the share of spectral power below kWindLowHz, with the zero-frequency bin
    // counted as low. A 10 s segment has bins 0.1 Hz apart, so bins 0 to 1599 are the low part.
    double total = kWindTotalFloor, low = 0.0;
    for (std::size_t k = 0; k < mags.size(); ++k) {
        const double p = mags[k] * mags[k];
        total += p;
        if (static_cast<double>(k) * bin_hz < kWindLowHz) low += p;
    }
    return low / total > kWindShare;
}

bool is_reverberant(std::span<const float> segment, int sample_rate) {
    const std::size_t n = segment.size();
    // The envelope, which is the absolute amplitude less its mean, is compared with itself shifted
    // by 50 to 200 ms. Sound that rings on keeps the shifted copies alike. At 16 kHz the shifts
    // run from 800 to 3040 samples in steps of 320, eight in all.
    const auto lag_end = static_cast<std::size_t>(0.2 * sample_rate);
    std::vector<double> e(n);
    for (std::size_t i = 0; i < n; ++i) e[i] = std::fabs(static_cast<double>(segment[i]));
    double mean = 0.0;
    for (double v : e) mean += v;
    mean /= static_cast<double>(n);
    double c0 = 0.0;
    for (double& v : e) {
        v -= mean;
        c0 += v * v;
    }
    const double envelope_std = std::sqrt(c0 / static_cast<double>(n));
    // Needs an envelope that varies and a segment more than twice the longest shift, so that over
    // half of it overlaps at each shift. Written as a negated test so that a NaN deviation is
    // turned away as well.
    if (!(envelope_std > 0.0001 && n > 2 * lag_end)) return false;
    c0 += 1e-10;
    const auto lag_begin = static_cast<std::size_t>(0.05 * sample_rate);
    const std::size_t lag_step =
        std::max<std::size_t>(1, static_cast<std::size_t>(0.02 * sample_rate));
    double sum = 0.0;
    int count = 0;
    for (std::size_t lag = lag_begin; lag < lag_end; lag += lag_step) {
        double acc = 0.0;
        for (std::size_t i = 0; i + lag < n; ++i) acc += e[i] * e[i + lag];
        // Dividing by the sum at shift zero makes the value independent of loudness. The sums are
        // not corrected for their fewer terms at longer shifts, so those lean slightly towards
        // zero.
        sum += acc / c0;
        ++count;
    }
    return count > 0 && sum / count > kReverbThreshold;
}

bool is_noisy(std::span<const double> mags) {
    // A spectrum whose peak stands little above its median counts as noisy: peak 30 over median 3
    // is about 10, below 15. The magnitudes must not be empty; the caller ensures at least two
    // samples.
    const double peak = *std::max_element(mags.begin(), mags.end());
    return peak / (dsp::percentile_linear(mags, 50.0) + 1e-6) < kNoisyPeakToMedian;
}

// Standardises in place when the population deviation exceeds kFlatStd; otherwise only removes
// the mean when remove_mean_if_flat.
void standardise(std::vector<double>& x, bool remove_mean_if_flat) {
    if (x.empty()) return;
    double mean = 0.0;
    for (double v : x) mean += v;
    mean /= static_cast<double>(x.size());
    double var = 0.0;
    for (double v : x) var += (v - mean) * (v - mean);
    const double sd = std::sqrt(var / static_cast<double>(x.size()));
    // Dividing by a tiny deviation would blow rounding noise up to full size, so a nearly constant
    // sequence is not scaled.
    if (sd > kFlatStd) {
        for (double& v : x) v = (v - mean) / sd;
    } else if (remove_mean_if_flat) {
        for (double& v : x) v -= mean;
    }
}

// Compressed energy rise of one band: ln(1 + 20 e / max e), positive first difference,
// standardised.
std::vector<double> band_flux(std::span<const float> energy) {
    // The first frame has no predecessor and stays 0.
    std::vector<double> flux(energy.size(), 0.0);
    if (energy.empty()) return flux;
    const double peak = *std::max_element(energy.begin(), energy.end());
    // A band with next to no energy gives all zeros, so dividing by its peak cannot turn faint
    // residue into onsets.
    if (!(peak > 1e-6)) return flux;
    // Energy is taken relative to the band's own peak, so recording level drops out. The logarithm
    // lifts quiet onsets: a rise from a tenth of the peak to the peak goes from ln 3 = 1.10 to ln
    // 21 = 3.04, a flux of 1.95.
    double previous = std::log1p(20.0 * energy[0] / peak);
    for (std::size_t t = 1; t < energy.size(); ++t) {
        const double value = std::log1p(20.0 * energy[t] / peak);
        // Falling energy counts as 0, so only the starts of sounds leave a mark, not their decay.
        flux[t] = std::max(0.0, value - previous);
        previous = value;
    }
    standardise(flux, false);
    return flux;
}

double band_weight(const OnsetBand& band, const BandWeights* weights,
                   const std::string& environment) {
    double w = 1.0;
    if (weights) {
        // A band that the map does not name keeps weight 1.
        if (auto it = weights->find(band.name); it != weights->end()) w = it->second;
    }
    const std::string name = band.name;
    // The environment's factor multiplies the given weight and does not replace it: 0.5 for
    // band_100_300 becomes 0.15 in wind. Environments other than wind and reverb change nothing.
    if (environment == "wind" && name == "band_100_300") w *= 0.3;
    if (environment == "reverb" && (name == "band_100_300" || name == "band_300_700")) w *= 0.8;
    return w;
}

// Subtracts the centred 100-frame running mean (frames t - 49 .. t + 50), using the first or
// last full window near the ends.
void remove_slow_trend(std::vector<double>& total) {
    const std::size_t n = total.size();
    // A sequence no longer than one window has no full window to average and is left as it is.
    if (n <= kTrendWindow) return;
    // Prefix sums give each window's total by one subtraction, whatever the window's length.
    std::vector<double> prefix(n + 1, 0.0);
    for (std::size_t i = 0; i < n; ++i) prefix[i + 1] = prefix[i] + total[i];
    const std::size_t last_start = n - kTrendWindow;
    std::vector<double> trend(n);
    for (std::size_t t = 0; t < n; ++t) {
        // With 300 frames the last full window starts at 200: frames 0 to 49 use the window from
        // 0, frame 149 the one from 100, and frame 299 would start at 250 but is held to 200.
        const std::size_t start = std::min(t < 49 ? 0 : t - 49, last_start);
        trend[t] =
            (prefix[start + kTrendWindow] - prefix[start]) / static_cast<double>(kTrendWindow);
    }
    for (std::size_t t = 0; t < n; ++t) total[t] -= trend[t];
}

}  // namespace

std::string SyncEngine::_detect_acoustic_environment(std::span<const float> signal,
                                                     int sample_rate) {
    try {
        // Under half a second is too little to judge and counts as clean. The second test protects
        // the division by n - 1 in the window below.
        if (signal.size() < static_cast<std::size_t>(sample_rate / 2) || signal.size() < 2)
            return "clean";
        // Only the first 10 seconds decide the class, which bounds the cost for long recordings.
        const std::span<const float> segment =
            signal.first(std::min(signal.size(), static_cast<std::size_t>(10) * sample_rate));
        const std::size_t n = segment.size();
        std::vector<double> windowed(n);
        for (std::size_t i = 0; i < n; ++i) {
            // A Hann window, 0 at both ends and 1 in the middle, keeps a strong low tone from
            // leaking over the spectrum and skewing the power shares.
            const double w = 0.5 - 0.5 * std::cos(2.0 * std::numbers::pi * static_cast<double>(i) /
                                                  static_cast<double>(n - 1));
            windowed[i] = segment[i] * w;
        }
        const std::vector<double> mags = dsp::rfft_magnitudes(windowed);
        // The first class that fits wins, so windy sound is not tested further. The reverb test
        // takes the unwindowed segment, because the window's own slow rise and fall would show up
        // as similarity between shifted envelopes.
        if (is_wind(mags, static_cast<double>(sample_rate) / static_cast<double>(n))) return "wind";
        if (is_reverberant(segment, sample_rate)) return "reverb";
        if (is_noisy(mags)) return "noisy";
        return "clean";
    } catch (const std::exception&) {
        return "clean";
    }
}

Signal SyncEngine::_bandpass(std::span<const float> signal, double low, double high,
                             int sample_rate, int order) {
    const double nyquist = sample_rate / 2.0;
    const auto unchanged = [&] { return Signal(signal.begin(), signal.end()); };
    // The filter design needs both edges strictly between 0 and Nyquist, in order. Anything else
    // returns a copy of the input: at 16 kHz a high edge of 8000 Hz already does.
    if (low >= nyquist || high >= nyquist || low >= high || low <= 0.0) return unchanged();
    try {
        const dsp::TransferFunction tf = dsp::butter_bandpass(order, low / nyquist, high / nyquist);
        // The padding at each end grows with the filter's length; 9 coefficients ask for 27
        // samples. Where filtfilt gives no result, the caller gets the input back at its full
        // length.
        const std::size_t padlen = 3 * tf.b.size();
        auto filtered = dsp::filtfilt(tf, signal, padlen);
        return filtered ? std::move(*filtered) : unchanged();
    } catch (const std::exception&) {
        return unchanged();
    }
}

std::array<Signal, 2> SyncEngine::_bandpass(std::span<const float> first,
                                            std::span<const float> second, double low, double high,
                                            int sample_rate, int order) {
    const double nyquist = sample_rate / 2.0;
    const auto unchanged = [](std::span<const float> s) { return Signal(s.begin(), s.end()); };
    if (low >= nyquist || high >= nyquist || low >= high || low <= 0.0)
        return {unchanged(first), unchanged(second)};
    try {
        // One filter design serves both signals, so they pass through the same response.
        const dsp::TransferFunction tf = dsp::butter_bandpass(order, low / nyquist, high / nyquist);
        const std::size_t padlen = 3 * tf.b.size();
        auto filtered = dsp::filtfilt(tf, first, second, padlen);
        // Each signal falls back on its own, so one may come back filtered and the other
        // unchanged.
        return {filtered[0] ? std::move(*filtered[0]) : unchanged(first),
                filtered[1] ? std::move(*filtered[1]) : unchanged(second)};
    } catch (const std::exception&) {
        return {unchanged(first), unchanged(second)};
    }
}

namespace {

// The onset bands that fit under Nyquist and their STFT bins.
struct OnsetBandBins {
    // Entries at the same index in the two vectors belong together. The pointers refer to the
    // constant table kOnsetBands and so stay valid.
    std::vector<const OnsetBand*> used;
    std::vector<dsp::BinRange> ranges;
};

OnsetBandBins onset_band_bins(int sample_rate, const dsp::StftLayout& layout) {
    const double nyquist = sample_rate / 2.0;
    const double bin_hz = static_cast<double>(sample_rate) / static_cast<double>(layout.segment);
    OnsetBandBins out;
    for (const OnsetBand& band : kOnsetBands) {
        // At 8 kHz Nyquist is 4000 Hz: band_3000_5500 shrinks to 3000-3950 Hz, and band_5500_7600
        // is dropped because its low edge lies above its capped high edge.
        const double high = band.capped ? std::min(band.high, nyquist - 50.0) : band.high;
        if (!(0.0 < band.low && band.low < high && high < nyquist)) continue;
        dsp::BinRange r{0, 0};
        const std::size_t bins = layout.segment / 2 + 1;
        while (r.first < bins && static_cast<double>(r.first) * bin_hz < band.low) ++r.first;
        // The range is half-open, so neighbouring bands share no bin. At 16 kHz bins are 31.25 Hz
        // apart, and 100-300 Hz gives first 4 and last 10, that is bins 4 to 9.
        r.last = r.first;
        while (r.last < bins && static_cast<double>(r.last) * bin_hz < high) ++r.last;
        out.used.push_back(&band);
        out.ranges.push_back(r);
    }
    return out;
}

// The onset sequence of a signal of n samples from its band energies (null when the short-time
// spectrum failed).
Signal onsets_from_energies(const std::vector<std::vector<float>>* energies,
                            const OnsetBandBins& bands, std::size_t n,
                            const dsp::StftLayout& layout, const BandWeights* band_weights,
                            const std::string& environment) {
    // A failed spectrum still yields one zero per hop, so later steps get a sequence of about the
    // usual length that shows no onsets.
    if (!energies) return Signal(n / layout.step, 0.0f);
    const std::size_t frames = dsp::stft_frame_count(n, layout);
    std::vector<double> total(frames, 0.0);
    for (std::size_t b = 0; b < bands.used.size(); ++b) {
        // A band that falls between two bins holds none and is skipped; b still counts it, which
        // keeps the energies matched to their bands.
        if (bands.ranges[b].last <= bands.ranges[b].first) continue;
        const std::vector<double> flux = band_flux((*energies)[b]);
        const double w = band_weight(*bands.used[b], band_weights, environment);
        for (std::size_t t = 0; t < frames; ++t) total[t] += w * flux[t];
    }
    // The trend goes first, so that the standardised result has mean 0 and deviation 1. In the
    // last step a sequence too flat to scale still loses its mean.
    remove_slow_trend(total);
    standardise(total, true);
    return Signal(total.begin(), total.end());
}

}  // namespace

namespace {

// The onset pipeline: the band energies of n samples, read by band_means(ranges, layout), reduced
// to one onset sequence. The file a source reads failing stops it (WavError); any other failure
// of the short-time spectrum gives a flat sequence.
template <class BandMeans>
Signal onset_sequence(std::size_t n, int sample_rate, const BandMeans& band_means,
                      const BandWeights* band_weights, const std::string& environment) {
    // Under a quarter of a second the result is empty, unlike the zeros given when the spectrum
    // fails.
    if (n < static_cast<std::size_t>(sample_rate / 4)) return {};
    // The step is 10 ms at any rate divisible by 100, which makes 100 onset frames a second; at 16
    // kHz it is 160 samples, under windows of 512.
    const dsp::StftLayout layout{512, static_cast<std::size_t>(sample_rate / 100)};
    const OnsetBandBins bands = onset_band_bins(sample_rate, layout);
    std::optional<std::vector<std::vector<float>>> energies;
    try {
        energies = band_means(bands.ranges, layout);
    } catch (const WavError&) {
        throw;  // the file, not the analysis, failed
    } catch (const std::exception&) {
    }
    return onsets_from_energies(energies ? &*energies : nullptr, bands, n, layout, band_weights,
                                environment);
}

}  // namespace

Signal SyncEngine::_extract_onset_features(std::span<const float> signal, int sample_rate,
                                           const BandWeights* band_weights,
                                           const std::string& environment) {
    const auto band_means = [&](const std::vector<dsp::BinRange>& ranges,
                                const dsp::StftLayout& layout) {
        // The samples are in memory here, while onset_features_of has the transform fetch them
        // from the source. Both then share onset_sequence, so the two paths reduce band energies
        // in the same way.
        return dsp::stft_band_means(signal, ranges, layout);
    };
    return onset_sequence(signal.size(), sample_rate, band_means, band_weights, environment);
}

const BandWeights& low_band_weights() {
    static const BandWeights weights = [] {
        BandWeights w;
        // The comparison becomes the weight: 1 for band_100_300 and band_300_700, 0 for the
        // others. The zeros must be stated, since a band left out of the map would count as 1.
        for (const OnsetBand& band : kOnsetBands) w[band.name] = band.high <= kLowBandsHighHz;
        return w;
    }();
    return weights;
}

Signal onset_features_of(const SignalSource& source, const BandWeights* band_weights,
                         const std::string& environment) {
    const auto band_means = [&](const std::vector<dsp::BinRange>& ranges,
                                const dsp::StftLayout& layout) {
        // The transform asks for the stretches it needs through the callback, so this function
        // never holds the whole recording itself. A WavError from a read passes through
        // onset_sequence to the caller.
        return dsp::stft_band_means(
            [&](std::size_t start, std::span<float> out) { source.read(start, out); },
            source.size(), ranges, layout);
    };
    return onset_sequence(source.size(), SyncEngine::SAMPLE_RATE, band_means, band_weights,
                          environment);
}

}  // namespace corvalo
