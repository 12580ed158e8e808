#pragma once
// The direct sound of a match: a far camera hears the room's reflections after the direct sound,
// and the plain correlation of the fine alignment may peak on a reflection as strong as it (the
// offset then lies early by the reflection's extra delay) or on the smear of the reverberation.
// A whitened cross-correlation (GCC-PHAT over the band the sync trusts) of the same probe against
// the recording around the found offset shows each arrival as its own peak; the direct sound is
// the one with the least delay among the significant peaks, and its sign alone is the polarity.
//
// Threads: a pure function of its inputs; any thread. Blocks the calling thread on the transforms
// and, for a recording read from its WAV, on reading the stretch around the offset.
#include <cstddef>
#include <optional>

#include "engine/search/band_limits.h"
#include "engine/signal_source.h"

namespace corvalo {

struct DirectSound {
    double offset;  // seconds, recording time of the clip's first sample
    bool polarity_reversed;
};

// The direct sound's offset when the whitened correlation of clip [probe_start, probe_start +
// probe_length) against the recording shows a significant arrival with less delay than the one
// at `offset` (by more than a millisecond); absent when the arrival at `offset` is the
// earliest, or when the recording does not cover the stretch.
std::optional<DirectSound> earlier_direct_sound(const Signal& clip, const SignalSource& recording,
                                                std::size_t probe_start, std::size_t probe_length,
                                                double offset, const BandLimits& limits);

}  // namespace corvalo
