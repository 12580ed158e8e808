#pragma once
// The measuring stages of a pair synchronisation and the per-file analyses they share: a
// recording's onset record (built once per recording by the batch, read by many concurrent
// syncs), a clip's analysis (built once per clip), the correlation search (search/) and the
// drift measurement. Everything here is immutable once built, except the internal FFT caches,
// which are filled lazily under their own lock; any thread may use a shared record.
#include "engine/features.h"
#include "engine/preview.h"
#include "engine/search/band_limits.h"
#include "engine/search/clip_analysis.h"
#include "engine/search/coarse_search.h"
#include "engine/search/correlation_search.h"
#include "engine/search/direct_sound.h"
#include "engine/search/fine_alignment.h"
#include "engine/search/gap_bound.h"
#include "engine/search/onset_record.h"
#include "engine/search/spectrum_cache.h"

namespace corvalo {

// Result of the drift measurement.
struct DriftResult {
    double offset = 0.0;  // recording time of the clip's first sample
    double drift_rate = 0.0;
    double drift_ms_per_min = 0.0;
    double offset_end = 0.0;
};

// Measures the drift of a best match on the clip's last 15 seconds. Never throws: failures give
// no drift (offset as measured, logged at debug level). Blocks the calling thread on the
// alignment and, for a recording read from its WAV, on reading the stretch it needs.
DriftResult measure_drift(const BestMatch& match, double clip_duration);

}  // namespace corvalo
