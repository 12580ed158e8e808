/*
 * Serves float samples from memory or from 16-bit interleaved WAV data, and picks which of a
 * file's channels count as live. A WavSignal holds the path and the layout taken at construction,
 * not an open file: each non-empty read opens the file again, checks its length, seeks and
 * converts, so calls share no file position. wav_channel_signals measures the channels through
 * read_channels in two passes and returns the mix followed by the live ones.
 */
#include "engine/signal_source.h"

#include <QFile>
#include <QFileInfo>
#include <algorithm>
#include <cstring>

#include "dsp/stats.h"
#include "engine/audio.h"

namespace corvalo {
namespace {

constexpr std::size_t kPassBlock = std::size_t{1} << 16;  // frames per read in a pass

[[noreturn]] void throw_cancelled() {
    throw CancelledError("Синхронизация отменена пользователем.");
}

// A failed open, a file shorter than its recorded layout, a failed seek and a short read all end
// here, as one WavError.
[[noreturn]] void changed(const QString& path) {
    throw WavError(
        QStringLiteral("Не удалось прочитать WAV %1: %2")
            .arg(QFileInfo(path).fileName(), QStringLiteral("the file changed while it was in use"))
            .toStdString());
}

}  // namespace

Signal SignalSource::read(std::size_t start, std::size_t count) const {
    Signal out(count);
    read(start, out);
    return out;
}

// There is no range check: start + out.size() must stay within the signal.
void MemorySignal::read(std::size_t start, std::span<float> out) const {
    std::copy_n(signal_->begin() + static_cast<std::ptrdiff_t>(start), out.size(), out.begin());
}

WavSignal::WavSignal(const QString& path, int channel) : path_(path), channel_(channel) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) changed(path);
    const WavLayout layout = read_wav_layout(file, path);
    channels_ = layout.channels;
    data_offset_ = layout.data_offset;
    frames_ = layout.frames;
}

void WavSignal::open_at(QFile& file, std::size_t start) const {
    const qint64 frame_bytes = 2 * static_cast<qint64>(channels_);
    // The file must still hold all frames_ frames, even for a stretch near its start, so a
    // truncated file is noticed before any sample is used. In stereo a frame is 4 bytes, so start
    // 1000 seeks 4000 bytes past data_offset_.
    if (!file.open(QIODevice::ReadOnly) ||
        file.size() < data_offset_ + static_cast<qint64>(frames_) * frame_bytes ||
        !file.seek(data_offset_ + static_cast<qint64>(start) * frame_bytes)) {
        changed(path_);
    }
}

void WavSignal::read_raw(QFile& file, std::size_t frames, std::vector<std::int16_t>& raw) const {
    raw.resize(frames * static_cast<std::size_t>(channels_));
    const qint64 want = static_cast<qint64>(raw.size() * sizeof(std::int16_t));
    if (file.read(reinterpret_cast<char*>(raw.data()), want) != want) changed(path_);
}

void WavSignal::read(std::size_t start, std::span<float> out) const {
    if (out.empty()) return;
    const auto nch = static_cast<std::size_t>(channels_);
    QFile file(path_);
    open_at(file, start);
    std::vector<std::int16_t> raw;
    const float inv = 1.0f / 32768.0f;
    // One seek is enough because the blocks follow each other in the file. Reading 150000 frames
    // takes blocks of 65536, 65536 and 18928, which bounds the raw buffer whatever the length of
    // out.
    for (std::size_t done = 0; done < out.size();) {
        const std::size_t n = std::min(kPassBlock, out.size() - done);
        read_raw(file, n, raw);
        float* dst = out.data() + done;
        if (channel_ >= 0) {
            const std::int16_t* in = raw.data() + channel_;
            for (std::size_t i = 0; i < n; ++i) dst[i] = static_cast<float>(in[i * nch]) * inv;
        } else if (nch == 1) {
            for (std::size_t i = 0; i < n; ++i) dst[i] = static_cast<float>(raw[i]) * inv;
        } else {
            mix_frames(
                n, nch,
                [&](std::size_t i, std::size_t c) {
                    return static_cast<float>(raw[i * nch + c]) * inv;
                },
                dst);
        }
        done += n;
    }
}

void WavSignal::read_channels(std::size_t start, std::size_t count,
                              std::vector<Signal>& channels) const {
    const auto nch = static_cast<std::size_t>(channels_);
    channels.resize(nch);
    for (Signal& c : channels) c.resize(count);
    if (count == 0) return;
    QFile file(path_);
    open_at(file, start);
    std::vector<std::int16_t> raw;
    // The whole stretch is read in one piece, so memory grows with count; callers going through a
    // long file must pass it block by block.
    read_raw(file, count, raw);
    for (std::size_t c = 0; c < nch; ++c) {
        float* dst = channels[c].data();
        const std::int16_t* in = raw.data() + c;
        for (std::size_t i = 0; i < count; ++i)
            dst[i] = static_cast<float>(in[i * nch]) * (1.0f / 32768.0f);
    }
}

void for_each_block(const SignalSource& source, std::size_t block_size,
                    const std::function<void(std::size_t, std::span<const float>)>& f) {
    Signal block;
    // The last block may be shorter. The buffer is reused, so f must not keep its span after
    // returning, and block_size must be above zero for start to advance.
    for (std::size_t start = 0; start < source.size(); start += block_size) {
        block.resize(std::min(block_size, source.size() - start));
        source.read(start, block);
        f(start, block);
    }
}

SourcePtr wav_first_signal(const QString& path) {
    auto mix = std::make_shared<const WavSignal>(path, WavSignal::kMix);
    if (mix->channel_count() == 1) return std::make_shared<const WavSignal>(path, 0);
    return mix;
}

void CancellableSource::read(std::size_t start, std::span<float> out) const {
    // The flag is checked once per read, so a read already under way finishes first.
    if (cancel_.load()) throw_cancelled();
    source_.read(start, out);
}

std::vector<SourcePtr> wav_channel_signals(const QString& path, const std::atomic<bool>* cancel) {
    const auto mix = std::make_shared<const WavSignal>(path, WavSignal::kMix);
    const int nch = mix->channel_count();
    if (nch == 1) return {std::make_shared<const WavSignal>(path, 0)};
    // Two passes over all channels at once: the means, then the deviations.
    const std::size_t taken =
        std::min<std::size_t>(kMaxChannelSignals, static_cast<std::size_t>(nch));
    std::vector<dsp::MeanStdAccumulator> stats(taken);
    std::vector<Signal> block;
    for (int pass = 0; pass < 2; ++pass) {
        for (std::size_t start = 0; start < mix->size(); start += kPassBlock) {
            if (cancel && cancel->load()) throw_cancelled();
            mix->read_channels(start, std::min(kPassBlock, mix->size() - start), block);
            for (std::size_t c = 0; c < taken; ++c) stats[c].add(block[c]);
        }
        // Deviations are taken from the final means, so the accumulators switch over only after
        // the first pass has seen the entire file.
        if (pass == 0) {
            for (auto& s : stats) s.start_deviations();
        }
    }
    // The mix goes first because onset records treat their first signal as the mono mix; it stays
    // even when no channel is live.
    std::vector<SourcePtr> out{mix};
    for (std::size_t c = 0; c < taken; ++c) {
        if (is_live_channel(stats[c].result().std))
            out.push_back(std::make_shared<const WavSignal>(path, static_cast<int>(c)));
    }
    return out;
}

}  // namespace corvalo
