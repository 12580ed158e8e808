#pragma once
// Agreement of direct-sound arrivals across independent windows of a clip: the physical evidence
// that the clip and the recording heard the same acoustic event. The same sound heard by two
// microphones gives, in every stretch of the clip, a whitened-correlation peak at the same lag up
// to a straight line (the clocks' drift); a different sound (another take of the same lines,
// another event in the room, music elsewhere) gives peaks, where it gives any, at lags scattered
// over the range searched.
//
// The clip's overlap with the recording is cut into non-overlapping 2-second windows (at most 20,
// spread over it); each is searched within ±50 ms of a placement (wide against any error of the
// fine alignment, so the windows' arrivals do not depend on it) for the two strongest
// significant peaks of its whitened correlation, with steady tonal lines left out so that a hum
// or a buzz common to both sides does not peak once a period in every window. The line (slope
// within ±300 ppm) that the arrivals of most windows lie on within one sample is the agreement.
//
// Its null: under an unrelated sound a window's peaks lie anywhere in the range, so one band of
// half-width two samples holds one of them with probability (peaks × 4 samples) / range, and
// every line of the slopes allowed lies within a sample of one of a grid of such bands. The
// chance that some line holds as many windows is at most the grid's size times the tail of the
// windows' independent trials.
//
// Pure functions; any thread (the recording is only read).
#include <cstddef>
#include <limits>

#include "engine/search/band_limits.h"
#include "engine/signal_source.h"

namespace corvalo {

struct ArrivalAgreement {
    std::size_t windows = 0;   // searched
    std::size_t arrivals = 0;  // windows with at least one significant peak
    std::size_t on_line = 0;   // windows with an arrival on the best line
    // The best line: recording time (seconds) of the clip's first sample, and its slope (the
    // drift rate, 0 when the windows on it span less than 15 s of the clip).
    double offset = 0.0;
    double drift_rate = 0.0;
    // The least-squares slope of the line's arrivals whatever their span, the clip time (seconds)
    // and recording time of the clip's first sample at their centre, and the slope's standard
    // error from their scatter about it (infinite with fewer than 5 windows on the line).
    double slope = 0.0;
    double centre_time = 0.0;
    double centre_offset = 0.0;
    double slope_error = std::numeric_limits<double>::infinity();
    // How far the offset lies after the line's own (0 when it is the line's): the placement
    // searched around, when it is later by at most the range and a window's arrival holds it (the
    // line then is a reflection's, the placement the direct sound).
    double direct_lead = 0.0;
    bool polarity_reversed = false;  // the sign of most of the line's arrivals
    // The probability that the arrivals of an unrelated sound put at least on_line windows on
    // one line; 1 when no two windows agree.
    double chance = 1.0;
};

// The agreement of the clip's windows around the placement `offset` (recording time of the
// clip's first sample, constant over the clip), both sides band-passed with `limits` and
// whitened from 1 kHz up.
ArrivalAgreement arrival_agreement(const Signal& clip, const SignalSource& recording, double offset,
                                   const BandLimits& limits);

// Whether an agreement decides a match, `tries` being every pair searched so for the clip: at
// most 1e-6 chance over them all that an unrelated sound agrees as well (the false pairs measured
// stay above 0.6, the true far cameras below 2e-7), on at least 4 windows.
bool arrivals_accept(const ArrivalAgreement& agreement, int tries);

// Whether any placement of a clip of `clip_samples` in a recording of `recording_samples` could
// give an agreement that arrivals_accept takes: false when even every window of the clip on one
// line, each with a single arrival, would stand too near chance (a clip too short for enough
// windows). Sample counts at the search's rate; a larger count only makes the answer true more
// often.
bool arrivals_could_accept(double clip_samples, double recording_samples, int tries);

}  // namespace corvalo
