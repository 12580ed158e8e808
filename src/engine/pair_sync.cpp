// Pair synchronisation: one clip against one recording, end to end.
#include <QDir>
#include <QFileInfo>
#include <QTemporaryDir>
#include <algorithm>
#include <cmath>
#include <functional>

#include "engine/analysis.h"
#include "engine/audio.h"
#include "engine/drift_search.h"
#include "engine/ltc_decoder.h"
#include "engine/media_probe.h"
#include "engine/search/arrival_agreement.h"
#include "engine/search/verification.h"
#include "engine/sync_engine.h"
#include "engine/timecode/timecode_sync.h"
#include "shared/file_names.h"
#include "shared/interface_constants.h"
#include "shared/log.h"

namespace corvalo {
namespace {

QString file_name(const QString& path) { return QFileInfo(path).fileName(); }

struct Thresholds {
    double min_ncc = 0.2;
    double min_psr = 0.85;
    double min_confidence = 0.18;
};

Thresholds rejection_thresholds(const nlohmann::json* profile) {
    const nlohmann::json* r = profile_value(profile, "rejection_thresholds");
    const Thresholds defaults;
    return {profile_number(r, "min_ncc", defaults.min_ncc),
            profile_number(r, "min_psr", defaults.min_psr),
            profile_number(r, "min_confidence", defaults.min_confidence)};
}

// PSR of a match: the top NCC itself when the fine value is 0, else NCC / ((1 - NCC) / 2), at
// most 50.
double psr_of(double top_ncc, double fine) {
    if (!(fine > 0)) return top_ncc;
    return std::min(50.0, top_ncc / std::max(0.001, (1.0 - top_ncc) * 0.5));
}

bool is_noise(double top_ncc, double fine, double psr, double confidence, const Thresholds& t) {
    return top_ncc < t.min_ncc || (psr < t.min_psr && top_ncc < t.min_ncc + 0.1) ||
           (top_ncc < t.min_ncc + 0.05 && fine < 0.015) || confidence < t.min_confidence;
}

// True when every match whose top NCC is at most `largest` is noise, whatever its fine value: by
// the first rule, or by the PSR rule, since PSR rises with the NCC and is smallest for a fine value
// of 0 (with the defaults: below 0.85 / 2.85, about 0.298). The same expressions as the verdict, so
// the bound holds in floating point too.
bool certainly_noise(double largest, const Thresholds& t) {
    return largest < t.min_ncc || (largest < t.min_ncc + 0.1 && psr_of(largest, 1.0) < t.min_psr);
}

const QString& noise_report() {
    static const QString text = QStringLiteral("Совпадение не найдено — слабый или нечеткий звук");
    return text;
}
const QString& noise_message() {
    static const QString text = QStringLiteral(
        "Совпадение не найдено.\nСлишком слабая корреляция звуковых дорожек (тишина или шум).");
    return text;
}
// A match that the verification did not confirm: the search's best place is a coincidence.
const QString& unconfirmed_report() {
    static const QString text =
        QStringLiteral("Совпадение не подтверждено — сходство звука случайное");
    return text;
}
const QString& unconfirmed_message() {
    static const QString text = QStringLiteral(
        "Совпадение не найдено.\nСходство не подтвердилось на всей длине клипа (случайное "
        "совпадение звука).");
    return text;
}
// A recording that resembles itself holds the clip's sound equally well at two places.
QString ambiguous_report(double a, double b) {
    return QStringLiteral("Совпадение неоднозначно: %1с и %2с")
        .arg(signed_fixed(std::min(a, b), 3), signed_fixed(std::max(a, b), 3));
}
QString ambiguous_message(double a, double b) {
    return QStringLiteral(
               "Совпадение неоднозначно.\nЗвук клипа одинаково совпадает с записью на %1с и на "
               "%2с.")
        .arg(signed_fixed(std::min(a, b), 3), signed_fixed(std::max(a, b), 3));
}
const QString& scoring_report() {
    static const QString text = QStringLiteral("Оценка качества синхронизации...");
    return text;
}

void report_progress(const SyncInputs& in, double fraction, const QString& message) {
    if (in.progress_cb) in.progress_cb(fraction, message);
}

QString success_message(double offset, double drift_ms_per_min, bool inverted) {
    QString message = QStringLiteral("Синхронизировано: %1с").arg(signed_fixed(offset, 3));
    if (std::fabs(drift_ms_per_min) >= 1.0) {
        message +=
            QStringLiteral(" (дрифт кварца: %1 мс/мин)").arg(signed_fixed(drift_ms_per_min, 1));
    }
    if (inverted) message += QStringLiteral(" (⚠️ Противофаза)");
    return message;
}

struct Score {
    double psr;
    double confidence;
};

Score score_of(const BestMatch& best) {
    const double top_ncc = best.coarse_value;
    const double psr = psr_of(top_ncc, best.fine_value);
    const double bonus = std::min(0.15, std::max(0.0, (psr - 3.0) * 0.02));
    return {psr, std::min(1.0, std::max(0.0, top_ncc * 0.5 + best.fine_value * 0.35 + bonus))};
}

bool out_of_range(double offset, double clip_duration, double recording_duration) {
    return offset < -clip_duration + 1.0 || offset > recording_duration - 1.0;
}
void reject_out_of_range(const SyncInputs& in, SyncResult& result) {
    report_progress(in, 1.0, QStringLiteral("Совпадение вне диапазона аудио"));
    result.message = QStringLiteral(
        "Совпадение вне диапазона аудиозаписи.\nВидео не попадает в записанный период "
        "рекордера.");
}

// The candidates of the highest coarse values that the arrivals' round's first look aligns. Its
// place must be among them: the far cameras and rooms found by the round had it at most sixth.
constexpr std::size_t kFirstLookAligned = 8;
// The first look aligns its candidates on every second sample: its winner's place need only be
// within the agreement's range.
constexpr std::size_t kFirstLookStep = 2;
// Windows on one line that let the first look go on to the whole search: half of what the
// agreement accepts.
constexpr std::size_t kLineWorthAligning = 2;
// The low bands' search aligns only its three highest: the place it is for must stand out in
// their own coarse values.
constexpr std::size_t kLowBandsAligned = 3;

void log_arrivals(const SyncInputs& in, const BestMatch& best, const ArrivalAgreement& a,
                  int tries) {
    log::debug(
        "Arrivals %s ↔ %s near %.3fs: windows %d, with arrivals %d, on one line %d at %.4fs "
        "(%.3f ms/min), chance %.3g over %d tries",
        file_name(in.video_path), file_name(in.audio_path), best.offset,
        static_cast<int>(a.windows), static_cast<int>(a.arrivals), static_cast<int>(a.on_line),
        a.offset, a.drift_rate * 60000.0, std::min(1.0, a.chance * tries), tries);
}

// Whether the winner of the arrivals' round's first look has windows agreeing on a line; where
// it has none, its agreement is the one the round logs for the pair.
bool first_look_agrees(const SyncInputs& in, const BestMatch& best, int tries) {
    const ArrivalAgreement a =
        arrival_agreement(*best.clip_signal, *best.recording_signal, best.offset, best.limits);
    if (a.on_line >= kLineWorthAligning) return true;
    log_arrivals(in, best, a, tries);
    return false;
}

// The verdict of the arrivals' round on the search's winner, whatever its scores: the agreement
// of the direct-sound arrivals around it, then the range, then the verification's check that the
// recording does not hold the clip's sound as well elsewhere (a loop agrees at each repeat).
SyncResult decide_by_arrivals(const SyncInputs& in, const BestMatch& best, int tries,
                              double clip_duration, double recording_duration, double placements,
                              SyncResult result) {
    report_progress(in, 0.9, scoring_report());
    const auto [psr, confidence] = score_of(best);
    result.confidence = confidence;
    result.psr = psr;
    const ArrivalAgreement a =
        arrival_agreement(*best.clip_signal, *best.recording_signal, best.offset, best.limits);
    log_arrivals(in, best, a, tries);
    if (!arrivals_accept(a, tries)) {
        report_progress(in, 1.0, noise_report());
        result.message = noise_message();
        return result;
    }
    if (out_of_range(a.offset, clip_duration, recording_duration)) {
        reject_out_of_range(in, result);
        return result;
    }
    const Verification check = verify_placement(*best.clip_signal, *best.recording_signal,
                                                Placement{a.offset, a.drift_rate}, best.limits.low,
                                                best.limits.high, placements);
    if (check.ambiguous) {
        report_progress(in, 1.0, ambiguous_report(a.offset, check.rival_offset));
        result.message = ambiguous_message(a.offset, check.rival_offset);
        result.ambiguous = true;
        return result;
    }
    const double drift_ms_per_min = a.drift_rate * 60000.0;
    result.message = success_message(a.offset, drift_ms_per_min, a.polarity_reversed);
    report_progress(in, 1.0, result.message);
    log::info(
        "=== SYNC RESULT: SUCCESS by arrivals offset=%.3fs confidence=%.2f ncc=%.4f psr=%.2f %s ↔ "
        "%s ===",
        a.offset, confidence, best.coarse_value, psr, file_name(in.video_path),
        file_name(in.audio_path));
    result.offset_seconds = a.offset;
    result.offset_end_seconds = a.offset + a.drift_rate * clip_duration;
    result.drift_ms_per_min = drift_ms_per_min;
    result.drift_rate = a.drift_rate;
    result.success = true;
    result.is_phase_inverted = a.polarity_reversed;
    return result;
}

// One side of the pair: its samples, taken from the caller or read here.
struct Side {
    std::shared_ptr<const SampleBlock> block;  // absent for a recording given as its onset record
    std::size_t frames = 0;
    double duration = 0.0;
};

// A drift measured on the clip played at `scale` (recording seconds per clip second), as drift
// of the clip itself: the first sample stays where it is.
DriftResult on_clip_clock(const DriftResult& measured, double scale, double clip_duration) {
    DriftResult d;
    d.offset = measured.offset;
    d.drift_rate = scale * (1.0 + measured.drift_rate) - 1.0;
    d.drift_ms_per_min = d.drift_rate * 60000.0;
    d.offset_end = d.offset + d.drift_rate * clip_duration;
    return d;
}

// The verdict of the search's winner by the rules: the noise rules and the chance level on its
// scores, the range, then the verification at the placement the drift measurement gives, and the
// polarity. scale: the clip's time scale in the drift-tolerant search (1 elsewhere).
SyncResult decide_by_rules(const SyncInputs& in, const BestMatch& best, const Thresholds& t,
                           const nlohmann::json* profile, double clip_duration,
                           double recording_duration, double scale, double placements,
                           SyncResult result) {
    const DriftResult measured = clip_duration >= 20.0
                                     ? measure_drift(best, clip_duration * scale)
                                     : DriftResult{best.offset, 0.0, 0.0, best.offset};
    const DriftResult drift =
        scale != 1.0 ? on_clip_clock(measured, scale, clip_duration) : measured;
    report_progress(in, 0.9, scoring_report());

    const double top_ncc = best.coarse_value;
    const double fine = best.fine_value;
    const auto [psr, confidence] = score_of(best);
    result.confidence = confidence;
    result.psr = psr;

    // The fixed thresholds of is_noise do not grow with the number of lags tried; a clip whose
    // sound is not in this recording can still reach them somewhere by chance. Only ever rejects
    // more.
    const bool noise = is_noise(top_ncc, fine, psr, confidence, t);
    const bool by_chance = !noise && !stands_clear_of_chance(best.chance, profile);
    if (by_chance) {
        log::debug(
            "Match at %.3fs rejected at chance level: score %.2f, clip events %.1f (ncc=%.4f)",
            best.offset, best.chance.score, best.chance.clip_events, top_ncc);
    }
    if (noise || by_chance) {
        report_progress(in, 1.0, noise_report());
        result.message = noise_message();
        return result;
    }
    const double offset = drift.offset;
    if (out_of_range(offset, clip_duration, recording_duration)) {
        reject_out_of_range(in, result);
        return result;
    }
    // The search's scores are the largest of very many tries; a measure it did not optimise,
    // judged against this pair's own decoys, decides whether the sound is really there.
    const Placement placement{measured.offset, measured.drift_rate};
    const Verification check =
        verify_placement(*best.clip_signal, *best.recording_signal, placement, best.limits.low,
                         best.limits.high, placements);
    log::debug(
        "Verification %s ↔ %s at %.3fs: score %.4f, decoys %.4f sd %.4f (%d), z %.2f "
        "needed %.2f, blocks %d structured %d, rivals t %.2f%s",
        file_name(in.video_path), file_name(in.audio_path), offset, check.score, check.null_mean,
        check.null_sd, static_cast<int>(check.decoys), check.z, check.needed,
        static_cast<int>(check.blocks), static_cast<int>(check.structured), check.rival_t,
        check.ambiguous ? " ambiguous" : (check.over_repeats ? " over repeats" : ""));
    if (check.ambiguous) {
        report_progress(in, 1.0, ambiguous_report(offset, check.rival_offset));
        result.message = ambiguous_message(offset, check.rival_offset);
        result.ambiguous = true;
        return result;
    }
    if (!check.confirmed) {
        report_progress(in, 1.0, unconfirmed_report());
        result.message = unconfirmed_message();
        return result;
    }
    // The direct sound's sign, where the probe's windows agree on it, is the polarity: a far
    // camera's plain correlation around the placement mixes reflections of either sign, and a
    // device's high-pass filter turns the phase of the band where speech is loudest.
    bool inverted = best.polarity_of_direct_sound && best.polarity_reversed;
    if (best.polarity_reversed && !best.polarity_of_direct_sound) {
        const Polarity polarity = judge_polarity(*best.clip_signal, *best.recording_signal,
                                                 placement, best.limits.low, best.limits.high);
        inverted = polarity.reversed;
        log::debug("Polarity %s ↔ %s: upright %.4f inverted %.4f, decoys %.4f sd %.4f -> %s",
                   file_name(in.video_path), file_name(in.audio_path), polarity.upright,
                   polarity.inverted, polarity.null_mean, polarity.null_sd,
                   inverted ? "reversed" : "upright");
    }
    const QString message = success_message(offset, drift.drift_ms_per_min, inverted);
    report_progress(in, 1.0, message);
    log::info("=== SYNC RESULT: SUCCESS offset=%.3fs confidence=%.2f ncc=%.4f psr=%.2f %s ↔ %s ===",
              offset, confidence, top_ncc, psr, file_name(in.video_path), file_name(in.audio_path));
    result.offset_seconds = offset;
    result.offset_end_seconds = drift.offset_end;
    result.drift_ms_per_min = drift.drift_ms_per_min;
    result.drift_rate = drift.drift_rate;
    result.success = true;
    result.message = message;
    result.is_phase_inverted = inverted;
    return result;
}

// A recording's onset record as the acoustic path builds it when the caller gave none.
std::shared_ptr<const OnsetRecord> onset_record_of(const SampleBlock& block, const SourcePtr& mono,
                                                   const nlohmann::json* profile) {
    const std::optional<BandWeights> weights = profile_band_weights(profile);
    const auto* memory_mono = dynamic_cast<const MemorySignal*>(mono.get());
    return make_onset_record(
        _extract_channel_signals(&block, memory_mono ? memory_mono->signal() : nullptr),
        weights ? &*weights : nullptr, {});
}

// A pair where both files carry a timecode, with what the timecode path works on.
struct TimecodePair {
    SourceTimecode clip_tc;
    SourceTimecode recording_tc;
    std::shared_ptr<const SampleBlock> clip_block;
    std::shared_ptr<const ClipAnalysis> clip;
    std::shared_ptr<const SampleBlock>
        recording_block;  // absent for a recording given as its record
    SourcePtr recording_mono;
    double clip_duration = 0.0;
    double recording_duration = 0.0;
};

// The full acoustic search of the pair, without its timecodes, on the given signals; its
// verification stands as for any acoustic match. Progress goes on to the caller's callback but
// for the first and the last report, which the timecode path makes itself; the last is kept in
// `last_report`.
SyncResult acoustic_search(SyncEngine& engine, const SyncInputs& in, const TimecodePair& pair,
                           const std::shared_ptr<const ClipAnalysis>& clip,
                           const std::shared_ptr<const OnsetRecord>& recording,
                           const SyncResult& shown, QString* last_report) {
    SyncInputs a;
    a.video_path = in.video_path;
    a.audio_path = in.audio_path;
    if (in.progress_cb) {
        a.progress_cb = [&in, last_report](double fraction, const QString& message) {
            if (fraction >= 1.0)
                *last_report = message;
            else if (fraction > 0.0)
                in.progress_cb(fraction, message);
        };
    }
    a.video_data = pair.clip_block;
    a.audio_data = recording ? nullptr : pair.recording_block;
    a.audio_onset_cache = recording;
    a.ltc_v_cache.emplace();
    a.ltc_a_cache.emplace();
    a.video_timecode.emplace();
    a.audio_timecode.emplace();
    a.video_duration = pair.clip_duration;
    a.audio_duration = pair.recording_duration;
    a.video_analysis = clip;
    if (shown.video_waveform)
        a.video_preview = std::make_shared<const std::vector<float>>(*shown.video_waveform);
    if (shown.audio_waveform)
        a.audio_preview = std::make_shared<const std::vector<float>>(*shown.audio_waveform);
    a.successful_only = in.successful_only;
    a.drift_tolerant = in.drift_tolerant;
    return engine.sync(a);
}

SoundAnswer answer_of_match(const SyncResult& match) {
    SoundAnswer answer;
    answer.offset = match.offset_seconds;
    answer.offset_end = match.offset_end_seconds;
    answer.drift_rate = match.drift_rate;
    answer.drift_ms_per_min = match.drift_ms_per_min;
    answer.inverted = match.is_phase_inverted;
    answer.confidence = match.confidence;
    answer.psr = match.psr;
    return answer;
}

// Placing a pair by its two timecodes, checked by the sound. Where the clip's span lies inside the
// recording, the sound near the timecode's offset confirms it or moves it by up to
// kSoundCheckFrames; when that does not confirm, the full acoustic search decides: a verified
// match anywhere is taken over the timecode (and the disagreement reported), none leaves the
// timecode standing, marked unconfirmed. Outside the recording the acoustic search alone
// decides, and its answer is measured against the timecode too. A pair placed by LTC on both
// sides is checked on its live sound only.
SyncResult sync_by_timecode(SyncEngine& engine, const SyncInputs& in, const TimecodePair& pair,
                            const SyncResult& shown) {
    const std::shared_ptr<const nlohmann::json> profile = engine.calibration_profile();
    const double offset = timecode_offset(pair.clip_tc, pair.recording_tc);
    const bool by_ltc = timecode_method(pair.clip_tc, pair.recording_tc) == QStringLiteral("ltc");
    std::shared_ptr<const OnsetRecord> recording =
        in.audio_onset_cache && !in.audio_onset_cache->empty() ? in.audio_onset_cache : nullptr;
    std::shared_ptr<const ClipAnalysis> clip = pair.clip;
    if (by_ltc) {
        if (!recording)
            recording = onset_record_of(*pair.recording_block, pair.recording_mono, profile.get());
        clip = without_ltc(*clip);
        recording = without_ltc(*recording, offset);
    }
    const auto finish = [&](SyncResult placed) {
        placed.video_duration = pair.clip_duration;
        placed.audio_duration = pair.recording_duration;
        placed.video_waveform = shown.video_waveform;
        placed.audio_waveform = shown.audio_waveform;
        report_progress(in, 1.0, placed.message);
        return placed;
    };
    if (clip->signals.empty() || (recording && recording->empty())) {
        return finish(decide_timecode_sync(pair.clip_tc, pair.recording_tc, offset, std::nullopt,
                                           Unanswered::kOnlyTimecode));
    }
    const bool inside =
        span_inside(offset, pair.clip_duration, pair.recording_duration, pair.clip_tc);
    if (inside) {
        const SourcePtr signal = recording ? recording->signals.front() : pair.recording_mono;
        const std::optional<SoundCheck> near =
            check_by_sound(*clip, *signal, offset, kSoundCheckFrames / pair.clip_tc.rate.fps());
        if (near && near->confirms) {
            return finish(
                decide_timecode_sync(pair.clip_tc, pair.recording_tc, offset,
                                     answer_of_check(*near, *clip, signal, pair.clip_duration)));
        }
    }
    QString last_report;
    SyncResult match = acoustic_search(engine, in, pair, clip, recording, shown, &last_report);
    if (match.success) {
        return finish(
            decide_timecode_sync(pair.clip_tc, pair.recording_tc, offset, answer_of_match(match)));
    }
    if (inside) {
        return finish(decide_timecode_sync(pair.clip_tc, pair.recording_tc, offset, std::nullopt,
                                           Unanswered::kNotConfirmed));
    }
    if (!last_report.isEmpty()) report_progress(in, 1.0, last_report);
    return match;
}

}  // namespace

SyncResult SyncEngine::sync(const SyncInputs& in) {
    log::info("=== SYNC START: video=%s audio=%s ===", file_name(in.video_path),
              file_name(in.audio_path));
    _check_cancelled();
    report_progress(in, 0.0, QStringLiteral("Чтение медиафайлов..."));
    // The working folder and everything in it goes when this call returns or raises.
    QTemporaryDir work(QDir(QDir::tempPath()).filePath(QStringLiteral("corvalo_XXXXXX")));
    try {
        if (!work.isValid()) throw std::runtime_error("cannot create a temporary folder");
        return sync_unguarded(in, work.path());
    } catch (const CancelledError&) {
        throw;
    } catch (const std::exception& e) {
        log::exception(log::format("Ошибка синхронизации %s ↔ %s", in.video_path, in.audio_path),
                       e);
        const QString text = QString::fromUtf8(e.what());
        report_progress(in, 1.0, QStringLiteral("Ошибка: ") + text);
        SyncResult failed;
        failed.message = QStringLiteral("Ошибка синхронизации:\n") + text;
        return failed;
    }
}

std::optional<SourceTimecode> SyncEngine::container_timecode(const QString& path) {
    if (path.isEmpty() || !path_exists(path)) return std::nullopt;
    return get_media_info(path, ffmpeg_path(), ffprobe_path()).timecode();
}

SyncResult SyncEngine::sync_unguarded(const SyncInputs& in, const QString& work_dir) {
    const auto duration_of = [&](const QString& path, const std::optional<double>& known) {
        if (known) return *known;
        return !path.isEmpty() && path_exists(path) ? _get_duration(path) : 0.0;
    };
    // A recording given as its onset record alone (the batch's way) is read from its sources.
    const bool audio_from_record =
        !in.audio_data && in.audio_onset_cache && !in.audio_onset_cache->empty();
    const auto load = [&](const QString& path, const std::shared_ptr<const SampleBlock>& data,
                          const std::optional<QString>& wav, const QString& working_name,
                          double fraction, const QString& message, double duration,
                          std::size_t* given_frames) {
        Side side{data, 0, duration};
        if (data || given_frames) {
            side.frames = data ? data->frames() : *given_frames;
            if (side.duration <= 0.0)
                side.duration = static_cast<double>(side.frames) / SAMPLE_RATE;
            return side;
        }
        _check_cancelled();
        report_progress(in, fraction, message);
        QString wav_path;
        if (wav && QFileInfo::exists(*wav)) {
            wav_path = *wav;
        } else {
            wav_path = QDir(work_dir).filePath(working_name);
            _extract_audio(path, wav_path);
        }
        side.block = std::make_shared<const SampleBlock>(read_wav(wav_path));
        side.frames = side.block->frames();
        return side;
    };

    SyncResult result;
    const double video_duration = duration_of(in.video_path, in.video_duration);
    const double audio_duration = duration_of(in.audio_path, in.audio_duration);
    std::size_t record_frames =
        audio_from_record ? in.audio_onset_cache->signals.front()->size() : 0;
    const Side video =
        load(in.video_path, in.video_data, in.video_wav_path, QStringLiteral("video.wav"), 0.05,
             QStringLiteral("Извлечение звука из видео..."), video_duration, nullptr);
    const Side audio =
        load(in.audio_path, in.audio_data, in.audio_wav_path, QStringLiteral("audio.wav"), 0.15,
             QStringLiteral("Извлечение звука рекордера..."), audio_duration,
             audio_from_record ? &record_frames : nullptr);
    result.video_duration = video.duration;
    result.audio_duration = audio.duration;
    if (video.frames < SAMPLE_RATE / 4 || audio.frames < SAMPLE_RATE / 4) {
        result.message = QStringLiteral("Один из файлов слишком короткий для анализа.");
        return result;
    }

    // The first channel signal of an analysis is the mono mix: reuse it rather than mix again.
    const SignalPtr video_mono = in.video_analysis && !in.video_analysis->signals.empty()
                                     ? in.video_analysis->signals.front().signal
                                     : mono_mix(*video.block);
    const SourcePtr audio_mono = in.audio_onset_cache && !in.audio_onset_cache->empty()
                                     ? in.audio_onset_cache->signals.front()
                                     : std::make_shared<const MemorySignal>(mono_mix(*audio.block));
    result.video_waveform = in.video_preview ? *in.video_preview : preview_of(*video_mono);
    result.audio_waveform = in.audio_preview ? *in.audio_preview : preview_of(*audio_mono);

    const std::shared_ptr<const nlohmann::json> profile = calibration_profile();
    std::shared_ptr<const ClipAnalysis> clip = in.video_analysis;
    try {
        const std::optional<LtcResult> ltc_v =
            in.ltc_v_cache ? *in.ltc_v_cache : decode_ltc_from_audio(*video_mono, SAMPLE_RATE);
        const std::optional<LtcResult> ltc_a =
            in.ltc_a_cache ? *in.ltc_a_cache : decode_ltc_from_audio(*audio_mono, SAMPLE_RATE);
        const std::optional<SourceTimecode> tc_v = placing_timecode(
            ltc_v, in.video_timecode ? *in.video_timecode : container_timecode(in.video_path),
            SAMPLE_RATE);
        const std::optional<SourceTimecode> tc_a = placing_timecode(
            ltc_a, in.audio_timecode ? *in.audio_timecode : container_timecode(in.audio_path),
            SAMPLE_RATE);
        if (tc_v && tc_a) {
            if (!clip) clip = make_clip_analysis(*video.block, video_mono, profile.get());
            const TimecodePair pair{*tc_v,       *tc_a,      video.block,    clip,
                                    audio.block, audio_mono, video.duration, audio.duration};
            return sync_by_timecode(*this, in, pair, result);
        }
    } catch (const CancelledError&) {
        throw;  // from the acoustic search that checks a timecode
    } catch (const std::exception& e) {
        log::debug("LTC check skipped: %s", e.what());
    }

    _check_cancelled();
    report_progress(in, 0.25, QStringLiteral("Вычисление спектральных онсетов по каналам..."));
    if (!clip) clip = make_clip_analysis(*video.block, video_mono, profile.get());
    log::info("Детекция акустической среды: видео=%s", clip->environment);
    std::shared_ptr<const OnsetRecord> recording = in.audio_onset_cache;
    if (!recording || recording->empty()) {
        const std::optional<BandWeights> weights = profile_band_weights(profile.get());
        const auto* memory_mono = dynamic_cast<const MemorySignal*>(audio_mono.get());
        recording =
            make_onset_record(_extract_channel_signals(
                                  audio.block.get(), memory_mono ? memory_mono->signal() : nullptr),
                              weights ? &*weights : nullptr, {});
    }

    const Thresholds t = rejection_thresholds(profile.get());
    const bool arrivals_decide = in.arrival_tries > 0;
    std::function<bool(double)> certain_noise;
    std::function<bool(const ChanceLevel&)> rejected_by_chance;
    if (in.successful_only && !arrivals_decide) {
        certain_noise = [&t](double largest) { return certainly_noise(largest, t); };
        rejected_by_chance = [&profile](const ChanceLevel& c) {
            return !stands_clear_of_chance(c, profile.get());
        };
    }
    // The drift-tolerant search looks at the clip played on the recorder's clock.
    double scale = 1.0;
    std::shared_ptr<const ClipAnalysis> searched = clip;
    if (in.drift_tolerant && !clip->signals.empty()) {
        scale =
            best_time_scale(clip->signals.front(), *recording, drift_search_max_ppm(profile.get()));
        const SampleBlock block = rescaled(*video.block, scale);
        searched = make_clip_analysis(block, mono_mix(block), profile.get());
    }
    // The arrivals' round searches the two mixes only: it runs for every recording of a clip that
    // none accepted, and the faint sound it is for is in the mix as much as in any channel.
    if (arrivals_decide) {
        searched = mixes_only(*searched);
        recording = mixes_only(*recording);
    }
    // The arrivals' round first looks at its highest candidates alone: most of the round's pairs
    // are of unrelated sound, whose winner no agreement holds wherever it lies. The whole search,
    // and with it the verdict, follows where the first look's winner has windows agreeing
    // already.
    const bool first_look = arrivals_decide && shortcuts_enabled();
    const SearchOptions options{shortcuts_enabled(), first_look ? kFirstLookAligned : 0,
                                first_look ? kFirstLookStep : 1};
    std::optional<BestMatch> best = onset_correlation_search(
        *searched, *recording, profile.get(), certain_noise, options, rejected_by_chance);
    if (!best) {
        result.message = QStringLiteral("Совпадение не найдено.");
        return result;
    }
    if (best->certain_noise) {  // the caller discards it: its confidence and psr stay 0
        report_progress(in, 0.9, scoring_report());
        report_progress(in, 1.0, noise_report());
        result.message = noise_message();
        return result;
    }
    const double placements =
        static_cast<double>(audio.frames + video.frames) *
        static_cast<double>(searched->signals.size() * recording->signals.size());
    if (arrivals_decide) {
        SyncResult decided = result;
        decided.message = noise_message();
        const bool whole_search = !first_look || first_look_agrees(in, *best, in.arrival_tries);
        if (first_look && whole_search)
            best = onset_correlation_search(*searched, *recording, profile.get(), certain_noise,
                                            SearchOptions{true}, rejected_by_chance);
        if (whole_search && best) {
            decided = decide_by_arrivals(in, *best, in.arrival_tries, video.duration,
                                         audio.duration, placements, result);
            if (decided.success) return decided;
        }
        // The bands below 700 Hz may hold the sound where a noise at the camera fills the upper
        // bands' onsets with its own; their winner is decided by the arrivals and otherwise by
        // the first rounds' rules, both counting the two searches among their tries. Only their
        // highest candidates are aligned, which keeps this second search of every pair of the
        // round cheap.
        const auto low_clip = low_band_analysis(*searched);
        const auto low_record = low_band_record(*recording);
        std::optional<BestMatch> low = onset_correlation_search(
            *low_clip, *low_record, profile.get(), {},
            SearchOptions{shortcuts_enabled(), kLowBandsAligned, first_look ? kFirstLookStep : 1});
        if (!low) return decided;
        // Their first look too: where no place of theirs could stand clear of chance, the rules
        // cannot take their winner, and only an agreement could.
        if (first_look) {
            if (!stands_clear_of_chance(low->clearest_chance, profile.get()) &&
                !first_look_agrees(in, *low, 2 * in.arrival_tries))
                return decided;
            low = onset_correlation_search(*low_clip, *low_record, profile.get(), {},
                                           SearchOptions{true, kLowBandsAligned});
        }
        log::debug("Low bands %s ↔ %s: winner at %.3fs, coarse %.4f, chance score %.2f",
                   file_name(in.video_path), file_name(in.audio_path), low->offset,
                   low->coarse_value, low->chance.score);
        SyncResult by_low = decide_by_arrivals(in, *low, 2 * in.arrival_tries, video.duration,
                                               audio.duration, 2.0 * placements, result);
        if (by_low.success) return by_low;
        by_low = decide_by_rules(in, *low, t, profile.get(), video.duration, audio.duration, 1.0,
                                 2.0 * placements, std::move(result));
        return by_low.success ? by_low : decided;
    }
    return decide_by_rules(in, *best, t, profile.get(), video.duration, audio.duration, scale,
                           placements, std::move(result));
}

}  // namespace corvalo
