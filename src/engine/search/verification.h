#pragma once
// Verification of a match: whether the clip's sound really lies in the recording at the place the
// correlation search found, judged by a measure the search did not optimise, against what the same
// measure gives for this very pair where the sound cannot match.
//
// The measure: the overlap is cut into half-second blocks (at most 64, spread over it); in each,
// the fine amplitude envelopes of both sides (band-passed, 1 ms frames, with their slower course
// removed) are correlated, and the score is the mean of those correlations. A block where either
// side has no structure (digital silence, a steady tone) gives 0, so the recording must contribute
// under the whole overlap, not the clip alone; one abrupt stop or one entry of music moves the
// score by at most 1 / blocks.
//
// The null: the same score with the clip's blocks paired with other blocks of the same recording
// stretch (cyclic shifts, each also 0.25 s earlier and later) and with the time-reversed blocks.
// These decoys keep both sides' material, loudness course and length, and place no block where
// it belongs. The match is confirmed when its score stands `needed` standard deviations above the
// decoys' mean, `needed` being what the largest of all the placements the search could have
// chosen among reaches by chance with probability 1e-4 (Gaussian tail: the score is a mean of
// independent blocks). A pair whose material makes every placement look alike (a tone, a loop,
// silence) has a wide null and cannot pass. Where the decoys that widen it are repeats of the
// matched sound (an exact cut of music that repeats), the match is taken only when it beats the
// strongest of them block by block at that same threshold, and is called ambiguous when one of
// them, a real place in the recording, is as good within the measure's noise.
//
// Pure functions; any thread (the recording is only read).
#include <cstddef>
#include <span>

#include "engine/signal_source.h"

namespace corvalo {

// Where the clip lies in the recording: the recording time (seconds) of clip time t is
// offset + t * (1 + drift_rate).
struct Placement {
    double offset = 0.0;
    double drift_rate = 0.0;
};

struct Verification {
    double score = 0.0;      // mean block envelope correlation at the placement
    double null_mean = 0.0;  // of the decoys
    double null_sd = 0.0;
    double z = 0.0;       // (score - null_mean) / null_sd; 0 without a null
    double needed = 0.0;  // the z that confirms
    std::size_t blocks = 0;
    std::size_t structured = 0;  // blocks with structure on both sides at the placement
    std::size_t decoys = 0;
    // Against the strongest decoys, for a match that stands out: the smallest paired t of the
    // match's block correlations over theirs (0 when not judged).
    double rival_t = 0.0;
    // Confirmed over decoys that repeat the matched sound (a recording that resembles itself).
    bool over_repeats = false;
    // A forward decoy, a real place, is as good as the match: the clip is there or at
    // rival_offset (recording seconds of its first sample), and neither is taken.
    bool ambiguous = false;
    double rival_offset = 0.0;
    bool confirmed = false;
};

// placements: how many placements the search chose among (sample lags over all signal pairs).
// band_low, band_high: the band (Hz) in which the sound is compared.
Verification verify_placement(std::span<const float> clip, const SignalSource& recording,
                              const Placement& at, double band_low, double band_high,
                              double placements);

// The polarity of a confirmed match from the band-passed waveforms over the overlap: reversed only
// when the inverted peak within 1 ms of the placement is itself significant against the same kind
// of decoys (their largest |correlation| over the same lags, so at the significance of choosing
// among those lags and both signs) and clearly above the upright peak.
struct Polarity {
    double upright = 0.0;   // largest mean waveform correlation within 1 ms of the placement
    double inverted = 0.0;  // largest negated one
    double null_mean = 0.0;
    double null_sd = 0.0;  // of the decoys' largest |correlation| over the same lags
    bool reversed = false;
};
Polarity judge_polarity(std::span<const float> clip, const SignalSource& recording,
                        const Placement& at, double band_low, double band_high);

// The z a match must reach when the search chose among `placements` placements.
double needed_significance(double placements);

}  // namespace corvalo
