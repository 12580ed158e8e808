#include "interchange/media_merger.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryFile>
#include <algorithm>
#include <cmath>
#include <cstdlib>

#include "engine/tools.h"
#include "interchange/timeline/recording_channels.h"
#include "shared/file_io.h"
#include "shared/log.h"
#include "shared/process.h"

namespace corvalo {
namespace {

constexpr qint64 kMinOutputBytes = 1000;
constexpr int kLogErrorChars = 500;
constexpr int kMessageErrorChars = 300;

QString cancelled_text() { return QStringLiteral("Экспорт отменён пользователем."); }
QString fixed(double value, int decimals) { return QString::number(value, 'f', decimals); }
QString file_name(const QString& path) { return QFileInfo(path).fileName(); }

// A file name split into stem and extension: the extension starts at the last dot that is not
// one of the name's leading dots ("a.b.MOV" -> "a.b" + ".MOV", ".hidden" -> ".hidden" + "").
std::pair<QString, QString> split_extension(const QString& name) {
    qsizetype first = 0;
    while (first < name.size() && name[first] == '.') ++first;
    const qsizetype dot = name.lastIndexOf('.');
    if (first == name.size() || dot < first) return {name, QString()};
    return {name.left(dot), name.mid(dot)};
}

QString output_extension(const QString& clip_extension) {
    static const QStringList kept{".mp4", ".mov", ".mkv", ".avi", ".m4v"};
    const QString lower = clip_extension.toLower();
    return kept.contains(lower) ? lower : QStringLiteral(".mp4");
}

// Gives a finished merge the first "_synced" name that nothing in dir has yet: an existing file
// or link is never opened or replaced, also when another writer takes a name meanwhile.
QString commit_under_free_name(PendingFile& merged, const QDir& dir, const QString& video_path) {
    for (int counter = 0;; ++counter) {
        const QString candidate = dir.filePath(_merged_file_name(video_path, counter));
        bool name_taken = false;
        const QString failure = merged.commit(candidate, PendingFile::Existing::Keep, &name_taken);
        if (failure.isEmpty()) return candidate;
        if (!name_taken) {
            throw MergeError(
                QStringLiteral("Не удалось создать файл %1: %2").arg(candidate, failure));
        }
    }
}

void check_writable(const QString& output_dir) {
    if (!QDir().mkpath(output_dir))
        throw MergeError(QStringLiteral("Не удалось создать папку: ") + output_dir);
    QTemporaryFile probe(QDir(output_dir).filePath(QStringLiteral(".corvalo_write_XXXXXX")));
    if (!probe.open()) {
        throw MergeError(QStringLiteral("Нет доступа на запись в папку %1: %2")
                             .arg(output_dir, probe.errorString()));
    }
}

void check_paths(const std::vector<const SyncResultEntry*>& entries) {
    for (const SyncResultEntry* e : entries) {
        if (e->video_path.isEmpty())
            throw MergeError(QStringLiteral("В результате синхронизации нет пути к видео"));
        if (e->audio_path.value_or(QString()).isEmpty()) {
            throw MergeError(QStringLiteral("В результате синхронизации нет пути к аудио: ") +
                             file_name(e->video_path));
        }
    }
}

// Plays the sound `tempo` times as fast by resampling: the pitch moves with it, exactly as it
// does between two clocks that run apart. The stream is brought to 48 kHz, relabelled as if
// recorded at tempo x 4.8 MHz and resampled to 4.8 MHz, then labelled 48 kHz again: the large
// nominal rates give the ratio a precision of 1e-7, where a time-stretch filter such as atempo
// moves its fragments in whole samples and ignores a drift of less than one part in a thousand.
}  // namespace

QString _tempo_filter(double tempo) {
    constexpr long long kRate = 48000, kScaled = kRate * 100;
    const long long labelled = std::llround(static_cast<double>(kScaled) * tempo);
    return QStringLiteral("aresample=%1,asetrate=%2,aresample=%3,asetrate=%1")
        .arg(kRate)
        .arg(labelled)
        .arg(kScaled);
}

QString _channel_pick_filter(const std::vector<int>& channels) {
    const std::size_t n = channels.size();
    QString layout = n == 1 ? QStringLiteral("mono")
                            : (n == 2 ? QStringLiteral("stereo") : QStringLiteral("%1c").arg(n));
    QString filter = "pan=" + layout;
    for (std::size_t i = 0; i < n; ++i)
        filter += QStringLiteral("|c%1=c%2").arg(i).arg(channels[i]);
    return filter;
}

namespace {

// One channel of sound made of several: their average, so the level of a voice heard on all of
// them stays where it was.
QString mono_mix_filter(const std::vector<int>& channels) {
    QStringList terms;
    const double weight = 1.0 / static_cast<double>(channels.size());
    for (const int c : channels) terms << QStringLiteral("%1*c%2").arg(weight, 0, 'g', 6).arg(c);
    return "pan=mono|c0=" + terms.join('+');
}

QString channel_names(const std::vector<int>& channels) {
    QStringList names;
    for (const int c : channels) names << QString::number(c + 1);
    return names.join('+');
}

// The recorder tracks of a merged file: each a filter that makes it from the cut recording and
// its title.
std::vector<std::pair<QString, QString>> recorder_tracks(const MergeChannels& channels,
                                                         bool separate) {
    const std::vector<int>& used = channels.used;
    if (used.empty()) return {{QString(), QStringLiteral("Recorder")}};
    const bool stereo_pair = channels.file_channels == 2 && used.size() == 2;
    if (used.size() == 1 || stereo_pair) {
        return {{_channel_pick_filter(used), "Recorder ch " + channel_names(used)}};
    }
    if (!separate) return {{mono_mix_filter(used), "Recorder mix ch " + channel_names(used)}};
    std::vector<std::pair<QString, QString>> tracks;
    for (const int c : used)
        tracks.emplace_back(_channel_pick_filter({c}), "Recorder ch " + QString::number(c + 1));
    return tracks;
}

// AVI has no way to say that AAC's first 1024 samples are priming, and Matroska shifts the whole
// file by them with timestamps in milliseconds: PCM keeps the sound on its sample in both.
bool needs_pcm(const QString& output_path) {
    return output_path.endsWith(QLatin1String(".avi"), Qt::CaseInsensitive) ||
           output_path.endsWith(QLatin1String(".mkv"), Qt::CaseInsensitive);
}

// FFmpeg 5 ends with status 0 when it could not finish writing the output (a disk that filled
// up before the trailer): its error lines are then the only sign of a cut-off file.
bool output_incomplete(const QString& error_text) {
    return error_text.contains(QLatin1String("Error writing trailer")) ||
           error_text.contains(QLatin1String("Error closing file"));
}

// The recorder channels a clip's merged file keeps: the live ones of the stretch it uses, when
// the recording has several; none named (the stream as it is) for a mono recording.
MergeChannels merge_channels(const SyncResultEntry& e, const QString& ffmpeg_path,
                             const std::atomic<bool>* cancel) {
    MergeChannels channels;
    channels.camera_sound = e.video_info.has_audio();
    const int count = e.audio_info ? e.audio_info->channels() : 0;
    channels.file_channels = count;
    if (count < 2) return channels;
    const double length = e.video_info.duration() * (1.0 + e.drift_rate);
    channels.used =
        live_channels(*e.audio_path, count, std::max(0.0, e.offset), length, ffmpeg_path, cancel);
    return channels;
}

}  // namespace

QString _merge_filter_chain(double offset, double video_duration, double drift_rate) {
    const double start = std::max(0.0, offset);
    // The silence in front is kept to the microsecond (adelay takes fractional milliseconds):
    // whole milliseconds would leave the recorder sound up to 48 samples early, which is heard
    // as comb filtering when it plays beside the camera sound.
    const long long silence_us = offset < 0 ? static_cast<long long>(std::trunc(-offset * 1e6)) : 0;
    QStringList chain{QStringLiteral("atrim=start=%1:duration=%2")
                          .arg(fixed(start, 6), fixed(video_duration + 0.5, 6)),
                      QStringLiteral("asetpts=PTS-STARTPTS")};
    if (silence_us > 0)
        chain << QStringLiteral("adelay=delays=%1:all=1")
                     .arg(fixed(static_cast<double>(silence_us) / 1000.0, 3));
    if (std::abs(drift_rate) > 1e-7)
        chain << _tempo_filter(std::clamp(1.0 + drift_rate, 0.5, 100.0));
    return chain.join(',');
}

QStringList _merge_arguments(const QString& video_path, const QString& audio_path, double offset,
                             double video_duration, const QString& output_path, double drift_rate,
                             const QString& mode, const MergeChannels& channels) {
    const bool add = mode == QLatin1String("add");
    const auto tracks = recorder_tracks(channels, add);
    // The cut recording, then one branch per recorder track.
    QString graph = "[1:a:0]" + _merge_filter_chain(offset, video_duration, drift_rate);
    QStringList outputs;
    if (tracks.size() == 1) {
        if (!tracks.front().first.isEmpty()) graph += "," + tracks.front().first;
        graph += "[rec_out]";
        outputs << "[rec_out]";
    } else {
        graph += QStringLiteral(",asplit=%1").arg(tracks.size());
        for (std::size_t i = 0; i < tracks.size(); ++i)
            graph += QStringLiteral("[rec_in%1]").arg(i);
        for (std::size_t i = 0; i < tracks.size(); ++i) {
            graph += QStringLiteral(";[rec_in%1]%2[rec_out%1]").arg(i).arg(tracks[i].first);
            outputs << QStringLiteral("[rec_out%1]").arg(i);
        }
    }
    // Only errors on standard error: the text shown to the user starts with what went wrong,
    // not with FFmpeg's banner and stream listing.
    QStringList args{"-y",
                     "-hide_banner",
                     "-loglevel",
                     "error",
                     "-i",
                     ffmpeg_file_arg(video_path),
                     "-i",
                     ffmpeg_file_arg(audio_path),
                     "-filter_complex",
                     graph,
                     "-map",
                     "0:v:0"};
    if (add) {
        args << "-map"
             << "0:a:0?";
    }
    for (const QString& out : outputs) args << "-map" << out;
    args << "-c:v"
         << "copy";
    if (needs_pcm(output_path)) {
        args << "-c:a"
             << "pcm_s24le";
    } else {
        args << "-c:a"
             << "aac"
             << "-b:a"
             << "320k";
    }
    // Every sound track says what it holds: players and editors show the title (Matroska, AVI)
    // or the handler name (MP4, MOV).
    const int first = add && channels.camera_sound ? 1 : 0;
    const auto label = [&](int stream, const QString& title) {
        for (const char* key : {"title", "handler_name"}) {
            args << QStringLiteral("-metadata:s:a:%1").arg(stream)
                 << QStringLiteral("%1=%2").arg(QLatin1String(key), title);
        }
    };
    if (first == 1) label(0, QStringLiteral("Camera"));
    for (std::size_t i = 0; i < tracks.size(); ++i)
        label(first + static_cast<int>(i), tracks[i].second);
    args << "-t" << fixed(video_duration, 6) << "-movflags"
         << "+faststart" << ffmpeg_file_arg(output_path);
    return args;
}

QString _merged_file_name(const QString& video_path, int counter) {
    auto [stem, extension] = split_extension(file_name(video_path));
    // A name from a foreign file system may hold the other platform's separator: never let it
    // reach the output path as one.
    stem.replace('/', '_').replace('\\', '_');
    const QString suffix =
        counter > 0 ? QStringLiteral("_synced_%1").arg(counter) : QStringLiteral("_synced");
    return stem + suffix + output_extension(extension);
}

namespace {

// Runs FFmpeg's merge into target (a pending file's temporary) and checks what it wrote.
void merge_into(const QString& video_path, const QString& audio_path, double offset,
                double video_duration, const QString& target, const QString& final_path,
                const QString& ffmpeg_path, double drift_rate, const QString& mode,
                const std::atomic<bool>* cancel, const MergeChannels& channels) {
    const QStringList args = _merge_arguments(video_path, audio_path, offset, video_duration,
                                              target, drift_rate, mode, channels);
    log::info("Merge command: %s", (QStringList{ffmpeg_path} + args).join(' '));
    const ProcessResult run = run_process(ffmpeg_path, args, std::nullopt, cancel);
    if (run.cancelled) throw CancelledError(cancelled_text().toStdString());
    if (!run.started) throw MergeError(run.error);
    QString error_text = decode_utf8_lossy(run.std_err);
    if (run.exit_code != 0 || output_incomplete(error_text)) {
        if (error_text.isEmpty()) error_text = run.error;
        log::error("FFmpeg merge failed for %s: %s", video_path, error_text.left(kLogErrorChars));
        throw MergeError(QStringLiteral("Ошибка склейки ") + file_name(video_path) + ":\n" +
                         error_text.left(kMessageErrorChars));
    }
    if (QFileInfo(target).size() < kMinOutputBytes) {
        throw MergeError(QStringLiteral("Выходной файл пуст или не создан: ") +
                         file_name(final_path));
    }
}

// A pending output beside final_path, its temporary created.
void create_pending(PendingFile& merged, const QString& final_path) {
    if (const QString failure = merged.create(); !failure.isEmpty()) {
        throw MergeError(QStringLiteral("Не удалось создать файл %1: %2").arg(final_path, failure));
    }
}

}  // namespace

QString merge_clip(const QString& video_path, const QString& audio_path, double offset,
                   double video_duration, const QString& output_path, const QString& ffmpeg_path,
                   double drift_rate, const QString& mode, const std::atomic<bool>* cancel,
                   const MergeChannels& channels) {
    // FFmpeg writes beside the output under a temporary name; the output appears only whole.
    PendingFile merged(output_path);
    create_pending(merged, output_path);
    merge_into(video_path, audio_path, offset, video_duration, merged.temporary_path(), output_path,
               ffmpeg_path, drift_rate, mode, cancel, channels);
    const QString failure = merged.commit(output_path, PendingFile::Existing::Replace);
    if (!failure.isEmpty()) {
        throw MergeError(
            QStringLiteral("Не удалось создать файл %1: %2").arg(output_path, failure));
    }
    return output_path;
}

std::pair<QStringList, QStringList> merge_batch(
    const std::vector<SyncResultEntry>& sync_results, const QString& output_dir,
    const QString& ffmpeg_path, const std::function<void(double, const QString&)>& progress_cb,
    const QString& mode, const std::atomic<bool>* cancel) {
    const auto report = [&](double fraction, const QString& message) {
        if (progress_cb) progress_cb(fraction, message);
    };
    check_writable(output_dir);
    std::vector<const SyncResultEntry*> synced;
    for (const SyncResultEntry& e : sync_results) {
        if (e.synced) synced.push_back(&e);
    }
    if (synced.empty()) return {{}, {QStringLiteral("Нет синхронизированных клипов")}};
    check_paths(synced);

    const QDir dir(output_dir);
    const std::size_t total = synced.size();
    QStringList exported, errors;
    for (std::size_t i = 0; i < total; ++i) {
        if (cancel && cancel->load()) {
            errors << cancelled_text();
            return {exported, errors};
        }
        const SyncResultEntry& e = *synced[i];
        const QString name = file_name(e.video_path);
        const double duration = e.video_info.duration();
        if (duration <= 0) {
            errors << name + QStringLiteral(": неизвестная длительность видео");
            continue;
        }
        try {
            report(static_cast<double>(i) / static_cast<double>(total),
                   QStringLiteral("Экспорт ") + name + "...");
            const QString first_name = dir.filePath(_merged_file_name(e.video_path, 0));
            PendingFile merged(first_name);
            create_pending(merged, first_name);
            merge_into(e.video_path, *e.audio_path, e.offset, duration, merged.temporary_path(),
                       first_name, ffmpeg_path, e.drift_rate, mode, cancel,
                       merge_channels(e, ffmpeg_path, cancel));
            const QString output = commit_under_free_name(merged, dir, e.video_path);
            exported << output;
            log::info("Exported: %s", output);
        } catch (const CancelledError&) {
            errors << cancelled_text();
            return {exported, errors};
        } catch (const std::exception& failure) {
            const QString text = name + ": " + QString::fromUtf8(failure.what());
            errors << text;
            log::error("Export error: %s", text);
        }
    }
    report(1.0, QStringLiteral("Готово! Экспортировано %1 файлов.").arg(exported.size()));
    return {exported, errors};
}

}  // namespace corvalo
