/*
 * Places a clip in a recording from their times of day, then lets the sound confirm, refine or
 * overrule that placement. timecode_offset gives the expected position, check_by_sound correlates
 * the clip's probe around it, answer_of_check adds drift, and decide_timecode_sync turns the
 * outcome into a result with its message. For pairs placed by LTC, without_ltc has to strip the
 * timecode signals before the check, or the LTC would confirm itself. place_by_timecode_alone is
 * the route for clips without sound. Offsets are the recording time of the clip's first sample, in
 * seconds.
 */
#include "engine/timecode/timecode_sync.h"

#include <algorithm>
#include <cmath>

#include "dsp/correlate.h"
#include "engine/analysis.h"
#include "engine/ltc_decoder.h"
#include "shared/interface_constants.h"
#include "shared/log.h"

namespace corvalo {
namespace {

// Sample positions in the sound check and the LTC test count at this rate, so signals passed in
// must already have it.
constexpr int kRate = SyncEngine::SAMPLE_RATE;
// A confirmed answer: a fine value far above what unrelated sound reaches within the window
// (some 0.01 for a 15 s probe) and a peak that stands clear of every other lag.
constexpr double kMinCheckValue = 0.08;
constexpr double kMinCheckPsr = 2.0;
// Lags this close to the peak belong to its own flanks and are not counted as rivals.
constexpr int kPeakGuardSamples = kRate / 500;  // 2 ms

QString timecode_text(const SourceTimecode& tc) { return QString::fromStdString(tc.timecode); }

QString placed_message(const SourceTimecode& clip, const SourceTimecode& recording, double offset) {
    const QString kind = timecode_method(clip, recording) == QStringLiteral("ltc")
                             ? QStringLiteral("LTC таймкоду")
                             : QStringLiteral("таймкоду");
    return QStringLiteral("⚡ Синхронизировано по %1 (%2 ↔ %3): %4с")
        .arg(kind, timecode_text(clip), timecode_text(recording), signed_fixed(offset, 3));
}

// How far a timecode lies `ahead` of the sound: in frames and seconds when under a second, else
// in seconds.
QString how_far(double ahead, double frame) {
    // At 25 fps a gap of 0.08 s is shown as 2 frames with the seconds in brackets; from one second
    // up the frame count is left out.
    return std::fabs(ahead) < 1.0 ? signed_fixed(ahead / frame, 1) + QStringLiteral(" кадр. (") +
                                        signed_fixed(ahead, 3) + QStringLiteral("с)")
                                  : signed_fixed(ahead, 3) + QStringLiteral("с");
}

// The sound's answer taken over a timecode that lies `ahead` seconds past it.
QString disagreement_message(double offset, double ahead, double frame) {
    return QStringLiteral("Синхронизировано по звуку: ") + signed_fixed(offset, 3) +
           QStringLiteral(
               "с (⚠️ таймкод расходится со звуком на ") +
           how_far(ahead, frame) +
           QStringLiteral(": таймкод сбит или генератор уплыл; принят звук)");
}

// timecode_warning recognises an unconfirmed placement by finding the last of these texts at the
// end of an entry's message. Changing that text, or appending anything after it, would make the
// warning disappear.
QString unanswered_note(Unanswered why) {
    switch (why) {
        case Unanswered::kClipSilent:
            return QStringLiteral(" (клип без звука)");
        case Unanswered::kOnlyTimecode:
            return QStringLiteral(" (звук не проверен: в файле только LTC)");
        case Unanswered::kNotConfirmed:
            break;
    }
    return QStringLiteral(" (⚠️ звук не подтвердил таймкод)");
}

}  // namespace

SourceTimecode source_timecode_of_ltc(const LtcResult& ltc, int sample_rate) {
    SourceTimecode tc;
    tc.timecode = ltc.timecode_str;
    // A rate that timecode_rate_of refuses falls back to the default of 25 fps.
    tc.rate = timecode_rate_of(ltc.fps, ltc.drop_frame).value_or(TimecodeRate{});
    // Moves the time back from the decoded frame to the first sample: a frame found 96000 samples
    // in at 48000 Hz puts the start 2 s earlier. The label above stays that of the decoded frame,
    // and the start can fall below zero just after midnight.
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
    // More than half a day apart is taken as having crossed midnight. A clip at 00:00:10 against a
    // recording from 23:59:50 gives 10 - 86390 = -86380, which becomes 20 s.
    if (offset > 43200.0) offset -= 86400.0;
    if (offset < -43200.0) offset += 86400.0;
    return offset;
}

bool span_inside(double offset, double clip_duration, double recording_duration,
                 const SourceTimecode& clip) {
    const double frame = 1.0 / clip.rate.fps();
    // At 25 fps a clip may start up to 0.04 s before the recording or end up to 0.04 s after it.
    return offset >= -frame && offset + clip_duration <= recording_duration + frame;
}

QString timecode_method(const SourceTimecode& clip, const SourceTimecode& recording) {
    return clip.source == "ltc" && recording.source == "ltc" ? QStringLiteral("ltc")
                                                             : QStringLiteral("timecode");
}

// Cuts out the part of the recording where the timecode expects the probe, widened by the window,
// and looks for the strongest correlation there. Absent when the clip has no probe, the probe is
// under a second, or too little of the recording remains; a weak match is still returned, with
// `confirms` false.
std::optional<SoundCheck> check_by_sound(const ClipAnalysis& clip, const SignalSource& recording,
                                         double offset, double window_seconds) {
    if (clip.signals.empty() || !clip.signals.front().probe) return std::nullopt;
    const ProbeWindow& probe = *clip.signals.front().probe;
    const Signal& kernel = probe.spectrum->signal();
    const auto p = static_cast<std::int64_t>(kernel.size());
    const auto window = static_cast<std::int64_t>(std::ceil(window_seconds * kRate));
    // Where the probe, not the clip, should begin in the recording: the clip's offset plus the
    // probe's place within the clip.
    const std::int64_t base = std::llround(offset * kRate) + static_cast<std::int64_t>(probe.start);
    const auto rec_len = static_cast<std::int64_t>(recording.size());
    const std::int64_t first = std::max<std::int64_t>(0, base - window);
    const std::int64_t end = std::min(rec_len, base + p + window);
    // Also catches an offset that lies wholly outside the recording, where the end falls before
    // the start, so the size below cannot wrap around.
    if (p < kRate || end - first < p) return std::nullopt;
    Signal slice(static_cast<std::size_t>(end - first));
    recording.read(static_cast<std::size_t>(first), slice);
    const Signal filtered = band_standardised(slice, clip.limits);
    // r[i] = sum_t kernel[t] * filtered[i - (p - 1) + t]: lag l = i - (p - 1) into the slice.
    const std::vector<double> r = dsp::cross_correlate(filtered, kernel);
    const std::int64_t lag_low = std::max<std::int64_t>(0, base - window - first);
    // For a slice not cut by the recording's ends the lags run from 0 to twice the window, and the
    // lag equal to the window is the timecode's exact placement.
    const std::int64_t lag_high = std::min(end - first - p, base + window - first);
    if (lag_high < lag_low) return std::nullopt;
    const auto at = [&](std::int64_t lag) { return r[static_cast<std::size_t>(lag + p - 1)]; };
    std::int64_t best = lag_low;
    for (std::int64_t l = lag_low; l <= lag_high; ++l) {
        // Compares magnitudes so that a clip of opposite polarity is found too; among equal peaks
        // the earliest stays.
        if (std::fabs(at(l)) > std::fabs(at(best))) best = l;
    }
    double rest = 0.0;
    for (std::int64_t l = lag_low; l <= lag_high; ++l) {
        if (std::llabs(l - best) > kPeakGuardSamples) rest = std::max(rest, std::fabs(at(l)));
    }
    double step = 0.0;
    // Refining needs a neighbour on both sides, so a peak at the edge of the window keeps its
    // whole-sample position.
    if (best > lag_low && best < lag_high) {
        const double around[3] = {at(best - 1), at(best), at(best + 1)};
        step = parabolic_step<double>(around, 1);
    }
    SoundCheck check;
    // Undoes the shift made for `base`: a slice starting at 100 s with its peak 0.5 s in, and a
    // probe 10 s into the clip, puts the clip at 90.5 s.
    check.offset =
        (static_cast<double>(first + best) + step - static_cast<double>(probe.start)) / kRate;
    check.value = std::fabs(at(best)) / static_cast<double>(p);
    // With no value left outside the guard there is nothing to divide by, and a fixed high score
    // stands in. A silent slice lands here too, but its zero peak fails the value test below.
    check.psr = rest > 0.0 ? std::fabs(at(best)) / rest : 50.0;
    check.inverted = at(best) < 0.0;
    check.confirms = check.value >= kMinCheckValue && check.psr >= kMinCheckPsr;
    return check;
}

namespace {

// A stretch of a signal to look for LTC in: four seconds from `start`, or the end of the signal.
Signal stretch_of(const SignalSource& signal, std::size_t start) {
    // The length never exceeds the signal, so the subtraction below cannot wrap. A late start is
    // pulled back to keep the full stretch: from 9 s in a 10 s signal, 6 to 10 s is read.
    const std::size_t length = std::min<std::size_t>(signal.size(), 4 * kRate);
    return signal.read(std::min(start, signal.size() - length), length);
}

// Indices of the signals that carry live sound (see without_ltc); signals[0] is the mix when
// there are several.
std::vector<std::size_t> live_indices(const std::vector<bool>& is_ltc) {
    std::vector<std::size_t> live;
    // The size test keeps begin() + 1 valid on an empty list and spares a lone signal, which is no
    // mix. With flags {false, false, true} the mix at 0 is dropped and index 1 remains.
    const bool mix_holds_ltc =
        is_ltc.size() > 1 && std::find(is_ltc.begin() + 1, is_ltc.end(), true) != is_ltc.end();
    for (std::size_t i = 0; i < is_ltc.size(); ++i) {
        if (is_ltc[i] || (i == 0 && mix_holds_ltc)) continue;
        live.push_back(i);
    }
    return live;
}

bool decodes_as_ltc(const Signal& stretch) {
    return !stretch.empty() && decode_ltc_from_audio(std::span<const float>(stretch), kRate);
}

// Indices beyond the end are skipped, so a parallel list may be shorter or empty. As they come in
// ascending order, whatever is kept still lines up with the picked signals.
template <typename T>
std::vector<T> picked(const std::vector<T>& all, const std::vector<std::size_t>& indices) {
    std::vector<T> out;
    for (const std::size_t i : indices) {
        if (i < all.size()) out.push_back(all[i]);
    }
    return out;
}

}  // namespace

std::shared_ptr<const ClipAnalysis> without_ltc(const ClipAnalysis& clip) {
    std::vector<bool> is_ltc;
    for (const ClipSignal& s : clip.signals) {
        // Tested where the probe begins, as that is the stretch the sound check will correlate.
        const std::size_t start = s.probe ? s.probe->start : 0;
        is_ltc.push_back(decodes_as_ltc(stretch_of(MemorySignal(s.signal), start)));
    }
    auto live = std::make_shared<ClipAnalysis>();
    live->environment = clip.environment;
    live->limits = clip.limits;
    // Removing the first signal moves the next live one to the front, and check_by_sound and
    // answer_of_check read the front signal.
    live->signals = picked(clip.signals, live_indices(is_ltc));
    return live;
}

std::shared_ptr<const OnsetRecord> without_ltc(const OnsetRecord& recording, double near_seconds) {
    // An offset before the recording's start is raised to zero first, since a negative value
    // cannot be converted to an unsigned position; one past the end is pulled back by stretch_of.
    const auto near = static_cast<std::size_t>(std::max(0.0, near_seconds) * kRate);
    std::vector<bool> is_ltc;
    for (const SourcePtr& s : recording.signals)
        is_ltc.push_back(decodes_as_ltc(stretch_of(*s, near)));
    const std::vector<std::size_t> indices = live_indices(is_ltc);
    auto live = std::make_shared<OnsetRecord>();
    // Every per-signal list is filtered with the same indices, so that entry i of each still
    // describes signal i.
    live->signals = picked(recording.signals, indices);
    live->onsets = picked(recording.onsets, indices);
    live->onset_spectra = picked(recording.onset_spectra, indices);
    live->onset_energy_marks = picked(recording.onset_energy_marks, indices);
    live->repeats_earlier = picked(recording.repeats_earlier, indices);
    return live;
}

SoundAnswer answer_of_check(const SoundCheck& check, const ClipAnalysis& clip,
                            const SourcePtr& recording, double clip_duration) {
    SoundAnswer answer;
    answer.offset = answer.offset_end = check.offset;
    answer.inverted = check.inverted;
    // A short clip, or one without a probe, keeps one offset for both ends and zero drift.
    if (clip_duration < 20.0 || clip.signals.empty() || !clip.signals.front().probe) return answer;
    const ProbeWindow& probe = *clip.signals.front().probe;
    BestMatch match;
    match.offset = check.offset;
    // Must be the signal whose probe the check correlated, since the offset was measured on it.
    match.clip_signal = clip.signals.front().signal;
    match.recording_signal = recording;
    match.limits = clip.limits;
    // The check's offset holds for the middle of the probe rather than the clip's start: a 15 s
    // probe beginning at 30 s was measured at 37.5 s. The drift measurement's own offsets then
    // replace it.
    match.measured_at =
        (static_cast<double>(probe.start) + static_cast<double>(probe.length) / 2.0) / kRate;
    const DriftResult drift = measure_drift(match, clip_duration);
    answer.offset = drift.offset;
    answer.offset_end = drift.offset_end;
    answer.drift_rate = drift.drift_rate;
    answer.drift_ms_per_min = drift.drift_ms_per_min;
    return answer;
}

SyncResult decide_timecode_sync(const SourceTimecode& clip, const SourceTimecode& recording,
                                double offset, const std::optional<SoundAnswer>& sound,
                                Unanswered why) {
    SyncResult result;
    result.success = true;
    // These scores stand for a timecode placement, with or without the sound's agreement; an
    // answer that overrules the timecode brings its own.
    result.confidence = 1.0;
    result.psr = 1.0;
    result.video_timecode = clip;
    result.audio_timecode = recording;
    result.sync_method = timecode_method(clip, recording);
    result.offset_seconds = result.offset_end_seconds = offset;
    if (!sound) {
        // A silent clip or one with nothing but LTC is not marked unconfirmed, so preferred_match
        // does not rank it lower.
        result.sound_unconfirmed = why == Unanswered::kNotConfirmed;
        result.message = placed_message(clip, recording, offset) + unanswered_note(why);
        return result;
    }
    const double frame = 1.0 / clip.rate.fps();
    const double difference = sound->offset - offset;
    result.offset_seconds = sound->offset;
    result.offset_end_seconds = sound->offset_end;
    result.drift_rate = sound->drift_rate;
    result.drift_ms_per_min = sound->drift_ms_per_min;
    result.is_phase_inverted = sound->inverted;
    // A difference of exactly one frame still counts as agreement: the method stays timecode or
    // LTC, and the sound's offset and drift are used all the same.
    if (std::fabs(difference) > frame) {
        // The sound is measured on the material itself; a timecode can be jammed wrong or come
        // from a generator that drifted.
        result.sync_method = QStringLiteral("sound");
        result.confidence = sound->confidence;
        result.psr = sound->psr;
        // The sign flips because the message tells how far the timecode lies past the sound. With
        // timecode at 10.0 s and sound at 10.5 s the difference is 0.5 and the message gets -0.5,
        // or -12.5 frames at 25 fps.
        result.message = disagreement_message(sound->offset, -difference, frame);
        log::warning("Таймкод и звук расходятся на %.3f с (%s ↔ %s): принят звук", difference,
                     timecode_text(clip), timecode_text(recording));
    } else {
        result.message = placed_message(clip, recording, sound->offset);
    }
    // Drift below 1 ms per minute is stored in the result but not mentioned.
    if (std::fabs(sound->drift_ms_per_min) >= 1.0) {
        result.message += QStringLiteral(" (дрифт кварца: %1 мс/мин)")
                              .arg(signed_fixed(sound->drift_ms_per_min, 1));
    }
    if (result.is_phase_inverted)
        result.message += QStringLiteral(" (⚠️ Противофаза)");
    return result;
}

QString sync_method_text(const QString& method) {
    if (method == QLatin1String("timecode")) return QStringLiteral("по таймкоду");
    if (method == QLatin1String("ltc")) return QStringLiteral("по LTC таймкоду");
    if (method == QLatin1String("sound")) return QStringLiteral("по звуку");
    return {};
}

QString timecode_warning(const SyncResultEntry& entry) {
    if (!entry.synced) return {};
    if (entry.message.endsWith(unanswered_note(Unanswered::kNotConfirmed)))
        return QStringLiteral("⚠️ Звук не подтвердил таймкод");
    if (entry.sync_method != QLatin1String("sound") || !entry.video_timecode ||
        !entry.audio_timecode)
        return {};
    const double frame = 1.0 / entry.video_timecode->rate.fps();
    // Worked out anew from the entry's timecodes and final offset, with the same sign as in the
    // result's message.
    const double ahead =
        timecode_offset(*entry.video_timecode, *entry.audio_timecode) - entry.offset;
    if (std::fabs(ahead) <= frame) return {};
    return QStringLiteral("⚠️ Таймкод расходится со звуком на ") +
           how_far(ahead, frame);
}

// Confirmation outranks the score: an unconfirmed timecode placement at confidence 1.0 loses to an
// acoustic match at 0.6. Equal matches give false both ways, as a sort comparator requires.
bool preferred_match(const SyncResult& a, const SyncResult& b) {
    if (a.sound_unconfirmed != b.sound_unconfirmed) return b.sound_unconfirmed;
    return a.confidence > b.confidence;
}

std::optional<TimecodeOnlyMatch> place_by_timecode_alone(
    const SourceTimecode& clip, double clip_duration,
    const std::vector<std::pair<std::optional<SourceTimecode>, double>>& recordings) {
    for (std::size_t a = 0; a < recordings.size(); ++a) {
        const auto& [timecode, duration] = recordings[a];
        // Recordings without a timecode are passed over but keep their place, so the returned
        // index refers to the full list.
        if (!timecode) continue;
        const double offset = timecode_offset(clip, *timecode);
        if (!span_inside(offset, clip_duration, duration, clip)) continue;
        TimecodeOnlyMatch match;
        // kClipSilent keeps the result from being flagged as unconfirmed, as there was no sound to
        // ask.
        match.result =
            decide_timecode_sync(clip, *timecode, offset, std::nullopt, Unanswered::kClipSilent);
        match.result.video_duration = clip_duration;
        match.result.audio_duration = duration;
        match.recording = a;
        return match;
    }
    return std::nullopt;
}

}  // namespace corvalo
