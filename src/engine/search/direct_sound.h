#pragma once
// The direct sound of a match: a far camera hears the room's reflections after the direct sound,
// and the plain correlation of the fine alignment may peak on a reflection as strong as it (the
// offset then lies early by the reflection's extra delay) or on the smear of the reverberation.
// A whitened cross-correlation of a stretch of the clip against the recording around the found
// offset shows each arrival as its own peak: the cross-spectrum over the band the sync trusts,
// averaged over quarter-second frames and divided by the frames' own spectra (a smoothed
// coherence transform), so that noise that the two do not share weighs little and the sound's
// colour not at all. The direct sound is the arrival with the least delay among the significant
// peaks, and its sign alone is the polarity.
//
// Threads: pure functions of their inputs; any thread. They block the calling thread on the
// transforms and, for a recording read from its WAV, on reading the stretch they compare.
#include <cstddef>
#include <optional>
#include <vector>

#include "engine/search/band_limits.h"
#include "engine/signal_source.h"

namespace corvalo {

// The band's cross-correlation c[l] = sum_t x[t] y[t + l] for l = 0 .. y.size() - x.size(),
// plain and whitened: the cross-spectrum summed over frames of x (each against the stretch of y
// it can reach), divided in every bin inside the band by the root of the two sums of power.
// without_tones: the bins of steady tonal lines in either side (hum, a buzz and their harmonics)
// are left out too, since a tone common to both sides peaks once a period at every lag.
struct BandCorrelations {
    std::vector<double> plain;
    std::vector<double> whitened;
};
BandCorrelations band_correlations(const Signal& x, const Signal& y, const BandLimits& band,
                                   bool without_tones = false);

// The lags of the whitened correlation's significant peaks, in rising order: each the largest
// within 4 samples (the band edges' side lobes), at least 0.3 of the strongest whitened value and
// 8 times its median, and at least 0.3 of the strongest plain value (whitening a sound and its
// echo leaves ghosts of the echo on both sides of each arrival, which the plain correlation does
// not have). The first and the last lag are never peaks.
std::vector<std::size_t> significant_peaks(const BandCorrelations& c);

struct DirectSound {
    double offset;  // seconds, recording time of the clip's first sample
    bool polarity_reversed;
};

// The earliest significant arrival of clip [start, start + length) in the recording, searched
// over the offsets from offset - before to offset + after seconds (offset: recording time of
// the clip's first sample); both sides band-passed with `limits`, the whitened correlation made
// over `whitened_band`. Absent when nothing there stands out of the transform's noise or the
// recording does not cover the stretch.
std::optional<DirectSound> direct_arrival(const Signal& clip, const SignalSource& recording,
                                          std::size_t start, std::size_t length, double offset,
                                          double before, double after, const BandLimits& limits,
                                          const BandLimits& whitened_band);

// The direct sound of a match found at `offset` with the probe clip [probe_start, probe_start +
// probe_length): the arrival on which most of the probe's 3-second windows agree, with its
// polarity. Its offset is the found one unless the direct sound leads it by more than a
// millisecond (the found peak's own spread). Absent when the windows agree on nothing, or the
// recording does not cover the stretch.
std::optional<DirectSound> direct_sound_of(const Signal& clip, const SignalSource& recording,
                                           std::size_t probe_start, std::size_t probe_length,
                                           double offset, const BandLimits& limits);

}  // namespace corvalo
