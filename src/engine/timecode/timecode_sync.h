#pragma once
// Placing a clip in a recording by timecode, and the sound's check of that placement. Pure
// functions on values; any thread, several at once.
#include <QString>
#include <optional>
#include <vector>

#include "engine/records.h"
#include "engine/timecode/timecode.h"

namespace corvalo {

struct ClipAnalysis;
class SignalSource;

// An LTC result as a source timecode: the time of day at the signal's first sample (the frame's
// time less the samples before it), its label and rate, source "ltc".
SourceTimecode source_timecode_of_ltc(const LtcResult& ltc, int sample_rate);

// The timecode a file is placed by: the LTC in its sound when there is one (what the sound
// itself says), else its container's.
std::optional<SourceTimecode> placing_timecode(const std::optional<LtcResult>& ltc,
                                               const std::optional<SourceTimecode>& embedded,
                                               int sample_rate);

// The recording time of the clip's first sample from the two times of day, across midnight
// (the nearer of the two ways round).
double timecode_offset(const SourceTimecode& clip, const SourceTimecode& recording);

// True when the clip's span lies inside the recording, one frame of the clip's rate allowed at
// either end (a timecode marks a frame, not a sample).
bool span_inside(double offset, double clip_duration, double recording_duration,
                 const SourceTimecode& clip);

// "ltc" when both timecodes came from LTC, else "timecode".
QString timecode_method(const SourceTimecode& clip, const SourceTimecode& recording);

// The sound's answer near a timecode offset: the clip's probe window (its loudest stretch,
// band-passed) correlated with the recording's mono mix within `window_seconds` either side.
struct SoundCheck {
    double offset = 0.0;    // seconds, to a fraction of a sample
    double value = 0.0;     // |peak| / probe length (the fine value of the search)
    double psr = 0.0;       // the peak against the largest value more than 2 ms away from it
    bool inverted = false;  // the peak is negative
    bool confirms = false;  // strong and unambiguous enough to stand for the sound's answer
};
std::optional<SoundCheck> check_by_sound(const ClipAnalysis& clip, const SignalSource& recording,
                                         double offset, double window_seconds);

// The frames the sound is searched within either side of a timecode offset.
constexpr int kSoundCheckFrames = 10;

// The decision between a timecode placement and the sound's check of it. The sound's answer is
// taken when it confirms: refined to the sample when it agrees within a frame, and in place of
// the timecode (reported) when it disagrees by more; otherwise the timecode stands.
SyncResult decide_timecode_sync(const SourceTimecode& clip, const SourceTimecode& recording,
                                double offset, const std::optional<SoundCheck>& sound,
                                bool clip_has_sound);

// A clip without sound placed by timecode alone: the first recording (in list order) whose span
// holds it. recordings[i] is the placing timecode and duration of recording i.
struct TimecodeOnlyMatch {
    SyncResult result;
    std::size_t recording = 0;
};
std::optional<TimecodeOnlyMatch> place_by_timecode_alone(
    const SourceTimecode& clip, double clip_duration,
    const std::vector<std::pair<std::optional<SourceTimecode>, double>>& recordings);

}  // namespace corvalo
