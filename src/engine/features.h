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

}  // namespace corvalo
