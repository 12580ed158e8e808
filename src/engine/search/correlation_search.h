#pragma once
// The onset correlation search of one clip against one recording: the coarse pass over every
// clip signal and recording signal, then the fine alignment of the candidates, most promising
// first, and the winner by score (coarse and fine value weighted by the profile) with its chance
// level.
//
// Every candidate's score is computed, then the best is chosen in the fixed order (clip signals,
// recording signals, candidates; strictly greater wins). The order of computing is free, so the
// fine pass works through the candidates by falling coarse value, skips those that cannot beat a
// score already reached, and transforms each recording slice once for all the clip signals whose
// candidates share it.
//
// Threads: any thread, several searches at once on one shared record and clip analysis; a search
// runs on its calling thread and blocks it on the transforms and, for a recording read from its
// WAV, on reading the slices it aligns against.
#include <cstddef>
#include <functional>
#include <nlohmann/json.hpp>
#include <optional>

#include "engine/chance_level.h"
#include "engine/search/band_limits.h"
#include "engine/search/clip_analysis.h"
#include "engine/search/onset_record.h"

namespace corvalo {

// How a search may go about its work.
struct SearchOptions {
    // Work-saving paths that never change a result: the skip of pairs that can only be noise,
    // the one-pass candidate picking, probes and sums made only when needed. Tests turn them off
    // to check that the results stay bit for bit the same.
    bool shortcuts = true;
    // When set, only this many candidates, those of the largest coarse values, are fine-aligned:
    // a narrower search, for a second look whose place must stand out in its own coarse values.
    std::size_t aligned_at_most = 0;
    // Above 1, the candidates are aligned on every step-th sample (fine_alignment.h's
    // sketch_fine): the winner's place is right to a step or so and its values are estimates,
    // for a look that only needs the place.
    std::size_t sketch_step = 1;
};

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
    // largest coarse value, or by_chance for every candidate: only coarse_value is filled in (the
    // largest of the signal pairs searched; those left waiting could only have less than the
    // bound).
    bool certain_noise = false;
    // What the search reached by chance, to measure the winner against.
    ChanceLevel chance;
    // The largest chance score and clip events of any candidate's place: at least what the
    // winner of any fine pass over these candidates could have.
    ChanceLevel clearest_chance;
    // Set when polarity_reversed is the sign of the direct sound on which the probe's windows
    // agree, not only of the plain correlation's peak.
    bool polarity_of_direct_sound = false;
};

// The correlation search over every clip signal and recording signal. When certain_noise is given
// and holds for the largest coarse value of the candidates that could be aligned (no winner can
// have more), the fine pass is skipped and the result says so. certain_noise must hold for every
// value below one for which it holds; signal pairs that can only be noise then wait, and are
// searched only when the result is not noise. When by_chance is given too and holds for the chance
// level of every candidate that could be aligned (the winner's chance level is one of them,
// whatever the fine pass finds), the fine pass is skipped in the same way: the caller rejects
// such a winner anyway.
std::optional<BestMatch> onset_correlation_search(
    const ClipAnalysis& clip, const OnsetRecord& recording, const nlohmann::json* profile,
    const std::function<bool(double)>& certain_noise = {}, const SearchOptions& options = {},
    const std::function<bool(const ChanceLevel&)>& by_chance = {});

// The fine alignment of clip signal clip_signal at one place of recording signal rec_signal, as
// the search makes it for a candidate there (offset: seconds, where the clip's first sample would
// lie): the probe against the recording half a second around it, then the direct sound. Only the
// fine fields, the signals and the band are filled in. Absent when the place cannot be aligned.
// For measuring the fine alignment apart from the coarse pass.
std::optional<BestMatch> fine_match_at(const ClipAnalysis& clip, const OnsetRecord& recording,
                                       std::size_t clip_signal, std::size_t rec_signal,
                                       double offset);

}  // namespace corvalo
