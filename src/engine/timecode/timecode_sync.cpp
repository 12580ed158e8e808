#include "engine/timecode/timecode_sync.h"

#include <algorithm>
#include <cmath>

#include "dsp/correlate.h"
#include "engine/analysis.h"
#include "shared/interface_constants.h"
#include "shared/log.h"

namespace corvalo {
namespace {

constexpr int kRate = SyncEngine::SAMPLE_RATE;
// A confirmed answer: a fine value far above what unrelated sound reaches within the window
// (some 0.01 for a 15 s probe) and a peak that stands clear of every other lag.
constexpr double kMinCheckValue = 0.08;
constexpr double kMinCheckPsr = 2.0;
constexpr int kPeakGuardSamples = kRate / 500;  // 2 ms

QString timecode_text(const SourceTimecode& tc) { return QString::fromStdString(tc.timecode); }

QString placed_message(const SourceTimecode& clip, const SourceTimecode& recording, double offset) {
    const QString kind = timecode_method(clip, recording) == QStringLiteral("ltc")
                             ? QStringLiteral("LTC таймкоду")
                             : QStringLiteral("таймкоду");
    return QStringLiteral("⚡ Синхронизировано по %1 (%2 ↔ %3): %4с")
        .arg(kind, timecode_text(clip), timecode_text(recording), signed_fixed(offset, 3));
}

// The sound's answer taken over a timecode that lies `ahead` seconds past it.
QString disagreement_message(double offset, double ahead, double frame) {
    const QString frames = signed_fixed(ahead / frame, 1);
    return QStringLiteral("Синхронизировано по звуку: ") + signed_fixed(offset, 3) +
           QStringLiteral(
               "с (⚠️ таймкод расходится со звуком на ") +
           frames + QStringLiteral(" кадр. (") + signed_fixed(ahead, 3) +
           QStringLiteral("с): таймкод сбит или генератор уплыл; принят звук)");
}

}  // namespace

SourceTimecode source_timecode_of_ltc(const LtcResult& ltc, int sample_rate) {
    SourceTimecode tc;
    tc.timecode = ltc.timecode_str;
    tc.rate = timecode_rate_of(ltc.fps, ltc.drop_frame).value_or(TimecodeRate{});
    tc.start_seconds = ltc.start_seconds - static_cast<double>(ltc.sample_pos) / sample_rate;
    tc.source = "ltc";
    return tc;
}

std::optional<SourceTimecode> placing_timecode(const std::optional<LtcResult>& ltc,
                                               const std::optional<SourceTimecode>& embedded,
                                               int sample_rate) {
    if (ltc) return source_timecode_of_ltc(*ltc, sample_rate);
    return embedded;
}

double timecode_offset(const SourceTimecode& clip, const SourceTimecode& recording) {
    double offset = clip.start_seconds - recording.start_seconds;
    if (offset > 43200.0) offset -= 86400.0;
    if (offset < -43200.0) offset += 86400.0;
    return offset;
}

bool span_inside(double offset, double clip_duration, double recording_duration,
                 const SourceTimecode& clip) {
    const double frame = 1.0 / clip.rate.fps();
    return offset >= -frame && offset + clip_duration <= recording_duration + frame;
}

QString timecode_method(const SourceTimecode& clip, const SourceTimecode& recording) {
    return clip.source == "ltc" && recording.source == "ltc" ? QStringLiteral("ltc")
                                                             : QStringLiteral("timecode");
}

std::optional<SoundCheck> check_by_sound(const ClipAnalysis& clip, const SignalSource& recording,
                                         double offset, double window_seconds) {
    if (clip.signals.empty() || !clip.signals.front().probe) return std::nullopt;
    const ProbeWindow& probe = *clip.signals.front().probe;
    const Signal& kernel = probe.spectrum->signal();
    const auto p = static_cast<std::int64_t>(kernel.size());
    const auto window = static_cast<std::int64_t>(std::ceil(window_seconds * kRate));
    const std::int64_t base = std::llround(offset * kRate) + static_cast<std::int64_t>(probe.start);
    const auto rec_len = static_cast<std::int64_t>(recording.size());
    const std::int64_t first = std::max<std::int64_t>(0, base - window);
    const std::int64_t end = std::min(rec_len, base + p + window);
    if (p < kRate || end - first < p) return std::nullopt;
    Signal slice(static_cast<std::size_t>(end - first));
    recording.read(static_cast<std::size_t>(first), slice);
    const Signal filtered = band_standardised(slice, clip.limits);
    // r[i] = sum_t kernel[t] * filtered[i - (p - 1) + t]: lag l = i - (p - 1) into the slice.
    const std::vector<double> r = dsp::cross_correlate(filtered, kernel);
    const std::int64_t lag_low = std::max<std::int64_t>(0, base - window - first);
    const std::int64_t lag_high = std::min(end - first - p, base + window - first);
    if (lag_high < lag_low) return std::nullopt;
    const auto at = [&](std::int64_t lag) { return r[static_cast<std::size_t>(lag + p - 1)]; };
    std::int64_t best = lag_low;
    for (std::int64_t l = lag_low; l <= lag_high; ++l) {
        if (std::fabs(at(l)) > std::fabs(at(best))) best = l;
    }
    double rest = 0.0;
    for (std::int64_t l = lag_low; l <= lag_high; ++l) {
        if (std::llabs(l - best) > kPeakGuardSamples) rest = std::max(rest, std::fabs(at(l)));
    }
    double step = 0.0;
    if (best > lag_low && best < lag_high) {
        const double around[3] = {at(best - 1), at(best), at(best + 1)};
        step = parabolic_step<double>(around, 1);
    }
    SoundCheck check;
    check.offset =
        (static_cast<double>(first + best) + step - static_cast<double>(probe.start)) / kRate;
    check.value = std::fabs(at(best)) / static_cast<double>(p);
    check.psr = rest > 0.0 ? std::fabs(at(best)) / rest : 50.0;
    check.inverted = at(best) < 0.0;
    check.confirms = check.value >= kMinCheckValue && check.psr >= kMinCheckPsr;
    return check;
}

SyncResult decide_timecode_sync(const SourceTimecode& clip, const SourceTimecode& recording,
                                double offset, const std::optional<SoundCheck>& sound,
                                bool clip_has_sound) {
    SyncResult result;
    result.success = true;
    result.confidence = 1.0;
    result.psr = 1.0;
    result.video_timecode = clip;
    result.audio_timecode = recording;
    result.sync_method = timecode_method(clip, recording);
    const double frame = 1.0 / clip.rate.fps();
    double placed = offset;
    QString note;
    if (!clip_has_sound) {
        note = QStringLiteral(" (клип без звука)");
    } else if (sound && sound->confirms) {
        const double difference = sound->offset - offset;
        placed = sound->offset;
        result.is_phase_inverted = sound->inverted;
        if (std::fabs(difference) > frame) {
            // The sound is measured on the material itself; a timecode can be jammed wrong or
            // come from a generator that drifted.
            result.sync_method = QStringLiteral("sound");
            result.message = disagreement_message(placed, -difference, frame);
            log::warning("Таймкод и звук расходятся на %.3f с (%s ↔ %s): принят звук", difference,
                         timecode_text(clip), timecode_text(recording));
        }
    }
    if (result.message.isEmpty()) result.message = placed_message(clip, recording, placed) + note;
    if (result.is_phase_inverted)
        result.message += QStringLiteral(" (⚠️ Противофаза)");
    result.offset_seconds = result.offset_end_seconds = placed;
    return result;
}

std::optional<TimecodeOnlyMatch> place_by_timecode_alone(
    const SourceTimecode& clip, double clip_duration,
    const std::vector<std::pair<std::optional<SourceTimecode>, double>>& recordings) {
    for (std::size_t a = 0; a < recordings.size(); ++a) {
        const auto& [timecode, duration] = recordings[a];
        if (!timecode) continue;
        const double offset = timecode_offset(clip, *timecode);
        if (!span_inside(offset, clip_duration, duration, clip)) continue;
        TimecodeOnlyMatch match;
        match.result = decide_timecode_sync(clip, *timecode, offset, std::nullopt, false);
        match.result.video_duration = clip_duration;
        match.result.audio_duration = duration;
        match.recording = a;
        return match;
    }
    return std::nullopt;
}

}  // namespace corvalo
