#pragma once
// The drift-corrected copy of a stretch of recording: the stretch a timeline plays under a clip,
// resampled so that it lasts exactly as long as the clip's picture does (the recorder's clock
// ran apart from the camera's). Every importer plays such a file as it is, which a speed change
// written into a timeline cannot promise. Any thread; blocks on FFmpeg.
#include <QString>
#include <QStringList>
#include <atomic>

#include "interchange/timeline/edit_plan.h"

namespace corvalo {

// Where the copy of a clip's stretch goes: beside the timeline file, in the folder
// "<timeline stem><folder_suffix>", named "<clip number>_<clip stem><part>.wav".
QString drift_corrected_sound_path(const QString& timeline_path, const PlannedClip& clip,
                                   const QString& folder_suffix = QStringLiteral("_drift"),
                                   const QString& part = QString());

// FFmpeg's arguments (without the program): the stretch [source_in, source_in + length * speed)
// of the recording's first sound stream, its channels_used in order (all when empty), played at
// `speed`, as 24-bit PCM WAV of `length` seconds at 48 kHz. Pure.
QStringList _drift_corrected_arguments(const PlannedRecording& recording, const QString& output);

// Writes the copy (creating its folder). Throws MergeError (media_merger.h) with FFmpeg's
// message when it fails; nothing is left at output then.
void write_drift_corrected_sound(const PlannedRecording& recording, const QString& output,
                                 const QString& ffmpeg_path,
                                 const std::atomic<bool>* cancel = nullptr);

}  // namespace corvalo
