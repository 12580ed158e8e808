#pragma once
// The chance level of a correlation search: whether the winning candidate stands clear of what
// the same search reaches by chance.
//
// A search tries every lag of every signal pair, so its best coarse value grows with the number
// of tries even where the clip's sound is not in the recording at all: a 4-second clip reaches
// 0.3-0.4 somewhere in a two-hour recording. A pair's own coarse values show what chance gives
// there: their mean and spread sigma over all lags (the candidate's neighbourhood left out); the
// largest of N such values lies near mean + sigma * sqrt(2 ln N). The chance score of a
// candidate is its height above the mean in units of that expected chance maximum:
//
//     score = (coarse - mean) / sigma / sqrt(2 ln N),   N = lags searched over all signal pairs
//
// About 1 is what chance alone reaches; a clip that is in the recording stands far above it.
// The winner's score is the best among the signal pairs that have a candidate at its place: a
// pair of timecode channels repeats itself every frame and stands clear of nothing, while the
// speech channels of the same two files do.
//
// A clip whose onsets hold only a few events (one clap) fits any recording that has a transient
// somewhere, and its chance values are anything but normal; it is never taken as a match.
//
// Pure functions and plain values: any thread.
#include <cstddef>
#include <nlohmann/json.hpp>
#include <span>

namespace corvalo {

// Running sums of coarse values.
struct CoarseSums {
    double sum = 0.0;
    double sum_sq = 0.0;
    std::size_t count = 0;

    CoarseSums& operator+=(const CoarseSums& other);
    CoarseSums& operator-=(const CoarseSums& other);
};

// Sums of values[lo, hi) clipped to the lags that the search may pick from (the `edge` values
// at each end are excluded, as the search excludes them; edge 0 keeps all).
CoarseSums coarse_sums(std::span<const double> values, std::size_t lo, std::size_t hi,
                       std::size_t edge);

// The chance score of a coarse value against its pair's values and the number of lags tried;
// 0 when there is nothing to measure against (fewer than two lags, flat values).
double chance_score(double coarse_value, const CoarseSums& pair, std::size_t tries);

// How many onset frames carry a sequence's energy: (sum v^2)^2 / sum v^4, the participation
// ratio. One clap in room tone gives about 2; every syllable of speech adds about one.
double onset_events(std::span<const float> onsets);

// What the search found about the winner's standing.
struct ChanceLevel {
    double score = 0.0;        // the best chance score at the winner's place
    double clip_events = 0.0;  // onset_events of the winning clip signal
};

// Whether the winner stands clear of chance: a score of at least the profile's
// rejection_thresholds entry min_chance_score and clip events of at least its min_clip_events
// (defaults in chance_level.cpp). A threshold of 0 or less turns its part off.
bool stands_clear_of_chance(const ChanceLevel& chance, const nlohmann::json* profile);

}  // namespace corvalo
