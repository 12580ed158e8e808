#pragma once
// Everything of a clip that the search needs and that does not depend on the recording: per
// channel signal its onset sequence (with a spectrum cache) and its loudest window, band-passed,
// to probe the recording with. Built once per clip.
//
// Threads: building blocks the calling thread on the analysis (no I/O). A built analysis is
// immutable except for its spectrum caches, which fill under their own lock: concurrent searches
// of one clip against several recordings may share it.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "engine/records.h"
#include "engine/search/band_limits.h"
#include "engine/search/spectrum_cache.h"

namespace corvalo {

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

struct ClipAnalysis {
    std::string environment;
    BandLimits limits;
    std::vector<ClipSignal> signals;
};

std::shared_ptr<const ClipAnalysis> make_clip_analysis(const SampleBlock& block,
                                                       const SignalPtr& mono,
                                                       const nlohmann::json* profile);

// The analysis with its first signal (the mono mix) only.
std::shared_ptr<const ClipAnalysis> mixes_only(const ClipAnalysis& clip);

// The analysis of the mono mix with the onsets of low_band_weights and no environment class (as
// low_band_record makes a recording's); its band and probe stay the clip's.
std::shared_ptr<const ClipAnalysis> low_band_analysis(const ClipAnalysis& clip);

// Start of the loudest window of `length` samples among starts first, first + 1 s, ... with
// start + length <= end (the earliest on ties). prefix holds prefix sums of squares.
std::int64_t loudest_start(const std::vector<double>& prefix, std::int64_t first, std::int64_t end,
                           std::int64_t length);

}  // namespace corvalo
