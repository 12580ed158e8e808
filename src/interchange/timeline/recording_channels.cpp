/*
 * Picks the channels of a recording worth placing on a timeline by decoding short windows of it
 * through FFmpeg and measuring each channel. The function handed to the edit plan leads to
 * live_channels, which runs the survey; the survey folds its windows into one level and one
 * timecode flag per channel, and channels_to_keep turns those into channel indices. A survey with
 * empty vectors means that nothing could be read, and live_channels then keeps every channel. No
 * result is cached between calls.
 */
#include "interchange/timeline/recording_channels.h"

#include <QStringList>
#include <algorithm>
#include <cmath>
#include <cstring>

#include "engine/audio.h"
#include "engine/ltc_decoder.h"
#include "engine/tools.h"
#include "shared/process.h"

namespace corvalo {
namespace {

constexpr int kSurveyRate = 16000;
constexpr double kWindow = 8.0;  // seconds

// The window starts: the stretch's head, middle and tail (fewer for a short stretch).
std::vector<double> window_starts(double start, double length) {
    // Up to 24 s, one window at the start has to do; beyond that the three windows cannot overlap.
    // A stretch of 100 s from 10 s on is read at 10, 56 and 102 s.
    if (length <= 3 * kWindow) return {start};
    return {start, start + (length - kWindow) / 2, start + length - kWindow};
}

// One window, planar: channels x samples at kSurveyRate.
std::vector<std::vector<float>> read_window(const QString& path, int channels, double start,
                                            const QString& ffmpeg_path,
                                            const std::atomic<bool>* cancel) {
    // -ss and -t stand before -i, so FFmpeg seeks in the input instead of decoding up to the
    // window. The raw output has no header: the code below relies on -ac and f32le to split it.
    const QStringList args{"-hide_banner",
                           "-loglevel",
                           "error",
                           "-ss",
                           QString::number(std::max(0.0, start), 'f', 6),
                           "-t",
                           QString::number(kWindow, 'f', 3),
                           "-i",
                           ffmpeg_file_arg(path),
                           "-map",
                           "0:a:0",
                           "-ac",
                           QString::number(channels),
                           "-ar",
                           QString::number(kSurveyRate),
                           "-f",
                           "f32le",
                           "-c:a",
                           "pcm_f32le",
                           "pipe:1"};
    const ProcessResult run = run_process(ffmpeg_path, args, std::nullopt, cancel);
    if (!run.ok()) return {};
    const auto frames = static_cast<std::size_t>(run.std_out.size()) /
                        (sizeof(float) * static_cast<std::size_t>(channels));
    std::vector<std::vector<float>> planar(static_cast<std::size_t>(channels),
                                           std::vector<float>(frames));
    const char* bytes = run.std_out.constData();
    for (std::size_t f = 0; f < frames; ++f) {
        for (std::size_t c = 0; c < planar.size(); ++c) {
            // The output is interleaved: with 2 channels, frame 3 of channel 1 is sample 7, at
            // byte 28.
            std::memcpy(&planar[c][f], bytes + (f * planar.size() + c) * sizeof(float),
                        sizeof(float));
        }
    }
    return planar;
}

double standard_deviation(const std::vector<float>& x) {
    if (x.empty()) return 0.0;
    double sum = 0.0, squares = 0.0;
    for (const float v : x) {
        sum += v;
        squares += static_cast<double>(v) * v;
    }
    const double n = static_cast<double>(x.size());
    // Subtracting the mean makes a constant offset count as silence. Rounding can push the
    // difference slightly below zero, which sqrt would turn into NaN.
    return std::sqrt(std::max(0.0, squares / n - (sum / n) * (sum / n)));
}

bool is_timecode(const std::vector<float>& x) {
    for (const double fps : {25.0, 30.0}) {
        if (decode_ltc_from_audio(std::span<const float>(x), kSurveyRate, fps)) return true;
    }
    return false;
}

}  // namespace

std::vector<int> channels_to_keep(const ChannelSurvey& survey) {
    std::vector<int> live, not_timecode;
    for (std::size_t c = 0; c < survey.level.size(); ++c) {
        // For example, with channel 0 silent, 1 live and 2 timecode the result is {1}; were 1
        // silent too, it would be {0, 1}.
        if (survey.timecode[c]) continue;
        not_timecode.push_back(static_cast<int>(c));
        if (is_live_channel(survey.level[c])) live.push_back(static_cast<int>(c));
    }
    if (!live.empty()) return live;
    if (!not_timecode.empty()) return not_timecode;
    return {0};
}

ChannelSurvey survey_recording_channels(const QString& path, int channels, double start,
                                        double length, const QString& ffmpeg_path,
                                        const std::atomic<bool>* cancel) {
    ChannelSurvey survey;
    if (channels < 1) return survey;
    const auto count = static_cast<std::size_t>(channels);
    bool any = false;
    std::vector<double> level(count, 0.0);
    std::vector<bool> timecode(count, false);
    for (const double at : window_starts(start, length)) {
        const auto window = read_window(path, channels, at, ffmpeg_path, cancel);
        // A window that failed or came back empty is skipped, so one readable window is enough for
        // a survey.
        if (window.size() != count || window.front().empty()) continue;
        any = true;
        for (std::size_t c = 0; c < count; ++c) {
            // The loudest window decides, so a channel silent at the head but heard in the middle
            // still counts as live.
            level[c] = std::max(level[c], standard_deviation(window[c]));
            if (!timecode[c]) timecode[c] = is_timecode(window[c]);
        }
    }
    if (any) {
        survey.level = std::move(level);
        survey.timecode = std::move(timecode);
    }
    return survey;
}

std::vector<int> live_channels(const QString& path, int channels, double start, double length,
                               const QString& ffmpeg_path, const std::atomic<bool>* cancel) {
    const ChannelSurvey survey =
        survey_recording_channels(path, channels, start, length, ffmpeg_path, cancel);
    if (survey.level.empty()) {
        std::vector<int> all(static_cast<std::size_t>(std::max(channels, 1)));
        for (std::size_t c = 0; c < all.size(); ++c) all[c] = static_cast<int>(c);
        return all;
    }
    return channels_to_keep(survey);
}

std::function<std::vector<int>(const PlannedRecording&)> live_channels_of_stretch(
    const QString& ffmpeg_path) {
    if (ffmpeg_path.isEmpty()) return {};
    return [ffmpeg_path](const PlannedRecording& rec) {
        if (rec.channels < 2) return std::vector<int>{};
        // The survey takes seconds of the recording, hence the scaling: a length of 10 s at speed
        // 1.5 covers 15 s of it.
        return live_channels(rec.path, rec.channels, rec.source_in, rec.length * rec.speed,
                             ffmpeg_path);
    };
}

}  // namespace corvalo
