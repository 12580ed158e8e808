#pragma once
// Signal features beyond SyncEngine's own static ones: the onset sequence of a signal read in
// stretches. Stateless; any thread; blocks only on reading the source.
#include <string>

#include "engine/signal_source.h"
#include "engine/sync_engine.h"

namespace corvalo {

// The onset sequence of a signal read in stretches: _extract_onset_features of the whole signal
// at SAMPLE_RATE, bit for bit, holding only some seconds of samples at a time. Throws WavError
// when the source cannot be read.
Signal onset_features_of(const SignalSource& source, const BandWeights* band_weights,
                         const std::string& environment);

// The weights of the onset bands below 700 Hz alone. A noise at the camera that the recorder does
// not hear, broadband and without low tones (applause, babble through a high-pass), fills the
// upper bands' onsets with its own, while the sound's own onsets may still hold below it.
const BandWeights& low_band_weights();

}  // namespace corvalo
