#include "engine/tools.h"

#include <QDir>
#include <QFileInfo>
#include <QStandardPaths>

#include "engine/records.h"
#include "shared/file_names.h"
#include "shared/paths.h"
#include "shared/process.h"

namespace corvalo {
namespace {

// True when the program answers "-version" with status 0 through the search path.
bool answers_on_path(const QString& program) {
    const ProcessResult r = run_process(program, {QStringLiteral("-version")}, 15000);
    return r.ok();
}

std::optional<QString> first_existing(const QStringList& candidates) {
    for (const QString& c : candidates) {
        if (QFileInfo(c).isFile()) return c;
    }
    return std::nullopt;
}

QString ffprobe_file_name() {
#ifdef _WIN32
    return QStringLiteral("ffprobe.exe");
#else
    return QStringLiteral("ffprobe");
#endif
}

}  // namespace

QString ffmpeg_not_found_message() {
    return QStringLiteral(
        "FFmpeg не найден!\n\nУстановите FFmpeg и добавьте в PATH,\n"
        "или поместите ffmpeg.exe в папку bin/ рядом с приложением.");
}

QString find_ffmpeg() {
    if (answers_on_path(QStringLiteral("ffmpeg"))) return QStringLiteral("ffmpeg");
    QStringList candidates;
    if (is_packaged()) {
        const QDir app(application_dir());
        candidates << app.filePath(QStringLiteral("bin/ffmpeg.exe"))
                   << app.filePath(QStringLiteral("ffmpeg.exe"));
    }
    candidates << QDir(base_dir()).filePath(QStringLiteral("bin/ffmpeg.exe"));
    if (auto found = first_existing(candidates)) return *found;
    throw FfmpegNotFoundError(ffmpeg_not_found_message().toStdString());
}

std::optional<QString> find_ffprobe() {
    if (answers_on_path(QStringLiteral("ffprobe"))) return QStringLiteral("ffprobe");
    QStringList candidates;
    try {
        // Beside the FFmpeg in use. A bare name is the one on the search path: made absolute as
        // it stands it would name a file in the current working folder, which is no place to
        // take a program from.
        QString ffmpeg = find_ffmpeg();
        if (QFileInfo(ffmpeg).fileName() == ffmpeg) ffmpeg = QStandardPaths::findExecutable(ffmpeg);
        if (!ffmpeg.isEmpty())
            candidates << QFileInfo(ffmpeg).absoluteDir().filePath(ffprobe_file_name());
    } catch (const FfmpegNotFoundError&) {
    }
    if (is_packaged()) {
        const QDir app(application_dir());
        candidates << app.filePath(QStringLiteral("bin/") + ffprobe_file_name())
                   << app.filePath(ffprobe_file_name());
    }
    candidates << QDir(base_dir()).filePath(QStringLiteral("bin/") + ffprobe_file_name());
    return first_existing(candidates);
}

QString ffmpeg_file_arg(const QString& path) {
    return QStringLiteral("file:") + absolute_path(path);
}

QString sound_from_file_start_filter() {
    // Without it FFmpeg writes a late sound stream from its own first sample, and the clip lands
    // late by the gap. first_pts=0 pads (or trims) the start to the file's time 0. Opus in WebM
    // puts the file's start 6.5 ms before its first sample: a codec delay, not a gap, hence the
    // 20 ms threshold (min_comp). min_hard_comp keeps every later sample as it is (no filling,
    // dropping or stretching to the timestamps), so a recorder's clock drift stays measurable.
    return QStringLiteral("aresample=min_comp=0.02:min_hard_comp=100000:first_pts=0");
}

}  // namespace corvalo
