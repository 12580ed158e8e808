#pragma once
// The waveform window's sound loading, kept behind the controller so that the window never runs
// FFmpeg itself: the stretch in which a clip and its recording overlap, the two FFmpeg
// extractions at 44,100 Hz mono into temporary files ("_v_preview.wav", "_a_preview.wav"), peak
// normalisation, equal lengths and the signed peak envelopes drawn on the canvas. No widgets;
// the pure functions may be called from any thread.
#include <QString>
#include <atomic>
#include <cstddef>
#include <optional>
#include <span>
#include <vector>

#include "engine/records.h"

namespace corvalo {

inline constexpr int SAMPLE_RATE_PLAYBACK = 44100;
inline constexpr std::size_t DISPLAY_POINTS = 2000;
inline constexpr double kLongestPreviewSeconds = 300.0;
inline constexpr double kShortestOverlapSeconds = 0.1;  // an overlap must be longer than this

// Where the two stretches begin in their own files and how long they are. Sample i of the
// camera stretch and sample i of the recorder stretch belong to the same moment of the shoot.
struct PreviewStretch {
    double start_v = 0.0;  // seconds into the clip
    double start_a = 0.0;  // seconds into the recording
    double length = 0.0;   // at most kLongestPreviewSeconds
};

// offset: seconds into the recording at which the clip's first sample lies (negative when the
// clip starts first). Absent when the two overlap by 0.1 s or less.
std::optional<PreviewStretch> preview_stretch(double offset, double video_duration,
                                              double audio_duration);

// A signed peak envelope of points values: per block of size/points samples (the rest at the
// end dropped) the sample of largest magnitude, the first of equal ones. Samples no more
// numerous than points come back unchanged.
std::vector<float> _downsample_for_display(std::span<const float> samples, std::size_t points);

// The loaded stretch: both tracks at 44,100 Hz, each scaled to peak 1.0 (a silent one stays
// zero), of equal length, and their envelopes of DISPLAY_POINTS points. Never changes once made.
struct PreviewTracks {
    std::vector<float> video;  // camera sound
    std::vector<float> audio;  // recorder sound
    std::vector<float> video_display;
    std::vector<float> audio_display;
    double duration = 0.0;  // the stretch's length L in seconds
};

// What loading needs from a sync result entry, copied so the loader holds no reference into it.
struct PreviewRequest {
    QString video_path;
    std::optional<QString> audio_path;
    std::optional<double> video_duration;  // absent when the entry's record has none
    std::optional<double> audio_duration;
    double offset = 0.0;
    QString ffmpeg_path;  // empty: found by the engine's tool discovery
};
PreviewRequest preview_request(const SyncResultEntry& item, const QString& ffmpeg_path);

// The loader's outcome: the tracks, or an error description, or nothing at all when loading
// was cancelled.
struct PreviewOutcome {
    std::optional<PreviewTracks> tracks;
    QString error;
    bool cancelled = false;
};

// Loads the stretch. Blocks for the two FFmpeg runs; meant for the loader thread. cancelled
// is polled throughout: once set, a running FFmpeg is killed and the outcome is "cancelled".
// Never throws. Whatever happens, no temporary file is left behind.
PreviewOutcome load_preview(const PreviewRequest& request, const std::atomic<bool>& cancelled);

}  // namespace corvalo
