#pragma once
// Which channels of a recording carry sound an editor wants: the live ones, without a channel of
// linear timecode and without silent channels. Read from a few seconds of the stretch a clip
// uses, by FFmpeg. Any thread; blocks on FFmpeg.
#include <QString>
#include <atomic>
#include <functional>
#include <vector>

#include "interchange/timeline/edit_plan.h"

namespace corvalo {

struct ChannelSurvey {
    std::vector<double> level;   // per channel: population standard deviation (full scale 1)
    std::vector<bool> timecode;  // per channel: decodes as LTC
};

// The channels to keep (0-based, ascending): every channel louder than the silence threshold
// that is not timecode. When none is, every channel that is not timecode; when all are
// timecode (a file holding only LTC), channel 0. Pure.
std::vector<int> channels_to_keep(const ChannelSurvey& survey);

// Surveys up to three 8-second windows (head, middle, tail) of [start, start + length) seconds
// of the recording's first sound stream, which has `channels` channels. Empty when FFmpeg fails,
// is cancelled or finds no sound there.
ChannelSurvey survey_recording_channels(const QString& path, int channels, double start,
                                        double length, const QString& ffmpeg_path,
                                        const std::atomic<bool>* cancel = nullptr);

// channels_to_keep of the survey; every channel (0..channels-1) when the survey is empty.
std::vector<int> live_channels(const QString& path, int channels, double start, double length,
                               const QString& ffmpeg_path,
                               const std::atomic<bool>* cancel = nullptr);

// The edit plan's channel choice (EditPlanOptions::channels_used) by live_channels over each
// planned stretch; recordings of one channel keep it. Empty (every channel as it is) without
// FFmpeg.
std::function<std::vector<int>(const PlannedRecording&)> live_channels_of_stretch(
    const QString& ffmpeg_path);

}  // namespace corvalo
