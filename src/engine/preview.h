#pragma once
// The waveform previews the window draws: DISPLAY_POINTS peaks of a mono mix, scaled by its
// largest sample to 0..1. Stateless; any thread; the source form blocks on reading the source.
#include <vector>

#include "engine/signal_source.h"

namespace corvalo {

std::vector<float> preview_of(const Signal& mono);
// The same, read in one pass over blocks.
std::vector<float> preview_of(const SignalSource& mono);

}  // namespace corvalo
