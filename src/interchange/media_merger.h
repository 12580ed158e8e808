#pragma once
// Merged media: for each synced clip a new file whose picture is the clip's, stream-copied,
// and whose sound is the matching stretch of the recording (cut at the clip's offset, padded
// with silence where the clip starts first, tempo-corrected for clock drift, AAC), either in
// place of the camera sound ("replace") or after it ("add"). One FFmpeg run per clip.
// Threads: any thread, one batch per thread; the controller runs a batch on its merge worker.
// Every call blocks on FFmpeg. A cancel flag set from another thread kills the running FFmpeg.
#include <QString>
#include <QStringList>
#include <atomic>
#include <functional>
#include <stdexcept>
#include <utility>
#include <vector>

#include "engine/records.h"

namespace corvalo {

// A merge that failed; what() is the Russian text for the user.
class MergeError : public std::runtime_error {
  public:
    explicit MergeError(const QString& message) : std::runtime_error(message.toStdString()) {}
};

// The recorder's channels a merged file carries (0-based, ascending; see recording_channels.h).
// Empty: the recording's first sound stream as it is. One channel is one mono track, both of a
// two-channel file one stereo track; several channels of a poly file (isolated microphones)
// become one mono mix in "replace" mode and one mono track each, after the camera's, in "add".
struct MergeChannels {
    std::vector<int> used;
    bool camera_sound = true;  // the clip has a sound stream ("add" mode keeps it first)
    int file_channels = 0;     // channels of the recording
};

// Merges one clip into output_path (a regular file there is replaced once the merge is whole;
// a link or special file is refused). Returns output_path. FFmpeg writes to a hidden temporary
// beside it (shared/file_io.h), so output_path never holds a partial file. Throws MergeError
// when FFmpeg cannot start, fails, or leaves no output of at least 1000 bytes, and
// CancelledError when cancel was set; in each case output_path is as it was and no temporary
// is left.
QString merge_clip(const QString& video_path, const QString& audio_path, double offset,
                   double video_duration, const QString& output_path, const QString& ffmpeg_path,
                   double drift_rate = 0.0, const QString& mode = QStringLiteral("replace"),
                   const std::atomic<bool>* cancel = nullptr, const MergeChannels& channels = {});

// Merges every synced entry, one after another, into output_dir (created when missing) under a
// name that no existing file or link has, so nothing on disk is ever overwritten; each file
// appears under its name only when it is whole. A clip that fails
// adds its error and the batch goes on. progress_cb (optional) gets a fraction from 0 to 1 and
// a message, on the calling thread. Returns (exported paths, error texts). When cancel is set
// the running FFmpeg is killed, that clip's temporary removed and the batch ends with the
// files written so far and the error "Экспорт отменён пользователем.". Throws MergeError when
// the output folder cannot be created or written, or a synced entry lacks a path.
std::pair<QStringList, QStringList> merge_batch(
    const std::vector<SyncResultEntry>& sync_results, const QString& output_dir,
    const QString& ffmpeg_path, const std::function<void(double, const QString&)>& progress_cb = {},
    const QString& mode = QStringLiteral("replace"), const std::atomic<bool>* cancel = nullptr);

// Internal steps, declared for tests. Pure; any thread.

// The recorder sound's filter chain, e.g.
// "atrim=start=12.500000:duration=60.500000,asetpts=PTS-STARTPTS".
QString _merge_filter_chain(double offset, double video_duration, double drift_rate);
// FFmpeg's arguments (without the program) for one clip. The sound is AAC, except in AVI and
// Matroska, which cannot time AAC's priming samples to the sample: 24-bit PCM there.
QStringList _merge_arguments(const QString& video_path, const QString& audio_path, double offset,
                             double video_duration, const QString& output_path, double drift_rate,
                             const QString& mode, const MergeChannels& channels = {});
// The filter that plays a sound `tempo` times as fast by resampling, ending at 48 kHz.
QString _tempo_filter(double tempo);
// The filter that keeps the given channels (0-based) of a stream, in order: "pan=mono|c0=c2",
// "pan=stereo|c0=c0|c1=c3", "pan=3c|c0=c1|c1=c2|c2=c5".
QString _channel_pick_filter(const std::vector<int>& channels);
// The output file name of a clip: "clip.MOV" gives "clip_synced.mov", "clip.mxf" "clip_synced.mp4";
// counter > 0 gives "clip_synced_<counter>.mov". Never holds a path separator.
QString _merged_file_name(const QString& video_path, int counter = 0);

}  // namespace corvalo
