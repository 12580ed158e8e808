#pragma once
// The media probe: duration, picture and sound facts of any media file (ffprobe first, FFmpeg's
// stream summary as fallback), and the small helpers that the batch and the FCP7 export share.
// Every function is safe on any thread and several at once.
#include <QByteArray>
#include <QString>
#include <optional>
#include <utility>

#include "engine/records.h"

namespace corvalo {

// Never fails for a bad media file: what cannot be learnt keeps its default. ffmpeg_path empty:
// found with find_ffmpeg ("ffmpeg" when that fails). Blocks on ffprobe (15 s limit) and, when
// needed, one FFmpeg run.
MediaInfo get_media_info(const QString& filepath, const QString& ffmpeg_path = QString());

// The same with both tools already found (a batch probing many files): no discovery runs.
MediaInfo get_media_info(const QString& filepath, const QString& ffmpeg,
                         const std::optional<QString>& ffprobe);

// The camera a clip came from, from its file name and folder ("CAM_B", "GoPro", "B-ROLL",
// "CAM_A"). Pure.
QString _detect_camera_tag(const QString& file_path, const QString& file_name);

// "file://localhost/..." URL of a path, percent-encoded as FCP7 XML wants it.
QString get_pathurl(const QString& filepath);

// Exact NTSC rate for 23.976 / 29.97 / 59.94, else the rate unchanged.
double get_exact_fps(double fps);

// FCP7 timebase and ntsc flag ("TRUE" / "FALSE").
std::pair<int, QString> get_timebase_and_ntsc(double fps);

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

// Fills info from FFmpeg's input summary (its standard error text): Duration, the first video
// and the first audio "Stream #" line. What is not found keeps its value.
void _parse_ffmpeg_banner(const QString& text, MediaInfo& info);

// The URL of an already absolute, normalised path, with either separator ("C:\Media\a.mov",
// "\\server\share\a.mov", "/tmp/a.mov"): get_pathurl without its platform step.
QString _pathurl_of_absolute(const QString& absolute_path);

}  // namespace corvalo
