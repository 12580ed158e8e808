/*
 * Turns one planned recording stretch into a sound file with a single FFmpeg run. The path comes
 * from the names of the timeline and the clip, the argument list is built apart from the run, and
 * the writer creates the folder, starts the process and turns a failure into an exception.
 */
#include "interchange/timeline/drift_corrected_sound.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include "engine/tools.h"
#include "interchange/media_merger.h"
#include "shared/process.h"

namespace corvalo {

QString drift_corrected_sound_path(const QString& timeline_path, const PlannedClip& clip,
                                   const QString& folder_suffix, const QString& part) {
    const QFileInfo timeline(timeline_path);
    // completeBaseName drops only the last suffix: "cut.v2.xml" with the default suffix gives the
    // folder "cut.v2_drift".
    const QString folder =
        timeline.absoluteDir().filePath(timeline.completeBaseName() + folder_suffix);
    QString stem = QFileInfo(clip.path).completeBaseName() + part;
    // Either slash could be read as a folder separator and send the file outside the folder above.
    stem.replace('/', '_').replace('\\', '_');
    return QDir(folder).filePath(QStringLiteral("%1_%2.wav").arg(clip.number).arg(stem));
}

QStringList _drift_corrected_arguments(const PlannedRecording& recording, const QString& output) {
    // Six decimals in plain notation; the default format keeps six significant digits, which would
    // turn 3725.123456 into 3725.12.
    const auto fixed = [](double v) { return QString::number(v, 'f', 6); };
    // Half a second more than needed is read, so that the tempo change cannot leave the sound
    // short; -t cuts the excess. At length 100 and speed 1.001, 100.6 s go in. asetpts then
    // restarts the timestamps at zero, since atrim keeps those of the source.
    QStringList chain{
        QStringLiteral("atrim=start=%1:duration=%2")
            .arg(fixed(recording.source_in), fixed(recording.length * recording.speed + 0.5)),
        QStringLiteral("asetpts=PTS-STARTPTS")};
    if (!recording.channels_used.empty()) chain << _channel_pick_filter(recording.channels_used);
    chain << _tempo_filter(recording.speed);
    return {"-y",
            "-hide_banner",
            "-loglevel",
            "error",
            "-i",
            ffmpeg_file_arg(recording.path),
            "-filter_complex",
            "[0:a:0]" + chain.join(',') + "[out]",
            "-map",
            "[out]",
            "-c:a",
            "pcm_s24le",
            "-t",
            fixed(recording.length),
            ffmpeg_file_arg(output)};
}

void write_drift_corrected_sound(const PlannedRecording& recording, const QString& output,
                                 const QString& ffmpeg_path, const std::atomic<bool>* cancel) {
    const QString folder = QFileInfo(output).absolutePath();
    if (!QDir().mkpath(folder))
        throw MergeError(QStringLiteral("Не удалось создать папку: ") + folder);
    const ProcessResult run = run_process(
        ffmpeg_path, _drift_corrected_arguments(recording, output), std::nullopt, cancel);
    // A run that reports success but leaves no file counts as a failure too.
    if (!run.ok() || !QFileInfo::exists(output)) {
        QFile::remove(output);
        const QString why = run.std_err.isEmpty() ? run.error : decode_utf8_lossy(run.std_err);
        throw MergeError(QStringLiteral("Не удалось записать звук с поправкой дрейфа %1:\n%2")
                             .arg(QFileInfo(output).fileName(), why.left(300)));
    }
}

}  // namespace corvalo
