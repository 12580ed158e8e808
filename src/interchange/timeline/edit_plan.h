#pragma once
// The edit plan: where every clip of a sync run and the stretch of recording that matches it sit
// on one timeline, computed once from the results so that every timeline writer (FCP7 XML,
// FCPXML, MLT) places clips alike. A writer only renders a plan; it never places anything itself.
//
// Time: the timeline starts at 0 s. Synced material is placed at (recorder time + shift), where
// shift moves the earliest negative offset to 0, so every recording keeps one time base; unsynced
// clips follow the synced material. Seconds are the exact values; frames are those seconds
// rounded once (nearest, halves to even) at the rate named beside them. A writer that works in
// frames takes the frames, one that works in rational time may take the seconds.
//
// Pure (apart from a log line), any thread, no shared state.
#include <QString>
#include <cstdint>
#include <functional>
#include <optional>
#include <stdexcept>
#include <vector>

#include "engine/records.h"

namespace corvalo {

// The stretch of a recording that plays under one synced clip.
struct PlannedRecording {
    QString path;                // the recording, as the result names it
    QString name;                // its file name
    double file_duration = 0.0;  // seconds of the whole file (3600 when unknown)
    int channels = 2;            // channels of the file
    int sample_rate = 48000;
    // The file's channels (0-based, ascending) that the timeline plays, each as its own mono
    // item in the FCP7 XML when there are several. Empty: the file's channels as they are.
    std::vector<int> channels_used;

    double start = 0.0;      // timeline seconds where the stretch begins
    double length = 0.0;     // timeline seconds it lasts: the part of the clip the file covers
    double source_in = 0.0;  // recorder seconds played at `start`
    // Recorder seconds played per timeline second: 1 + the clip's drift rate when the drift is
    // corrected (see drift_corrected), else 1. source_in + length * speed is where it ends.
    double speed = 1.0;
    // The drift over the clip exceeds half a sequence frame: the stretch must be played at
    // `speed` to stay in sync at the tail.
    bool drift_corrected = false;

    // Sequence frames: timeline position and the source stretch (FCP7 counts sound in the
    // sequence's frames). end_frame - start_frame is the timeline length; out_frame - in_frame
    // the source length, equal to it when speed is 1. in_frame is the recorder's frame under
    // start_frame (rounded once from it), so picture and sound meet to half a frame.
    std::int64_t start_frame = 0;
    std::int64_t end_frame = 0;
    std::int64_t in_frame = 0;
    std::int64_t out_frame = 0;
    std::int64_t duration_frames = 0;  // the whole file
    // 1-based recorder sound track of the first item; item i (recorder_items) is on track + i.
    int track = 0;
    // The recording's own timecode (the clip's entry's, else the file's container's).
    std::optional<SourceTimecode> timecode;
};

// The clip items a stretch of recording becomes, each as the file's channels it plays (0-based):
// one item of all channels when channels_used is empty or is a two-channel file's pair (a
// stereo item), else one mono item per used channel.
std::vector<std::vector<int>> recorder_items(const PlannedRecording& recording);

// One clip of the results, in the results' order.
struct PlannedClip {
    int number = 0;  // 1-based position in the results
    QString path;
    QString name;
    bool synced = false;
    // The clip's own media.
    double fps = 25.0;        // nominal rate
    double exact_fps = 25.0;  // get_exact_fps(fps)
    int width = 1920;
    int height = 1080;
    bool has_audio = false;
    int channels = 2;
    int sample_rate = 48000;
    double duration = 0.0;  // seconds of picture
    // Seconds from the file's start to its first picture frame (a picture that starts after the
    // sound); the offset places the file's start, so the picture sits this much later.
    double picture_start = 0.0;

    double start = 0.0;  // timeline seconds of the clip's first frame
    // Timeline, in sequence frames: [start_frame, end_frame), each rounded from its exact time.
    std::int64_t start_frame = 0;
    std::int64_t end_frame = 0;
    // Source, in the clip's own frames (at exact_fps): in 0, out = duration_frames.
    std::int64_t in_frame = 0;
    std::int64_t out_frame = 0;
    std::int64_t duration_frames = 0;

    // How the run placed it ("timecode", "ltc", "sound"; empty when it did not), and the
    // run's message (the reason when unsynced).
    QString sync_method;
    QString message;
    double offset = 0.0;  // the entry's offset, seconds in the recording
    // The file's own timecode (the entry's, else the container's), when it carries one.
    std::optional<SourceTimecode> timecode;

    int video_track = 0;              // 1-based video track
    int camera_sound_track = 0;       // 1-based among the camera sound tracks; 0 without sound
    bool camera_sound_muted = false;  // synced and muted on request
    std::optional<PlannedRecording> recording;  // synced clips with a recording
};

struct EditPlan {
    double fps = 25.0;        // nominal sequence rate: the most frequent clip rate
    double exact_fps = 25.0;  // get_exact_fps(fps)
    int timebase = 25;
    QString ntsc = QStringLiteral("FALSE");
    int width = 1920;
    int height = 1080;
    double duration = 0.0;  // seconds the sequence lasts
    std::int64_t duration_frames = 0;
    double shift = 0.0;  // seconds every synced item moved right
    int video_tracks = 0;
    int recorder_tracks = 0;
    int camera_sound_tracks = 0;
    std::vector<PlannedClip> clips;
};

struct EditPlanOptions {
    bool auto_mute = true;  // mute the camera sound of synced clips
    bool multicam = true;   // each camera tag its own run of video tracks
    // The recording's channels to play under a clip (see recording_channels.h), asked once per
    // planned stretch; absent: every channel as it is.
    std::function<std::vector<int>(const PlannedRecording&)> channels_used;
};

// A sync result entry the plan cannot place: no clip path, or a video_info without one of
// duration, fps, width, height, has_audio, channels.
class EditPlanInputError : public std::runtime_error {
  public:
    using std::runtime_error::runtime_error;
};

// The plan of sync_results (in the caller's order). Throws EditPlanInputError. Logs the
// placement at information level.
EditPlan build_edit_plan(const std::vector<SyncResultEntry>& sync_results,
                         const EditPlanOptions& options = {});

// How a clip was synced as the writers name it to editors: "Corvalo: synced by timecode", "...
// by LTC", "... by sound"; empty for an unknown or empty method. Pure.
QString sync_method_label(const QString& sync_method);
// The label, the offset, the files' timecodes and the run's message of a synced clip with a
// recording, joined by "; " ("Corvalo: synced by sound; offset 12.500000 s; camera TC
// 01:00:00:00 @ 25 (tmcd); Синхронизировано по звуку: +12.500с"); empty when the method is
// unknown. Pure.
QString sync_description(const PlannedClip& clip);

// Frames of t seconds at rate: t x rate rounded to the nearest integer, halves to even.
std::int64_t frames_at(double seconds, double rate);

// First-fit interval packing over [start, end) frame intervals given in any order: intervals
// taken by (start, end), stable; each goes to the first lane (in opening order) whose last
// interval ends no more than one frame after it starts, else opens a new lane. Returns each
// interval's 0-based lane, in the input's order.
std::vector<int> pack_first_fit(const std::vector<std::pair<std::int64_t, std::int64_t>>& spans);

}  // namespace corvalo
