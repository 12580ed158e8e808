// SyncEngine's frame: tool paths, cancellation, FFmpeg runs, extraction, durations, profile.
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <cmath>

#include "dsp/stats.h"
#include "engine/audio.h"
#include "engine/media_probe.h"
#include "engine/sync_engine.h"
#include "engine/tools.h"
#include "shared/log.h"
#include "shared/media_files.h"
#include "shared/paths.h"

namespace corvalo {
namespace {

// Serves three purposes: how much is read to find the byte rate, what is taken off a file's size
// to get its sound bytes, and the smallest output that counts as written.
constexpr qint64 kWavHeaderBytes = 44;

// The sample rates that sound files use; a header outside them is broken or hostile (a 1 Hz
// header makes FFmpeg resample days of "sound").
constexpr int kMinSourceRate = 1000;
// Both limits are themselves accepted.
constexpr int kMaxSourceRate = 768000;
// An extraction may write this much more than the probed duration says (late sound padded to
// the file's start, containers that round their duration) before it is stopped.
constexpr double kDurationSlack = 1.1;
constexpr double kDurationSlackSeconds = 5.0;
// An extraction whose output has not grown for this long is stopped.
std::atomic<int> extraction_stall_ms{30000};

QString file_name_of(const QString& path) { return QFileInfo(path).fileName(); }

// The error carries the file's name without its folder.
ExtractionError extraction_error(const QString& cause, const QString& input_path) {
    return ExtractionError(cause, file_name_of(input_path));
}

// The byte rate that a WAV's header declares (0 while the header is not written yet).
qint64 wav_byte_rate(const QString& wav) {
    QFile file(wav);
    if (!file.open(QIODevice::ReadOnly)) return 0;
    const QByteArray header = file.read(kWavHeaderBytes);
    // The byte rate occupies bytes 28 to 31, so 32 bytes are enough to read it.
    if (header.size() < 32) return 0;
    const auto byte = [&](int i) {
        // Going through unsigned char stops bytes of 0x80 and above from becoming negative and
        // filling the upper bits when they are combined.
        return static_cast<qint64>(static_cast<unsigned char>(header[i]));
    };
    // The field is little-endian: 16 kHz mono 16-bit sound is 32000 bytes a second, stored as 00
    // 7D 00 00, and 0x7D << 8 gives 32000.
    return byte(28) | byte(29) << 8 | byte(30) << 16 | byte(31) << 24;
}

// The watch on an extraction's WAV: at most the probed duration (with slack) at the byte rate
// that FFmpeg wrote into the header, and a stop when the file stops growing.
OutputWatch extraction_watch(const QString& output_path, double probed_seconds) {
    OutputWatch watch;
    watch.path = output_path;
    // The limit is copied here, so a later change of the setting does not reach an extraction
    // already being watched.
    watch.stall_ms = extraction_stall_ms.load();
    // Without a probed duration there is no ceiling to derive, and only the stall limit applies.
    if (probed_seconds <= 0.0) return watch;
    // A probed 60 s allows 60 * 1.1 + 5 = 71 s, which at 32000 bytes a second is 2,272,000 bytes
    // of sound. The fixed part matters for short clips, where ten percent is next to nothing.
    const double ceiling_seconds = probed_seconds * kDurationSlack + kDurationSlackSeconds;
    // The byte rate is read from the header once it is there and then kept in the lambda, hence
    // mutable. Until then the rate is 0 and no size counts as too large. The path is captured by
    // value because the watch outlives this function.
    watch.too_large = [output_path, ceiling_seconds, byte_rate = qint64{0}](qint64 size) mutable {
        if (byte_rate == 0) byte_rate = wav_byte_rate(output_path);
        return byte_rate > 0 &&
               static_cast<double>(size - kWavHeaderBytes) > ceiling_seconds * byte_rate;
    };
    return watch;
}

}  // namespace

void _set_extraction_stall_ms(int milliseconds) { extraction_stall_ms.store(milliseconds); }

SyncEngine::SyncEngine()
    : SyncEngine(QDir(base_dir()).filePath(QStringLiteral("calibration_profile.json"))) {}

SyncEngine::SyncEngine(const QString& profile_path) { load_profile(profile_path); }

void SyncEngine::load_profile(const QString& path) {
    QFile file(path);
    // A missing profile is a normal state: the profile stays as it was and nothing is logged.
    if (!file.exists()) return;
    try {
        if (!file.open(QIODevice::ReadOnly)) {
            throw std::runtime_error(file.errorString().toStdString());
        }
        // Reading and parsing happen before the lock is taken, so other threads wait only for the
        // pointer swap. A parse error goes to the catch below and leaves the current profile in
        // place.
        auto profile =
            std::make_shared<nlohmann::json>(nlohmann::json::parse(file.readAll().toStdString()));
        {
            std::lock_guard lock(profile_mutex_);
            profile_ = std::move(profile);
        }
        log::info("Загружен калибровочный профиль параметров: %s", path);
    } catch (const std::exception& e) {
        log::debug("Калибровочный профиль не загружен: %s", e.what());
    }
}

QString SyncEngine::ffmpeg_path() {
    {
        std::lock_guard lock(tools_mutex_);
        if (ffmpeg_path_) return *ffmpeg_path_;
    }
    // Discovery runs outside the lock; concurrent first uses find the same path.
    const QString found = find_ffmpeg();
    std::lock_guard lock(tools_mutex_);
    // Checked again because set_ffmpeg_path or another first use may have stored a path while
    // discovery ran; the stored path wins over the found one.
    if (!ffmpeg_path_) ffmpeg_path_ = found;
    return *ffmpeg_path_;
}

void SyncEngine::set_ffmpeg_path(const QString& path) {
    std::lock_guard lock(tools_mutex_);
    ffmpeg_path_ = path;
}

std::optional<QString> SyncEngine::ffprobe_path() {
    {
        std::lock_guard lock(tools_mutex_);
        if (ffprobe_path_) return ffprobe_path_;
    }
    const std::optional<QString> found = find_ffprobe();
    std::lock_guard lock(tools_mutex_);
    // Only a successful search is kept. While nothing is found, each call searches again, so a
    // tool installed later is picked up.
    if (!ffprobe_path_ && found) ffprobe_path_ = found;
    return ffprobe_path_;
}

std::shared_ptr<const nlohmann::json> SyncEngine::calibration_profile() const {
    // The caller gets shared ownership, so the profile it holds stays alive when
    // set_calibration_profile or load_profile puts another in its place. Pointers from
    // profile_value are valid only as long as that ownership is held.
    std::lock_guard lock(profile_mutex_);
    return profile_;
}

void SyncEngine::set_calibration_profile(std::optional<nlohmann::json> profile) {
    std::lock_guard lock(profile_mutex_);
    // An absent value clears the profile, and the lookups then fall back to their defaults.
    profile_ = profile ? std::make_shared<const nlohmann::json>(std::move(*profile)) : nullptr;
}

// The flag stays set until reset_cancel, so every later check and FFmpeg run sees it too. Running
// processes are given its address and need no separate signal.
void SyncEngine::cancel() { cancel_requested_.store(true); }
void SyncEngine::reset_cancel() { cancel_requested_.store(false); }
bool SyncEngine::cancel_requested() const { return cancel_requested_.load(); }

void SyncEngine::_check_cancelled() const {
    if (cancel_requested()) throw CancelledError("Синхронизация отменена пользователем.");
}

ProcessResult SyncEngine::_run_ffmpeg(const QStringList& arguments, const OutputWatch* watch) {
    const QString program = ffmpeg_path();
    // The run has no time limit, since a long file may rightly take long; cancellation and the
    // optional watch are what end it early. A non-zero exit code is returned and not thrown, which
    // _get_duration relies on.
    ProcessResult result = run_process(program, arguments, std::nullopt, &cancel_requested_, watch);
    if (!result.started) {
        throw std::runtime_error("cannot start " + program.toStdString() + ": " +
                                 result.error.toStdString());
    }
    return result;
}

void SyncEngine::_extract_audio(const QString& input_path, const QString& output_path,
                                int sample_rate, bool keep_channels, const MediaInfo* probed) {
    // Nothing reads a file that would block or that cannot be media.
    if (const auto problem = media_file_problem(input_path))
        throw extraction_error(*problem, input_path);
    MediaInfo info;
    if (probed) {
        info = *probed;
    } else {
        ProbeOutcome probe =
            probe_media(input_path, ffmpeg_path(), ffprobe_path(), &cancel_requested_);
        // Must come before the look at probe.problem, so that a cancelled probe is reported as a
        // cancellation and not as a bad file.
        _check_cancelled();
        // A file the probe already knows is not media (text, a broken header) says so, rather
        // than failing FFmpeg twice and saying only that no sound came out.
        if (probe.problem) throw extraction_error(*probe.problem, input_path);
        info = std::move(probe.info);
    }
    // The rate is checked only where the probe saw a sound track. A file without one goes on to
    // FFmpeg, whose failure then gives the error.
    if (info.has_audio() &&
        (info.sample_rate() < kMinSourceRate || info.sample_rate() > kMaxSourceRate)) {
        throw extraction_error(
            QStringLiteral("Недопустимая частота дискретизации %1 Гц (звуковые файлы: 1–768 кГц)")
                .arg(info.sample_rate()),
            input_path);
    }
    // Zero or a negative rate asks for the engine's own rate.
    const int rate = sample_rate > 0 ? sample_rate : SAMPLE_RATE;
    QStringList args{QStringLiteral("-y"),  QStringLiteral("-i"),  ffmpeg_file_arg(input_path),
                     QStringLiteral("-vn"), QStringLiteral("-af"), sound_from_file_start_filter(),
                     QStringLiteral("-ar"), QString::number(rate)};
    if (!keep_channels) args << QStringLiteral("-ac") << QStringLiteral("1");
    args << QStringLiteral("-c:a") << QStringLiteral("pcm_s16le") << ffmpeg_file_arg(output_path);

    // The ceiling comes from the probed duration, so a caller that passes its own MediaInfo also
    // decides how much output is allowed.
    const OutputWatch watch = extraction_watch(output_path, info.duration());
    const ProcessResult r = _run_ffmpeg(args, &watch);
    // Created after the run because QFileInfo caches what it reads, and the finished file's size
    // is wanted.
    const QFileInfo out(output_path);
    // A run may end between two looks at its output: the ceiling holds for the finished file too.
    const bool too_large =
        r.output_too_large || (out.exists() && watch.too_large && watch.too_large(out.size()));
    if (r.exit_code == 0 && !too_large && out.exists() && out.size() >= kWavHeaderBytes) return;
    // Whatever a stopped or failed run wrote is not a usable WAV.
    QFile::remove(output_path);
    // A cancelled run also ends without a usable result. Checked before the causes below, it is
    // neither reported as an extraction failure nor tried again in mono.
    _check_cancelled();
    if (too_large) {
        throw extraction_error(
            QStringLiteral("Звук длиннее, чем указано в файле (%1 с); извлечение остановлено")
                .arg(info.duration(), 0, 'f', 1),
            input_path);
    }
    if (r.stalled) {
        throw extraction_error(
            QStringLiteral("Извлечение звука остановлено: FFmpeg не продвигается %1 с")
                .arg(watch.stall_ms / 1000),
            input_path);
    }
    const QString error_text =
        r.exit_code != 0 ? decode_utf8_lossy(r.std_err) : QStringLiteral("Файл пуст");
    // Thrown before the mono retry, which would write to the same full disk.
    if (error_text.contains(QStringLiteral("No space left on device"))) {
        throw extraction_error(QStringLiteral("Нет места на диске для временных файлов (%1)")
                                   .arg(QDir::toNativeSeparators(out.absolutePath())),
                               input_path);
    }
    // Some channel layouts may fail where a mono mix succeeds, so the extraction is tried once
    // more in mono. Passing false ends the recursion after that one retry, and passing info spares
    // a second probe.
    if (keep_channels) {
        _extract_audio(input_path, output_path, rate, false, &info);
        return;
    }
    log::error("FFmpeg extract audio failed for %s: %s", input_path, error_text.left(400));
    throw std::runtime_error(
        (QStringLiteral("Файл не содержит аудиодорожку или не удалось извлечь звук:\n") +
         QFileInfo(input_path).fileName())
            .toStdString());
}

double SyncEngine::_get_duration(const QString& path) {
    // ffprobe is asked first. If it is absent, fails or gives no duration, FFmpeg's banner is read
    // instead, and 0.0 means that neither knew.
    if (const auto ffprobe = ffprobe_path()) {
        try {
            const ProcessResult r =
                run_process(*ffprobe,
                            {QStringLiteral("-v"), QStringLiteral("error"),
                             QStringLiteral("-show_entries"), QStringLiteral("format=duration"),
                             QStringLiteral("-of"), QStringLiteral("json"), ffmpeg_file_arg(path)},
                            _ffprobe_timeout_ms());
            // Caught just below, so a timeout or failed start is only logged and FFmpeg gets its
            // turn.
            if (!r.started || r.timed_out) throw std::runtime_error(r.error.toStdString());
            if (r.exit_code == 0) {
                if (const auto duration = _ffprobe_duration(r.std_out)) return *duration;
            }
        } catch (const std::exception& e) {
            log::debug("ffprobe duration failed %s: %s", path, e.what());
        }
    }
    // With an input and no output FFmpeg prints the file's details to stderr and exits with an
    // error, so the exit code is ignored here. A failure to start FFmpeg still throws.
    const ProcessResult r =
        _run_ffmpeg({QStringLiteral("-i"), ffmpeg_file_arg(path), QStringLiteral("-hide_banner")});
    return _banner_duration(decode_utf8_lossy(r.std_err)).value_or(0.0);
}

std::vector<SignalPtr> _extract_channel_signals(const SampleBlock* block, SignalPtr mix) {
    // The result has at least one entry, so callers may take the first without a check; here it is
    // an empty signal.
    if (!block || block->empty()) return {std::make_shared<const Signal>()};
    if (block->channel_count() == 1) return {block->channels.front()};
    // The mix comes first, ahead of the single channels. A mix the caller already has is reused in
    // place of a new one.
    std::vector<SignalPtr> signals{mix ? std::move(mix) : mono_mix(*block)};
    // The limit is on channels looked at, not on channels kept: a live channel past the first
    // kMaxChannelSignals is not added even if earlier ones were silent.
    const std::size_t n = std::min(block->channel_count(), kMaxChannelSignals);
    for (std::size_t c = 0; c < n; ++c) {
        if (is_live_channel(dsp::mean_std(*block->channels[c]).std)) {
            signals.push_back(block->channels[c]);
        }
    }
    return signals;
}

const nlohmann::json* profile_value(const nlohmann::json* profile, const char* key) {
    // A null result stands alike for no profile, a profile that is not an object, an empty one and
    // a missing key. Otherwise the pointer refers into the profile and lives only as long as it
    // does.
    if (!profile || !profile->is_object() || profile->empty()) return nullptr;
    const auto it = profile->find(key);
    return it == profile->end() ? nullptr : &*it;
}

double profile_number(const nlohmann::json& value, double fallback) {
    if (value.is_number()) return value.get<double>();
    // Numbers written as text count too: " 300 " gives 300, while "abc", true or null gives the
    // fallback.
    if (value.is_string()) {
        bool ok = false;
        const double v = QString::fromStdString(value.get<std::string>()).trimmed().toDouble(&ok);
        if (ok) return v;
    }
    return fallback;
}

double profile_number(const nlohmann::json* object, const char* key, double fallback) {
    if (!object || !object->is_object()) return fallback;
    const auto it = object->find(key);
    return it == object->end() ? fallback : profile_number(*it, fallback);
}

std::optional<BandWeights> profile_band_weights(const nlohmann::json* profile) {
    const nlohmann::json* w = profile_value(profile, "onset_band_weights");
    if (!w || !w->is_object()) return std::nullopt;
    BandWeights weights;
    // A weight that is not a number becomes 1.0, which is also what band_weight uses for a band
    // with no entry.
    for (const auto& [name, value] : w->items()) weights[name] = profile_number(value, 1.0);
    return weights;
}

}  // namespace corvalo
