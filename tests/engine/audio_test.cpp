// Reading extracted sound: every 16-bit PCM layout FFmpeg writes, and clear errors otherwise.
#include "engine/audio.h"

#include <gtest/gtest.h>

#include <QFile>
#include <cstdint>

#include "engine/signal_source.h"
#include "engine/sync_engine.h"
#include "support/test_support.h"

namespace corvalo {
namespace {

struct Layout {
    const char* name;
    int channels;
};

void PrintTo(const Layout& c, std::ostream* os) { *os << c.name; }

class WavLayouts : public ::testing::TestWithParam<Layout> {};

TEST_P(WavLayouts, ReadsEveryChannelScaled) {
    test::TempDir dir;
    const QString path = dir.file("x.wav");
    const int nch = GetParam().channels;
    // Channel c holds a constant 1000 * (c + 1) (as 16-bit), so the reader's channel order shows.
    QStringList terms;
    for (int c = 0; c < nch; ++c)
        terms << QString("%1").arg(1000.0 * (c + 1) / 32768.0, 0, 'f', 10);
    test::ffmpeg({"-f", "lavfi", "-i", "aevalsrc=" + terms.join('|') + ":s=16000:d=0.5", "-c:a",
                  "pcm_s16le", path});
    const SampleBlock block = read_wav(path);
    ASSERT_EQ(block.channel_count(), static_cast<std::size_t>(nch));
    EXPECT_EQ(block.frames(), 8000u);
    for (int c = 0; c < nch; ++c) {
        EXPECT_NEAR((*block.channels[static_cast<std::size_t>(c)])[4000],
                    1000.0 * (c + 1) / 32768.0, 1.0 / 32768.0);
    }
}

// The channel signals read from the file in stretches are those of the whole block, bit for bit:
// the mix (the same float arithmetic), the live channels (a silent third channel left out).
TEST_P(WavLayouts, StretchesReadAsTheWholeBlock) {
    test::TempDir dir;
    const QString path = dir.file("x.wav");
    const int nch = GetParam().channels;
    QStringList terms;
    for (int c = 0; c < nch; ++c)
        terms << (c == 2 ? QString("0")
                         : QString("0.3*sin(%1*t)+0.01*random(%2)").arg(400 + 97 * c).arg(c));
    test::ffmpeg({"-f", "lavfi", "-i", "aevalsrc=" + terms.join('|') + ":s=16000:d=9.3", "-c:a",
                  "pcm_s16le", path});
    const SampleBlock block = read_wav(path);
    const std::vector<SignalPtr> whole = _extract_channel_signals(&block);
    const std::vector<SourcePtr> read = wav_channel_signals(path);
    ASSERT_EQ(read.size(), whole.size());
    for (std::size_t i = 0; i < whole.size(); ++i) {
        ASSERT_EQ(read[i]->size(), whole[i]->size());
        EXPECT_TRUE(read[i]->read(0, whole[i]->size()) == *whole[i]) << "signal " << i;
        EXPECT_TRUE(read[i]->read(12345, 777) ==
                    Signal(whole[i]->begin() + 12345, whole[i]->begin() + 12345 + 777));
    }
}

// A WAV that shrinks or vanishes after its header was read gives a clear error, not a short read.
TEST(WavErrors, SourceOfAFileThatChangedFails) {
    test::TempDir dir;
    const QString path = dir.file("rec.wav");
    test::ffmpeg(
        {"-f", "lavfi", "-i", "sine=duration=2:sample_rate=16000", "-c:a", "pcm_s16le", path});
    const WavSignal source(path, 0);
    ASSERT_EQ(source.size(), 32000u);
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::ReadWrite));
    ASSERT_TRUE(f.resize(f.size() - 100));
    f.close();
    try {
        (void)source.read(0, 16);
        FAIL() << "no error";
    } catch (const WavError& e) {
        EXPECT_NE(std::string(e.what()).find("rec.wav"), std::string::npos) << e.what();
    }
    ASSERT_TRUE(QFile::remove(path));
    EXPECT_THROW((void)source.read(0, 16), WavError);
}

// Up to two channels FFmpeg writes the plain PCM header, beyond that WAVE_FORMAT_EXTENSIBLE.
INSTANTIATE_TEST_SUITE_P(FfmpegOutput, WavLayouts,
                         ::testing::Values(Layout{"mono", 1}, Layout{"stereo", 2},
                                           Layout{"four", 4}, Layout{"six", 6}),
                         [](const auto& param_info) { return std::string(param_info.param.name); });

void write_bytes(const QString& path, const QByteArray& bytes) {
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(bytes);
}

TEST(WavErrors, RejectsWhatIsNot16BitPcm) {
    test::TempDir dir;
    const QString empty = dir.file("empty.wav"), text = dir.file("text.wav"),
                  deep = dir.file("24bit.wav"), fl = dir.file("float.wav");
    write_bytes(empty, {});
    write_bytes(text, "this is not a wave file at all, just words");
    test::ffmpeg({"-f", "lavfi", "-i", "sine=duration=0.1", "-c:a", "pcm_s24le", deep});
    test::ffmpeg({"-f", "lavfi", "-i", "sine=duration=0.1", "-c:a", "pcm_f32le", fl});
    for (const QString& p : {empty, text, deep, fl, dir.file("missing.wav")}) {
        EXPECT_THROW(read_wav(p), WavError) << p.toStdString();
    }
    try {
        read_wav(deep);
    } catch (const WavError& e) {
        EXPECT_NE(std::string(e.what()).find("24bit.wav"), std::string::npos) << e.what();
        EXPECT_NE(std::string(e.what()).find("16-bit"), std::string::npos) << e.what();
    }
}

TEST(WavErrors, TruncatedDataReadsWholeFramesOnly) {
    test::TempDir dir;
    const QString path = dir.file("cut.wav");
    test::ffmpeg({"-f", "lavfi", "-i", "sine=duration=1:sample_rate=16000", "-ac", "2", "-c:a",
                  "pcm_s16le", path});
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::ReadWrite));
    const qint64 header = f.size() - 16000 * 4;
    ASSERT_TRUE(f.resize(header + 1001 * 4 + 3));  // a partial frame at the end
    f.close();
    EXPECT_EQ(read_wav(path).frames(), 1001u);

    ASSERT_TRUE(f.open(QIODevice::ReadWrite));
    ASSERT_TRUE(f.resize(header));  // header only: no frames
    f.close();
    const SampleBlock none = read_wav(path);
    EXPECT_EQ(none.frames(), 0u);
    EXPECT_EQ(none.channel_count(), 2u);
}

// A RIFF WAVE file of one mono 16-bit frame whose fmt chunk states fmt_size and holds
// body_bytes of it (the plain 16-byte PCM body, then zeros).
QByteArray wav_with_fmt(std::uint32_t fmt_size, std::uint32_t body_bytes) {
    const auto le = [](std::uint32_t v, int n) {
        QByteArray b;
        for (int i = 0; i < n; ++i) b.append(static_cast<char>((v >> (8 * i)) & 0xFF));
        return b;
    };
    QByteArray fmt = le(1, 2) + le(1, 2) + le(16000, 4) + le(32000, 4) + le(2, 2) + le(16, 2);
    fmt.append(QByteArray(static_cast<qsizetype>(body_bytes) - fmt.size(), '\0'));
    if (body_bytes % 2) fmt.append('\0');
    const QByteArray chunks =
        "WAVE" + ("fmt " + le(fmt_size, 4) + fmt) + ("data" + le(2, 4) + le(0x4000, 2));
    return "RIFF" + le(static_cast<std::uint32_t>(chunks.size()), 4) + chunks;
}

TEST(WavErrors, FmtChunkOfAnyStatedSize) {
    test::TempDir dir;
    const QString path = dir.file("fmt.wav");
    // Longer fmt bodies (a cbSize field, extension bytes, an odd size with its pad byte) are
    // skipped past to the data.
    for (const std::uint32_t size : {16u, 18u, 41u, 60u}) {
        write_bytes(path, wav_with_fmt(size, size));
        const SampleBlock block = read_wav(path);
        ASSERT_EQ(block.frames(), 1u) << size;
        EXPECT_FLOAT_EQ((*block.channels[0])[0], 0.5f) << size;
    }
    // A damaged header that states a fmt chunk of 4 GiB is refused without reserving that much.
    write_bytes(path, wav_with_fmt(0xFFFFFFFFu, 16));
    EXPECT_THROW(read_wav(path), WavError);
}

}  // namespace
}  // namespace corvalo
