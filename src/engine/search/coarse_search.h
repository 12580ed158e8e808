#pragma once
// The coarse search: the onset sequence of a clip signal correlated with a recording signal's at
// every lag (one FFT correlation), each lag's value normalised by the energy of the two sequences
// where they overlap, and up to 15 separated candidates picked from those values, each with the
// chance level of its pair.
//
// Threads: any thread, several at once on one record; a search blocks its thread on the
// transforms (the record's and clip's spectrum caches may make another thread wait while they
// build a spectrum both need).
#include <cstddef>
#include <cstdint>
#include <vector>

#include "engine/chance_level.h"
#include "engine/search/clip_analysis.h"
#include "engine/search/onset_record.h"

namespace corvalo {

// The largest coarse value of a clip signal's onsets against recording signal j (0 when no lag
// reaches a candidate).
double coarse_top(const ClipSignal& clip, const OnsetRecord& recording, std::size_t j);

namespace search {

// Lower than any coarse value or score: where none has been seen yet.
inline constexpr double kBelowAnyValue = -1000000000.0;

// The recording's onset frames [lo, hi) under a clip at one lag.
struct FrameSpan {
    std::size_t lo;
    std::size_t hi;
    bool empty() const { return hi <= lo; }
};

// The lags of the coarse correlation of a clip's nv onset frames against a recording's na: value
// k is at lag k - (nv - 1), the recording frame under the clip's first frame. The values near
// either end (at most a fifth of the clip, 10 to 100 frames) rest on too little overlap and are
// never picked.
struct CoarseLags {
    CoarseLags(std::size_t clip_frames, std::size_t recording_frames, std::size_t values);
    std::size_t nv;
    std::size_t na;
    std::size_t count;  // values: na + nv - 1, or 0 when either sequence is empty
    std::size_t first;  // the values that may be picked: [first, last)
    std::size_t last;

    std::int64_t lag(std::size_t k) const {
        return static_cast<std::int64_t>(k) - static_cast<std::int64_t>(nv - 1);
    }
    std::size_t index(std::int64_t lag) const {
        return static_cast<std::size_t>(lag + static_cast<std::int64_t>(nv - 1));
    }
    FrameSpan under(std::size_t k) const;
};

// The divisor a coarse value takes from a sum of squares: as single precision holds it, floored
// so that a silent stretch gives a finite value.
double energy_divisor(double sum_of_squares);

struct Candidate {
    std::int64_t lag;  // onset frames
    double value;
    // The pair's coarse values without the ones near this candidate: its chance level.
    CoarseSums chance;
};

// The candidates of one signal pair and the values they were picked from.
struct PairCandidates {
    std::vector<Candidate> candidates;
    CoarseSums values;                // of every lag that may be picked
    double largest = kBelowAnyValue;  // the largest of those values
};

// The candidates of clip signal `clip` against recording signal j: up to 15 picks, each the
// largest value left (the lowest lag on ties) above 0.01, the 30 lags on either side of a pick
// blanked for later picks. shortcuts: pick them in one pass instead of 15 scans (the same picks).
PairCandidates coarse_candidates(const ClipSignal& clip, const OnsetRecord& recording,
                                 std::size_t j, bool shortcuts);

}  // namespace search
}  // namespace corvalo
