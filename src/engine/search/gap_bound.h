#pragma once
// The gap bound: how far the coarse values of a clip against one recording signal can lie above
// its values against another, whatever the clip, computed from the two recording signals alone.
// It lets a search skip a signal pair that can only be noise when the pair it is compared with is
// certain noise.
//
// Threads: a pure function of an immutable record; any thread. Blocks only on its own arithmetic
// (one pass over the two onset sequences).
#include <cstddef>

#include "engine/search/onset_record.h"

namespace corvalo {

// How far above its values against recording signal a the coarse values of any clip signal of nv
// onset frames can lie against recording signal b, at any lag that may be picked: a bound that
// holds for the values as computed (rounding included). Infinity when it cannot be given.
double coarse_gap_bound(const OnsetRecord& recording, std::size_t a, std::size_t b, std::size_t nv);

}  // namespace corvalo
