#pragma once
// The media probe: duration, picture and sound facts of any media file (ffprobe first, FFmpeg's
// stream summary as fallback) and the camera tag of a clip.
// Every function is safe on any thread and several at once.
#include <QByteArray>
#include <QString>
#include <atomic>
#include <optional>

#include "engine/records.h"

namespace corvalo {

// Never fails for a bad media file: what cannot be learnt keeps its default. ffmpeg_path empty:
// found with find_ffmpeg ("ffmpeg" when that fails). Blocks on ffprobe (15 s limit) and, when
// needed, one FFmpeg run.
MediaInfo get_media_info(const QString& filepath, const QString& ffmpeg_path = QString());

// The same with both tools already found (a batch probing many files): no discovery runs.
// cancel: when given and set, the running tool is killed and the defaults come back.
MediaInfo get_media_info(const QString& filepath, const QString& ffmpeg,
                         const std::optional<QString>& ffprobe,
                         const std::atomic<bool>* cancel = nullptr);

// What a probe learnt, and why the file cannot be used when it cannot: a problem of the file
// itself (media_file_problem: no tool is started then) or "not a media file" (neither tool
// recognised a stream in it). The record holds the defaults where nothing was learnt.
struct ProbeOutcome {
    MediaInfo info;
    std::optional<QString> problem;
};
ProbeOutcome probe_media(const QString& filepath, const QString& ffmpeg,
                         const std::optional<QString>& ffprobe,
                         const std::atomic<bool>* cancel = nullptr);

// The camera a clip came from, from its file name and folder ("CAM_B", "GoPro", "B-ROLL",
// "CAM_A"). Pure.
QString _detect_camera_tag(const QString& file_path, const QString& file_name);

// The time limit of every ffprobe run: 15 s. Tests shorten it to meet a hanging ffprobe without
// waiting that long; the default is never changed otherwise. Any thread.
int _ffprobe_timeout_ms();
void _set_ffprobe_timeout_ms(int milliseconds);

// Internal steps of the functions above, declared here so tests can drive them with texts that
// real tools do not readily print. Pure; any thread.

// Fills info from ffprobe's JSON output (format.duration, first video and first audio stream).
// Throws std::exception when the text is not JSON or a value is not a number; the fields set
// before the failure stay set.
void _read_ffprobe_json(const QByteArray& json_output, MediaInfo& info);

// The duration that ffprobe's JSON output (format.duration) or FFmpeg's input summary
// ("Duration: 00:01:02.50") states; nullopt when it states none. The first throws as
// _read_ffprobe_json does.
std::optional<double> _ffprobe_duration(const QByteArray& json_output);
std::optional<double> _banner_duration(const QString& text);

// Fills info from FFmpeg's input summary (its standard error text): Duration, the first video
// and the first audio "Stream #" line. What is not found keeps its value.
void _parse_ffmpeg_banner(const QString& text, MediaInfo& info);

}  // namespace corvalo
