#pragma once
// The drift-tolerant second search, for long clips that the normal search leaves unmatched
// because the camera's clock runs far off the recorder's.
//
// At 150 ppm a 10-minute clip's end lies 90 ms (9 onset frames) off its start against the
// recording, so the coarse correlation over the whole clip smears, and the 15-second probe
// smears by 2.25 ms, so the fine peak drops too. The second search first finds the time scale
// (recording seconds per clip second) at which the clip's onsets fit the recording best, on a
// grid fine enough that the remaining smear over the whole clip stays under half an onset frame;
// then the clip's sound, played at that scale, goes through the normal search, drift
// measurement and verdict.
//
// Pure functions on shared, immutable inputs: any thread.
#include <cstddef>
#include <nlohmann/json.hpp>

#include "engine/analysis.h"

namespace corvalo {

// Whether a clip of this length gets the second search: at least 60 s, and the profile's
// drift_search entry max_ppm (default 300) above 0.
bool drift_search_applies(double clip_seconds, const nlohmann::json* profile);
// The widest clock difference searched, in parts per million either way.
double drift_search_max_ppm(const nlohmann::json* profile);

// The time scale in [1 - max_ppm, 1 + max_ppm] (ppm) at which the clip signal's onsets reach the
// largest coarse value against any of the recording's signals; the smallest scale on ties.
double best_time_scale(const ClipSignal& clip, const OnsetRecord& recording, double max_ppm);

// The block played at `scale`: sample u of each channel is the clip's sound at clip sample
// u / scale (cubic interpolation); floor((frames - 1) * scale) + 1 frames.
SampleBlock rescaled(const SampleBlock& block, double scale);

}  // namespace corvalo
