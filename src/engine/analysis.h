#pragma once
// The measuring stages of a pair synchronisation and the per-file analyses they share:
// a recording's onset record (built once per recording by the batch, read by many concurrent
// syncs), a clip's analysis (built once per clip), the correlation search and the drift
// measurement. Everything here is immutable once built, except the internal FFT caches, which
// are filled lazily under their own lock; any thread may use a shared record.
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "dsp/correlate.h"
#include "engine/records.h"
#include "engine/sync_engine.h"

namespace corvalo {

// Spectra of one signal at the FFT sizes asked for so far, so that many kernels (clips) reuse
// one transform. Thread-safe.
class SpectrumCache {
public:
    explicit SpectrumCache(SignalPtr signal) : signal_(std::move(signal)) {}
    const Signal& signal() const { return *signal_; }
    // The spectrum at fft_size (at least signal size + kernel size - 1), built on first use.
    std::shared_ptr<const dsp::SignalSpectrum> at(std::size_t fft_size) const;

private:
    SignalPtr signal_;
    mutable std::mutex mutex_;
    mutable std::map<std::size_t, std::shared_ptr<const dsp::SignalSpectrum>> spectra_;
};

// A recording's channel signals and, in the same order, their onset sequences.
struct OnsetRecord {
    std::vector<SignalPtr> signals;
    std::vector<SignalPtr> onsets;
    // One cache per onset sequence (built with the record).
    std::vector<std::shared_ptr<const SpectrumCache>> onset_spectra;
    // Prefix sums of the squared onset values, per onset sequence, in double precision.
    std::vector<std::shared_ptr<const std::vector<double>>> onset_energy_sums;

    bool empty() const { return signals.empty(); }
};

// Builds a record: onset sequences with the given weights and environment class.
std::shared_ptr<const OnsetRecord> make_onset_record(std::vector<SignalPtr> signals,
                                                     const BandWeights* weights,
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
    Signal filtered;         // band-passed and standardised
    std::shared_ptr<const SpectrumCache> spectrum;  // of filtered
};

// One clip signal with everything the search needs of it.
struct ClipSignal {
    SignalPtr signal;
    SignalPtr onsets;
    std::shared_ptr<const ProbeWindow> probe;  // absent when onsets is empty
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
    double offset = 0.0;       // seconds, recording time of the clip's first sample
    double fine_peak = 0.0;    // signed
    double fine_value = 0.0;   // |fine_peak| / probe length
    double coarse_value = 0.0;
    bool polarity_reversed = false;
    SignalPtr clip_signal;
    SignalPtr recording_signal;
    BandLimits limits;
    // Clip time (seconds) of the middle of the probe used: where this offset was measured.
    double measured_at = 0.0;
};

std::optional<BestMatch> onset_correlation_search(const ClipAnalysis& clip, const OnsetRecord& recording,
                                                  const nlohmann::json* profile);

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

// Index of the largest |value| (the first on ties).
std::size_t argmax_abs(std::span<const double> values);
// Sub-sample position of a peak by a parabola through |f| at i - 1, i, i + 1 (0 at either end).
double parabolic_step(std::span<const double> values, std::size_t peak);

}  // namespace corvalo
