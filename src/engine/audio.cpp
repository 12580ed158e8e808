/*
 * Finds the samples of a 16-bit PCM WAV file by walking its RIFF chunks, turns them into one float
 * signal per channel, and averages those signals on request. read_wav opens the file and has
 * read_wav_layout check the header; that call leaves the file position at the first sample, which
 * is where read_frames starts, so nothing may move the position between the two. Header failures
 * leave through fail, which puts the file's name into the WavError. mono_mix works on the finished
 * block and touches no file.
 */
#include "engine/audio.h"

#include <QFile>
#include <QFileInfo>
#include <algorithm>
#include <array>

namespace corvalo {
namespace {

constexpr std::uint16_t kFormatPcm = 1;
constexpr std::uint16_t kFormatExtensible = 0xFFFE;
// Bounds the integer buffer of read_frames: 262144 stereo frames take 1 MiB, however long the
// recording is.
constexpr std::size_t kChunkFrames = 1 << 18;
// The longest fmt body parse_fmt looks at (WAVE_FORMAT_EXTENSIBLE); further bytes are skipped.
constexpr std::uint32_t kFmtBytesRead = 40;

// Bytes go through unsigned char because a plain char of 0x80 or more may be negative and would
// spread its sign over the high bits. Bytes 44 AC (hex) give 0xAC44 = 44100.
std::uint16_t le16(const char* p) {
    return static_cast<std::uint16_t>(static_cast<unsigned char>(p[0]) |
                                      (static_cast<unsigned char>(p[1]) << 8));
}
std::uint32_t le32(const char* p) {
    return static_cast<std::uint32_t>(le16(p)) | (static_cast<std::uint32_t>(le16(p + 2)) << 16);
}

[[noreturn]] void fail(const QString& path, const char* why) {
    throw WavError(QStringLiteral("Не удалось прочитать WAV %1: %2")
                       .arg(QFileInfo(path).fileName(), QString::fromUtf8(why))
                       .toStdString());
}

struct Format {
    std::uint16_t channels = 0;
    std::uint16_t bits = 0;
};

Format parse_fmt(const QByteArray& body, const QString& path) {
    if (body.size() < 16) fail(path, "fmt chunk too short");
    std::uint16_t tag = le16(body.constData());
    Format f{le16(body.constData() + 2), le16(body.constData() + 14)};
    if (tag == kFormatExtensible) {
        // The tag is replaced from offset 24 below, so a body that passed the 16-byte check needs
        // this longer one before that read.
        if (body.size() < 40) fail(path, "extensible fmt chunk too short");
        // The sub-format GUID begins with the plain format tag.
        tag = le16(body.constData() + 24);
    }
    if (tag != kFormatPcm) fail(path, "not PCM");
    if (f.bits != 16) fail(path, "not 16-bit PCM");
    if (f.channels == 0) fail(path, "no channels");
    return f;
}

// Deinterleaves and scales whole frames of 16-bit samples into the planar channels, one pass per
// chunk and channel.
void read_frames(QFile& file, const Format& format, std::size_t frames,
                 std::vector<std::shared_ptr<Signal>>& channels) {
    const std::size_t nch = format.channels;
    std::vector<std::int16_t> raw;
    std::size_t done = 0;
    while (done < frames) {
        const std::size_t n = std::min(kChunkFrames, frames - done);
        raw.resize(n * nch);
        const qint64 want = static_cast<qint64>(raw.size() * sizeof(std::int16_t));
        // The frame count was already limited to the bytes in the file, so a short read here is an
        // error and not a normal end.
        if (file.read(reinterpret_cast<char*>(raw.data()), want) != want)
            throw WavError("read error");
        for (std::size_t c = 0; c < nch; ++c) {
            float* out = channels[c]->data() + done;
            // Channel c begins c samples into the chunk and recurs every nch samples: in stereo,
            // channel 1 takes raw[1], raw[3], raw[5]. A raw value of -32768 becomes -1.0 and 16384
            // becomes 0.5.
            const std::int16_t* in = raw.data() + c;
            for (std::size_t i = 0; i < n; ++i)
                out[i] = static_cast<float>(in[i * nch]) * (1.0f / 32768.0f);
        }
        done += n;
    }
}

}  // namespace

WavLayout read_wav_layout(QFile& file, const QString& path) {
    const QByteArray riff = file.read(12);
    if (riff.size() < 12 || !riff.startsWith("RIFF") || riff.mid(8, 4) != "WAVE") {
        fail(path, "not a RIFF WAVE file");
    }
    std::optional<Format> format;
    while (true) {
        const QByteArray header = file.read(8);
        // Running out of headers is how a file without a data chunk ends the loop; whether a
        // format was seen picks the message.
        if (header.size() < 8) fail(path, format ? "no data chunk" : "no fmt chunk");
        const std::uint32_t size = le32(header.constData() + 4);
        if (header.startsWith("fmt ")) {
            // Only the bytes the format needs are read: the stated size may be anything (a
            // damaged header claims up to 4 GiB), and a buffer of it would be reserved up front.
            const std::uint32_t body = std::min(size, kFmtBytesRead);
            format = parse_fmt(file.read(body), path);
            // RIFF pads chunks of odd size with one byte that the size leaves out. A size of 41
            // has 40 bytes read, then 1 left over plus 1 of padding skipped.
            const qint64 rest = static_cast<qint64>(size - body) + (size % 2);
            if (rest > 0 && file.skip(rest) != rest) fail(path, "truncated chunk");
        } else if (header.startsWith("data")) {
            if (!format) fail(path, "data chunk before fmt chunk");
            // Never zero, since parse_fmt refuses a format with no channels; the division below
            // relies on that.
            const std::uint64_t frame_bytes = 2ull * format->channels;
            const std::uint64_t available = static_cast<std::uint64_t>(file.size() - file.pos());
            // With a claimed size of 0xFFFFFFFF, 1002 bytes left and stereo, this gives 1002 / 4 =
            // 250 frames and drops the last 2 bytes.
            const std::size_t frames =
                static_cast<std::size_t>(std::min<std::uint64_t>(size, available) / frame_bytes);
            return {format->channels, file.pos(), frames};
        } else {
            if (!file.skip(static_cast<qint64>(size) + (size % 2))) fail(path, "truncated chunk");
        }
    }
}

SampleBlock read_wav(const QString& path) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) fail(path, "cannot open file");
    const WavLayout layout = read_wav_layout(file, path);
    const Format format{layout.channels, 16};
    std::vector<std::shared_ptr<Signal>> channels;
    for (std::uint16_t c = 0; c < layout.channels; ++c)
        channels.push_back(std::make_shared<Signal>(layout.frames));
    try {
        read_frames(file, format, layout.frames, channels);
    } catch (const WavError&) {
        // read_frames does not know the path, so its error is replaced by one that names the file.
        fail(path, "read error");
    }
    SampleBlock block;
    block.channels.assign(channels.begin(), channels.end());
    return block;
}

SignalPtr mono_mix(const SampleBlock& block) {
    if (block.channel_count() == 1) return block.channels.front();
    auto mix = std::make_shared<Signal>(block.frames());
    std::vector<const float*> channels;
    for (const SignalPtr& ch : block.channels) channels.push_back(ch->data());
    mix_frames(
        mix->size(), channels.size(), [&](std::size_t i, std::size_t c) { return channels[c][i]; },
        mix->data());
    return mix;
}

}  // namespace corvalo
