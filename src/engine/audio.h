#pragma once
// Reading extracted sound back: 16-bit PCM WAV files as FFmpeg writes them, and sample scaling.
#include <QFile>
#include <QString>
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

}  // namespace corvalo
