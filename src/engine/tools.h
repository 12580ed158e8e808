#pragma once
// Finding the FFmpeg and ffprobe programs. Both may be called from any thread; each call
// searches afresh (the engine stores what it found).
#include <QString>
#include <optional>

namespace corvalo {

// The FFmpeg program to run: "ffmpeg" when it answers on the search path, else
// bin/ffmpeg.exe or ffmpeg.exe beside the packaged program, else bin/ffmpeg.exe in the base
// folder. Throws FfmpegNotFoundError with the four-line message when there is none.
QString find_ffmpeg();

// The ffprobe program: "ffprobe" when it answers on the search path, else the one beside the
// FFmpeg in use (for the bare "ffmpeg", beside the one on the search path: never a file in the
// current working folder), else bin/ffprobe[.exe] or ffprobe[.exe] beside the packaged program,
// else bin/ffprobe[.exe] in the base folder; absent when there is none. Never throws.
std::optional<QString> find_ffprobe();

// The four-line message of a missing FFmpeg.
QString ffmpeg_not_found_message();

}  // namespace corvalo

namespace corvalo {
// A file path as an FFmpeg / ffprobe input or output argument: absolute and behind the "file:"
// protocol prefix, so that no file name (a leading "-", "concat:", "http://", "pipe:") can be
// read as an option or another protocol.
QString ffmpeg_file_arg(const QString& path);

// The audio filter ("-af") of every sound extraction: a sound stream that starts after the file's
// picture is padded with silence from the file's start (or from the -ss position), so sample 0
// of the output is the clip's time 0 and an offset places the clip's first frame. Leads under
// 20 ms (codec delays) are left alone, and nothing after the first sample is changed.
QString sound_from_file_start_filter();
}  // namespace corvalo
