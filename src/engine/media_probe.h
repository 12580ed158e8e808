#pragma once
// The media probe: duration, picture and sound facts of any media file (ffprobe first, FFmpeg's
// stream summary as fallback), and the small helpers that the batch and the FCP7 export share.
// Every function is safe on any thread and several at once.
#include <utility>

#include <QString>

#include "engine/records.h"

namespace corvalo {

// Never fails for a bad media file: what cannot be learnt keeps its default. ffmpeg_path empty:
// found with find_ffmpeg ("ffmpeg" when that fails). Blocks on ffprobe (15 s limit) and, when
// needed, one FFmpeg run.
MediaInfo get_media_info(const QString& filepath, const QString& ffmpeg_path = QString());

// The camera a clip came from, from its file name and folder ("CAM_B", "GoPro", "B-ROLL",
// "CAM_A"). Pure.
QString _detect_camera_tag(const QString& file_path, const QString& file_name);

// "file://localhost/..." URL of a path, percent-encoded as FCP7 XML wants it.
QString get_pathurl(const QString& filepath);

// Exact NTSC rate for 23.976 / 29.97 / 59.94, else the rate unchanged.
double get_exact_fps(double fps);

// FCP7 timebase and ntsc flag ("TRUE" / "FALSE").
std::pair<int, QString> get_timebase_and_ntsc(double fps);

}  // namespace corvalo
