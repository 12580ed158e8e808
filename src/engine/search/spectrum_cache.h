#pragma once
// Spectra of one signal kept at the FFT sizes asked for, so that one transform serves many
// correlations (a recording's onsets against many clips, a probe against many slices).
//
// Threads: any thread; a cache shared by concurrent searches builds each spectrum once, under its
// own lock, and the caller blocks only while the spectrum it asked for is being transformed.
#include <cstddef>
#include <map>
#include <memory>
#include <mutex>

#include "dsp/correlate.h"
#include "engine/records.h"

namespace corvalo {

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

}  // namespace corvalo
