#pragma once
// Placing a clip in a recording by timecode, and the sound's check of that placement. Pure
// functions on values; any thread, several at once.
#include <QString>
#include <optional>
#include <vector>

#include "engine/records.h"
#include "engine/signal_source.h"
#include "engine/timecode/timecode.h"

namespace corvalo {

struct ClipAnalysis;
struct OnsetRecord;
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
// band-passed; of its first signal) correlated with `recording` within `window_seconds` either
// side.
struct SoundCheck {
    double offset = 0.0;    // seconds, to a fraction of a sample
    double value = 0.0;     // |peak| / probe length (the fine value of the search)
    double psr = 0.0;       // the peak against the largest value more than 2 ms away from it
    bool inverted = false;  // the peak is negative
    bool confirms = false;  // strong and unambiguous enough to stand for the sound's answer
};
std::optional<SoundCheck> check_by_sound(const ClipAnalysis& clip, const SignalSource& recording,
                                         double offset, double window_seconds);

// For a pair placed by LTC on both sides, the signals that carry live sound: a signal whose sound
// decodes as LTC would match the other side's LTC by construction, so it is left out, and so is
// the mix of several channels when one of them is. A recording's signals are tested near
// `near_seconds`. No signals when a side's only sound is its LTC.
std::shared_ptr<const ClipAnalysis> without_ltc(const ClipAnalysis& clip);
std::shared_ptr<const OnsetRecord> without_ltc(const OnsetRecord& recording, double near_seconds);

// The frames the sound is searched within either side of a timecode offset.
constexpr int kSoundCheckFrames = 10;

// The sound's answer to a timecode placement: from the check near it, or from the full acoustic
// search when the check did not confirm it.
struct SoundAnswer {
    double offset = 0.0;  // recording time of the clip's first sample
    double offset_end = 0.0;
    double drift_rate = 0.0;
    double drift_ms_per_min = 0.0;
    bool inverted = false;
    // The acoustic search's scores when the answer is its; the check's answer keeps 1.0.
    double confidence = 1.0;
    double psr = 1.0;
};

// The check's answer with the clip's drift measured from the sound, as an acoustic match's is
// (clips of 20 s or more); `recording` is the signal the check read.
SoundAnswer answer_of_check(const SoundCheck& check, const ClipAnalysis& clip,
                            const SourcePtr& recording, double clip_duration);

// Why a timecode placement has no answer from the sound.
enum class Unanswered {
    kClipSilent,    // the clip has no sound at all
    kOnlyTimecode,  // one side's only sound is its LTC
    kNotConfirmed,  // neither the check nor the full search confirmed any placement
};

// The decision between a timecode placement and the sound. The sound's answer, when there is
// one, is taken: refined to the sample when it agrees within a frame, and in place of the
// timecode (reported, however far) when it disagrees by more. Without one the timecode stands,
// its message saying why the sound did not check it.
SyncResult decide_timecode_sync(const SourceTimecode& clip, const SourceTimecode& recording,
                                double offset, const std::optional<SoundAnswer>& sound,
                                Unanswered why = Unanswered::kNotConfirmed);

// True when match a of a clip is preferred over match b: one that the sound confirmed (or that
// had no sound to check) over a timecode placement it left unconfirmed, else the higher
// confidence.
bool preferred_match(const SyncResult& a, const SyncResult& b);

// How a clip was synced, as the window says it: "по таймкоду", "по LTC таймкоду", "по звуку";
// empty for anything else.
QString sync_method_text(const QString& method);

// What the window warns of in a synced entry's timecode: that the sound placed the clip away
// from it (how far, as the message says it), or that the sound did not confirm it; empty
// otherwise.
QString timecode_warning(const SyncResultEntry& entry);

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
