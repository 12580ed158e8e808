#pragma once
// The measuring stages of a pair synchronisation and the per-file analyses they share:
// a recording's onset record (built once per recording by the batch, read by many concurrent
// syncs), a clip's analysis (built once per clip), the correlation search and the drift
// measurement. Everything here is immutable once built, except the internal FFT caches, which
// are filled lazily under their own lock; any thread may use a shared record.
#include <cmath>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "dsp/correlate.h"
#include "engine/chance_level.h"
#include "engine/records.h"
#include "engine/signal_source.h"
#include "engine/stage_clock.h"
#include "engine/sync_engine.h"

namespace corvalo {

// Spectra of one signal at the FFT sizes asked for so far, so that one transform serves many
// correlations (a recording's onsets against many clips, a probe against many slices).
// Thread-safe.
class SpectrumCache {
  public:
    // latest_only: keep just the size asked for last (a clip's onsets, transformed at the size of
    // each recording in turn: an hours-long recording's size is not kept for the short ones after
    // it).
    explicit SpectrumCache(SignalPtr signal, bool latest_only = false)
        : signal_(std::move(signal)), latest_only_(latest_only) {}
    const Signal& signal() const { return *signal_; }
    // The spectrum at fft_size (at least signal size + other size - 1), built on first use.
    std::shared_ptr<const dsp::FloatSpectrum> at(std::size_t fft_size) const;

  private:
    SignalPtr signal_;
    bool latest_only_;
    mutable std::mutex mutex_;
    mutable std::map<std::size_t, std::shared_ptr<const dsp::FloatSpectrum>> spectra_;
};

// Power-of-two transform sizes: the fastest, and few distinct ones, so cached spectra are shared.
std::size_t power_of_two_at_least(std::size_t n);

// A recording's channel signals and, in the same order, their onset sequences. The signals are
// sources: in memory, or read from the recording's WAV when a stretch is needed.
struct OnsetRecord {
    std::vector<SourcePtr> signals;
    std::vector<SignalPtr> onsets;
    // One cache per onset sequence (built with the record).
    std::vector<std::shared_ptr<const SpectrumCache>> onset_spectra;
    // The running sum of the squared onset values (double precision, in order) at every
    // kEnergyMarkFrames-th frame, per onset sequence: the sum up to any frame is rebuilt from the
    // mark before it with the same additions, so no sum per frame is held.
    static constexpr std::size_t kEnergyMarkFrames = 4096;
    std::vector<std::shared_ptr<const std::vector<double>>> onset_energy_marks;
    // True for a signal identical to an earlier one (a dual-mono file): it can only repeat the
    // earlier signal's scores, which never win a strict comparison, so the search skips it.
    std::vector<bool> repeats_earlier;

    bool empty() const { return signals.empty(); }
};

// Builds a record: onset sequences with the given weights and environment class, computed on up
// to `workers` threads (the results do not depend on it).
std::shared_ptr<const OnsetRecord> make_onset_record(std::vector<SignalPtr> signals,
                                                     const BandWeights* weights,
                                                     const std::string& environment,
                                                     int workers = 1);
// The same for signals read in stretches (a recording's WAV), in passes over blocks; the same
// onset sequences. Throws WavError when the file cannot be read.
// clock, when given, times the work as the batch's recording analysis.
std::shared_ptr<const OnsetRecord> make_onset_record(std::vector<SourcePtr> signals,
                                                     const BandWeights* weights,
                                                     const std::string& environment,
                                                     int workers = 1, StageClock* clock = nullptr);

// The record of a WAV file's channel signals (wav_channel_signals), the same as make_onset_record
// of them; the mix's onset sequence is made while the passes that find the live channels run.
// Throws WavError.
std::shared_ptr<const OnsetRecord> make_wav_onset_record(const QString& wav,
                                                         const BandWeights* weights,
                                                         const std::string& environment,
                                                         int workers = 1,
                                                         StageClock* clock = nullptr);

// The onset sequence of a signal read in stretches: _extract_onset_features of the whole signal
// at SAMPLE_RATE, bit for bit, holding only some seconds of samples at a time.
Signal onset_features_of(const SignalSource& source, const BandWeights* band_weights,
                         const std::string& environment);

// Band-pass limits of the fine alignment and the drift measurement.
struct BandLimits {
    double low = 200.0;
    double high = 5000.0;
};
BandLimits band_limits(const std::string& environment, const nlohmann::json* profile);

// The loudest window of a clip signal and its filtered form.
struct ProbeWindow {
    std::size_t start = 0;   // clip sample of the window's first sample
    std::size_t length = 0;  // P
    // The window band-passed and standardised, with its spectra.
    std::shared_ptr<const SpectrumCache> spectrum;
};

// One clip signal with everything the search needs of it.
struct ClipSignal {
    SignalPtr signal;
    SignalPtr onsets;
    std::shared_ptr<const SpectrumCache> onset_spectrum;
    std::shared_ptr<const ProbeWindow> probe;  // absent when onsets is empty
    bool repeats_earlier = false;              // identical to an earlier clip signal
};

// Everything of a clip that does not depend on the recording.
struct ClipAnalysis {
    std::string environment;
    BandLimits limits;
    std::vector<ClipSignal> signals;
};

std::shared_ptr<const ClipAnalysis> make_clip_analysis(const SampleBlock& block,
                                                       const SignalPtr& mono,
                                                       const nlohmann::json* profile);

// Winner of the correlation search.
struct BestMatch {
    double offset = 0.0;      // seconds, recording time of the clip's first sample
    double fine_peak = 0.0;   // signed
    double fine_value = 0.0;  // |fine_peak| / probe length
    double coarse_value = 0.0;
    bool polarity_reversed = false;
    SignalPtr clip_signal;
    SourcePtr recording_signal;
    BandLimits limits;
    // Clip time (seconds) of the middle of the probe used: where this offset was measured.
    double measured_at = 0.0;
    // Set when the search stopped after the coarse pass because certain_noise held for the
    // largest coarse value: only coarse_value is filled in (the largest of the signal pairs
    // searched; those left waiting could only have less than the bound).
    bool certain_noise = false;
    // What the search reached by chance, to measure the winner against.
    ChanceLevel chance;
};

// The largest coarse value of a clip signal's onsets against recording signal j (0 when no lag
// reaches a candidate).
double coarse_top(const ClipSignal& clip, const OnsetRecord& recording, std::size_t j);

// How far above its values against recording signal a the coarse values of any clip signal of nv
// onset frames can lie against recording signal b, at any lag that may be picked: a bound that
// holds for the values as computed (rounding included). Infinity when it cannot be given.
double coarse_gap_bound(const OnsetRecord& recording, std::size_t a, std::size_t b, std::size_t nv);

// The correlation search over every clip signal and recording signal. When certain_noise is given
// and holds for the largest coarse value of the candidates that could be aligned (no winner can
// have more), the fine pass is skipped and the result says so. certain_noise must hold for every
// value below one for which it holds; signal pairs that can only be noise then wait, and are
// searched only when the result is not noise.
std::optional<BestMatch> onset_correlation_search(
    const ClipAnalysis& clip, const OnsetRecord& recording, const nlohmann::json* profile,
    const std::function<bool(double)>& certain_noise = {});

// Result of the drift measurement.
struct DriftResult {
    double offset = 0.0;  // recording time of the clip's first sample
    double drift_rate = 0.0;
    double drift_ms_per_min = 0.0;
    double offset_end = 0.0;
};

// Measures the drift of a best match on the clip's last 15 seconds. Never throws: failures give
// no drift (offset as measured, logged at debug level).
DriftResult measure_drift(const BestMatch& match, double clip_duration);

// A stretch band-passed with the limits and standardised (mean 0, deviation 1) unless flat: the
// form in which the fine alignment and the drift measurement compare sound.
Signal band_standardised(std::span<const float> x, const BandLimits& limits);

// The DISPLAY_POINTS-point peak preview of a mono mix, scaled by its largest sample to 0..1.
std::vector<float> preview_of(const Signal& mono);
// The same, read in one pass over blocks.
std::vector<float> preview_of(const SignalSource& mono);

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

// Work-saving paths that never change a result: the skip of pairs that can only be noise, the
// one-pass candidate picking, probes and sums made only when needed. On by default; tests switch
// them off to check that the results stay bit for bit the same. Any thread.
bool shortcuts_enabled();
void set_shortcuts_enabled(bool enabled);

// True when two signals hold the same samples.
bool same_samples(const Signal& a, const Signal& b);

}  // namespace corvalo
