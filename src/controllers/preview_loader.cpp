/*
 * Turns a sync result into two aligned sound tracks ready to draw and play. preview_request copies
 * the needed fields, load_preview runs load_tracks on them, and load_tracks works out the overlap,
 * has FFmpeg write each side into a temporary file, reads both back, scales them, cuts them to one
 * length and builds the envelopes. Inside, failures and cancellation travel as exceptions;
 * load_preview is the one place that turns them into a PreviewOutcome.
 */
#include "controllers/preview_loader.h"

#include <QDir>
#include <QTemporaryFile>
#include <algorithm>
#include <cmath>
#include <exception>
#include <memory>

#include "engine/audio.h"
#include "engine/tools.h"
#include "shared/log.h"
#include "shared/process.h"

namespace corvalo {
namespace {

// Thrown inside the loader; its text is what the window shows after "Ошибка: ".
class LoadError : public std::runtime_error {
  public:
    // toStdString encodes as UTF-8 and load_preview decodes with fromStdString, so the Russian
    // text arrives intact.
    explicit LoadError(const QString& text) : std::runtime_error(text.toStdString()) {}
};
// Thrown when the window closed: the loader stops without a report.
struct LoadCancelled {};

// Gives a decimal point whatever the locale, as FFmpeg expects: 12.5 becomes "12.500".
QString seconds_arg(double seconds) { return QString::number(seconds, 'f', 3); }

// An empty, closed file in the temporary folder whose name ends with suffix. Removed when the
// object goes, on every way out of the loader.
std::unique_ptr<QTemporaryFile> make_temporary(const QString& suffix) {
    auto file = std::make_unique<QTemporaryFile>(
        QDir::temp().filePath(QStringLiteral("corvalo_XXXXXX") + suffix));
    if (!file->open())
        throw LoadError(QStringLiteral("Не удалось создать временный файл: ") +
                        file->errorString());
    // Qt may create the file unnamed until its name is asked for: ask now, so the name is
    // reserved before FFmpeg gets it. FFmpeg writes over the closed file.
    (void)file->fileName();
    file->close();
    return file;
}

// One extraction: length seconds from start of input, 16-bit mono PCM at 44,100 Hz; a sound
// stream that starts after the picture is padded as in the batch, so both tracks line up.
void extract(const QString& ffmpeg, const QString& input, double start, double length,
             const QString& output, const QString& failure, const std::atomic<bool>& cancelled) {
    // -ss and -t stand before -i, so they apply to the input: FFmpeg seeks to start and reads
    // length seconds from there. -y is needed because the output file already exists.
    const QStringList arguments{QStringLiteral("-y"),   QStringLiteral("-ss"),
                                seconds_arg(start),     QStringLiteral("-t"),
                                seconds_arg(length),    QStringLiteral("-i"),
                                ffmpeg_file_arg(input), QStringLiteral("-vn"),
                                QStringLiteral("-af"),  sound_from_file_start_filter(),
                                QStringLiteral("-ar"),  QString::number(SAMPLE_RATE_PLAYBACK),
                                QStringLiteral("-ac"),  QStringLiteral("1"),
                                QStringLiteral("-c:a"), QStringLiteral("pcm_s16le"),
                                ffmpeg_file_arg(output)};
    const ProcessResult run = run_process(ffmpeg, arguments, std::nullopt, &cancelled);
    // Tested before started and ok(), so that a run stopped on request is not reported as an
    // FFmpeg failure.
    if (run.cancelled || cancelled.load()) throw LoadCancelled{};
    if (!run.started)
        throw LoadError(
            QStringLiteral("Не удалось запустить FFmpeg (%1): %2").arg(ffmpeg, run.error));
    if (!run.ok()) {
        // The end of FFmpeg's own output goes to the log only; the window gets the text in
        // failure.
        log::debug("Waveform extraction failed (%d): %s", run.exit_code,
                   decode_utf8_lossy(run.std_err.right(2000)));
        throw LoadError(failure);
    }
}

std::vector<float> read_mono(const QString& path) {
    const SampleBlock block = read_wav(path);
    // A file without channels gives an empty track, and load_tracks then cuts the other one to
    // zero length as well.
    if (block.channels.empty()) return {};
    return *mono_mix(block);
}

void normalise_peak(std::vector<float>& track) {
    float peak = 0.0f;
    for (float s : track) peak = std::max(peak, std::fabs(s));
    // A silent track has peak 0 and must not be divided by it. Otherwise a peak of 0.25 turns a
    // sample of -0.1 into -0.4.
    if (peak > 0.0f) {
        for (float& s : track) s /= peak;
    }
}

QString resolve_ffmpeg(const QString& given) {
    // A given path is taken unchecked; if it cannot be run, extract reports that.
    if (!given.isEmpty()) return given;
    try {
        return find_ffmpeg();
    } catch (const FfmpegNotFoundError& e) {
        throw LoadError(QString::fromStdString(e.what()));
    }
}

PreviewTracks load_tracks(const PreviewRequest& request, const std::atomic<bool>& cancelled) {
    // All checks on the request come before the first temporary file is made or FFmpeg is looked
    // for.
    if (!request.audio_path || request.audio_path->isEmpty() || request.video_path.isEmpty())
        throw LoadError(
            QStringLiteral("У результата нет пары файлов: клип не синхронизирован с записью."));
    if (!request.video_duration || !request.audio_duration)
        throw LoadError(QStringLiteral("Неизвестна длительность клипа или записи."));
    const std::optional<PreviewStretch> stretch =
        preview_stretch(request.offset, *request.video_duration, *request.audio_duration);
    if (!stretch) throw LoadError(QStringLiteral("Слишком малая длительность наложения."));

    // Both objects must live until read_mono has read their files, because destroying them deletes
    // the files.
    const auto video_file = make_temporary(QStringLiteral("_v_preview.wav"));
    const auto audio_file = make_temporary(QStringLiteral("_a_preview.wav"));
    if (cancelled.load()) throw LoadCancelled{};
    const QString ffmpeg = resolve_ffmpeg(request.ffmpeg_path);
    extract(ffmpeg, request.video_path, stretch->start_v, stretch->length, video_file->fileName(),
            QStringLiteral("FFmpeg не смог извлечь аудио из видео"), cancelled);
    extract(ffmpeg, *request.audio_path, stretch->start_a, stretch->length, audio_file->fileName(),
            QStringLiteral("FFmpeg не смог извлечь внешнее аудио"), cancelled);
    if (cancelled.load()) throw LoadCancelled{};

    PreviewTracks tracks;
    tracks.video = read_mono(video_file->fileName());
    tracks.audio = read_mono(audio_file->fileName());
    normalise_peak(tracks.video);
    normalise_peak(tracks.audio);
    // The extractions can differ in sample count, for instance when one file ends early. Cutting
    // at the end keeps equal indexes at the same moment.
    const std::size_t length = std::min(tracks.video.size(), tracks.audio.size());
    tracks.video.resize(length);
    tracks.audio.resize(length);
    tracks.video_display = _downsample_for_display(tracks.video, DISPLAY_POINTS);
    tracks.audio_display = _downsample_for_display(tracks.audio, DISPLAY_POINTS);
    tracks.duration = stretch->length;
    return tracks;
}

}  // namespace

// Works in clip time: recording second t lies at clip second t - offset. With offset 5, a clip of
// 60 s and a recording of 40 s, the overlap runs from 0 to 35 in the clip and starts 5 s into the
// recording. With offset -2, a clip of 10 s and a recording of 30 s, it starts 2 s into the clip
// and at 0 in the recording, and lasts 8 s.
std::optional<PreviewStretch> preview_stretch(double offset, double video_duration,
                                              double audio_duration) {
    const double start_v = std::max(0.0, -offset);
    const double end_v = std::min(video_duration, audio_duration - offset);
    const double overlap = end_v - start_v;
    // Written as a negation so that a NaN overlap, which a NaN video_duration gives, is refused as
    // well.
    if (!(overlap > kShortestOverlapSeconds)) return std::nullopt;
    return PreviewStretch{start_v, std::max(0.0, offset),
                          std::min(overlap, kLongestPreviewSeconds)};
}

std::vector<float> _downsample_for_display(std::span<const float> samples, std::size_t points) {
    if (samples.size() <= points) return {samples.begin(), samples.end()};
    // At least 1 here, since there are more samples than points. For 88,200 samples and 2000
    // points a block is 44 samples, and the last 200 are not looked at.
    const std::size_t block = samples.size() / points;
    std::vector<float> envelope(points);
    for (std::size_t b = 0; b < points; ++b) {
        const auto first = samples.begin() + static_cast<std::ptrdiff_t>(b * block);
        // Compares magnitudes but keeps the signed sample: of 0.5 and -0.9 the block yields -0.9.
        envelope[b] =
            *std::max_element(first, first + static_cast<std::ptrdiff_t>(block),
                              [](float x, float y) { return std::fabs(x) < std::fabs(y); });
    }
    return envelope;
}

PreviewRequest preview_request(const SyncResultEntry& item, const QString& ffmpeg_path) {
    PreviewRequest request;
    request.video_path = item.video_path;
    request.audio_path = item.audio_path;
    // Without the key the optional stays empty, and load_tracks refuses the request instead of
    // working with a made-up length.
    if (item.video_info.json().contains("duration"))
        request.video_duration = item.video_info.duration();
    if (item.audio_info && item.audio_info->json().contains("duration"))
        request.audio_duration = item.audio_info->duration();
    request.offset = item.offset;
    request.ffmpeg_path = ffmpeg_path;
    return request;
}

PreviewOutcome load_preview(const PreviewRequest& request, const std::atomic<bool>& cancelled) {
    PreviewOutcome outcome;
    try {
        outcome.tracks = load_tracks(request, cancelled);
    } catch (const LoadCancelled&) {
        // LoadCancelled does not derive from std::exception, so it needs a handler of its own to
        // stay apart from errors.
        outcome.cancelled = true;
    } catch (const std::exception& e) {
        outcome.error = QString::fromStdString(e.what());
    } catch (...) {
        outcome.error = QStringLiteral("неизвестная ошибка");
    }
    // A flag set late wins over whatever was reached: finished tracks or an error text are
    // dropped.
    if (cancelled.load()) {
        outcome = PreviewOutcome{};
        outcome.cancelled = true;
    }
    return outcome;
}

}  // namespace corvalo
