#pragma once
// Sound read in stretches rather than held whole: one channel signal of a recording, kept in
// memory or read on demand from the recording's extracted 16-bit WAV. A long multi-channel
// recording then costs memory only for the stretches being looked at, and the whole-recording
// features are computed in passes over blocks.
//
// Threads: sources are immutable; read() may be called from any number of threads at once (a WAV
// source opens the file for each call).
#include <QFile>
#include <QString>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <vector>

#include "engine/records.h"

namespace corvalo {

class SignalSource {
  public:
    virtual ~SignalSource() = default;
    virtual std::size_t size() const = 0;
    // Samples [start, start + out.size()) into out; the stretch must lie inside the signal.
    // Throws WavError when the file cannot be read as it was (gone, shortened, unreadable).
    virtual void read(std::size_t start, std::span<float> out) const = 0;
    // The stretch as a new signal.
    Signal read(std::size_t start, std::size_t count) const;
};
using SourcePtr = std::shared_ptr<const SignalSource>;

// A signal already in memory.
class MemorySignal : public SignalSource {
  public:
    explicit MemorySignal(SignalPtr signal) : signal_(std::move(signal)) {}
    std::size_t size() const override { return signal_->size(); }
    void read(std::size_t start, std::span<float> out) const override;
    using SignalSource::read;
    const SignalPtr& signal() const { return signal_; }

  private:
    SignalPtr signal_;
};

// One signal of a WAV file: a channel, or the mono mix of all channels (mix_frames, as mono_mix,
// so the same values).
class WavSignal : public SignalSource {
  public:
    static constexpr int kMix = -1;
    // Reads the file's header; throws WavError as read_wav does.
    WavSignal(const QString& path, int channel);
    std::size_t size() const override { return frames_; }
    int channel_count() const { return channels_; }
    void read(std::size_t start, std::span<float> out) const override;
    using SignalSource::read;
    // Frames [start, start + count) of every channel at once, one signal per channel.
    void read_channels(std::size_t start, std::size_t count, std::vector<Signal>& channels) const;

  private:
    // Opens the file at frame `start`, checking that it still holds every frame it held.
    void open_at(QFile& file, std::size_t start) const;
    void read_raw(QFile& file, std::size_t frames, std::vector<std::int16_t>& raw) const;

    QString path_;
    int channel_;
    int channels_ = 0;
    qint64 data_offset_ = 0;
    std::size_t frames_ = 0;
};

// Calls f(start, block) for consecutive blocks of the source, in order; every block but the last
// holds block_size samples (a multiple of 8 keeps lane-wise sums the same as over the whole).
void for_each_block(const SignalSource& source, std::size_t block_size,
                    const std::function<void(std::size_t, std::span<const float>)>& f);

// The channel signals of a WAV file as sources (as _extract_channel_signals would select them:
// the mix, then every live channel; one channel: that channel), found in passes over the file.
// Throws WavError.
// cancel: when set, CancelledError at the next block of the passes.
std::vector<SourcePtr> wav_channel_signals(const QString& path,
                                           const std::atomic<bool>* cancel = nullptr);

// The first of those signals, without the passes: the mix of a file of several channels, else its
// one channel. Throws WavError.
SourcePtr wav_first_signal(const QString& path);

// A source read in stretches that raises CancelledError at its next read once cancel is set, so
// that a pass over hours of sound stops within one block. Reads the same samples as source.
class CancellableSource : public SignalSource {
  public:
    CancellableSource(const SignalSource& source, const std::atomic<bool>& cancel)
        : source_(source), cancel_(cancel) {}
    std::size_t size() const override { return source_.size(); }
    void read(std::size_t start, std::span<float> out) const override;

  private:
    const SignalSource& source_;
    const std::atomic<bool>& cancel_;
};

}  // namespace corvalo
