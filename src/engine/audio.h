#pragma once
// Reading extracted sound back: 16-bit PCM WAV files as FFmpeg writes them, and sample scaling.
#include <QFile>
#include <QString>
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <span>
#include <stdexcept>

#include "engine/records.h"

namespace corvalo {

class WavError : public std::runtime_error {
  public:
    using std::runtime_error::runtime_error;
};

// Reads a RIFF WAVE file of 16-bit PCM (plain PCM header or WAVE_FORMAT_EXTENSIBLE with PCM
// subformat, any channel count) into a planar block of scaled reals. The stated sample rate
// is not looked at. Streams the data chunk: the file is never held as integers in memory.
// A data chunk whose size runs past the end of the file (FFmpeg writing to a pipe, or a
// truncated file) is read up to the last whole frame. Throws WavError with a clear message
// for anything else (not RIFF/WAVE, not 16-bit PCM, no fmt or data chunk, unreadable).
// Any thread.
SampleBlock read_wav(const QString& path);

// Where the samples of a 16-bit PCM WAV file lie: reads the header of an open file (leaving the
// position at the first sample) with the same checks and messages as read_wav. frames counts
// whole frames up to the end of the file when the data chunk claims more.
struct WavLayout {
    std::uint16_t channels = 0;
    qint64 data_offset = 0;
    std::size_t frames = 0;
};
WavLayout read_wav_layout(QFile& file, const QString& path);

// Per-frame mean of all channels (the block's own signal when it has one channel).
SignalPtr mono_mix(const SampleBlock& block);

// The mono mix of `frames` frames of `channels` channels into out, value(frame, channel) giving
// each sample: two channels as (a + b) * 0.5, otherwise the sum in channel order times
// 1 / channels. Every reader of a mix (a block in memory, a WAV read in stretches) goes through
// here, so all give the same floats.
template <class ChannelValue>
void mix_frames(std::size_t frames, std::size_t channels, const ChannelValue& value, float* out) {
    if (channels == 2) {
        for (std::size_t i = 0; i < frames; ++i) out[i] = (value(i, 0) + value(i, 1)) * 0.5f;
        return;
    }
    const float scale = 1.0f / static_cast<float>(std::max<std::size_t>(1, channels));
    for (std::size_t i = 0; i < frames; ++i) {
        float sum = 0.0f;
        for (std::size_t c = 0; c < channels; ++c) sum += value(i, c);
        out[i] = sum * scale;
    }
}

// Which channels of a multi-channel recording are searched on their own, beside the mix: each of
// the first kMaxChannelSignals whose population standard deviation exceeds kLiveChannelStd (the
// rest are silent or unused tracks).
inline constexpr std::size_t kMaxChannelSignals = 16;
inline constexpr double kLiveChannelStd = 1e-05;
inline bool is_live_channel(double standard_deviation) {
    return standard_deviation > kLiveChannelStd;
}

}  // namespace corvalo
