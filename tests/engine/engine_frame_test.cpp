// Engine frame: channel signals, extraction, durations, calibration profile, cancellation.
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStandardPaths>
#include <cmath>

#include "engine/audio.h"
#include "engine/sync_engine.h"
#include "engine/tools.h"
#include "shared/log.h"
#include "support/test_support.h"

namespace corvalo {
namespace {

// The samples follow a sine that starts at zero, and only its amplitude is constant. A flat signal
// would have no deviation and count as silent. At the default frequency one period takes about 628
// samples, so the usual 1000 hold more than one.
SignalPtr constant_signal(std::size_t n, float amplitude, float frequency = 0.01f) {
    auto s = std::make_shared<Signal>(n);
    for (std::size_t i = 0; i < n; ++i)
        (*s)[i] = amplitude * std::sin(frequency * static_cast<float>(i));
    return s;
}

// The channels differ in amplitude alone and stay in phase, so their mean is again a sine: 0.5 and
// 0.25 mix to 0.375. An amplitude of 0 makes a silent channel.
SampleBlock block_of(std::vector<float> amplitudes, std::size_t n = 1000) {
    SampleBlock b;
    for (float a : amplitudes) b.channels.push_back(constant_signal(n, a));
    return b;
}

// expected_signals counts the mix as well as the live channels, except for mono, where the single
// channel stands for both.
struct ChannelCase {
    std::vector<float> amplitudes;
    std::size_t expected_signals;
};

void PrintTo(const ChannelCase& c, std::ostream* os) { *os << c.amplitudes.size() << " channels"; }

class ChannelSignals : public ::testing::TestWithParam<ChannelCase> {};

TEST_P(ChannelSignals, MixThenLiveChannelsUpToSixteen) {
    const SampleBlock block = block_of(GetParam().amplitudes);
    const auto signals = _extract_channel_signals(&block);
    EXPECT_EQ(signals.size(), GetParam().expected_signals);
    // Index 0 is the mix, so index 1 is the first live channel. This equals channel 0 only because
    // each layout below starts with a live one; a layout with a silent first channel would need
    // another check.
    if (block.channel_count() > 1) {
        // Live channels are the block's own buffers, not copies.
        EXPECT_EQ(signals[1].get(), block.channels[0].get());
    }
}

INSTANTIATE_TEST_SUITE_P(
    Layouts, ChannelSignals,
    ::testing::Values(ChannelCase{{0.5f}, 1},                           // mono: itself
                      ChannelCase{{0.5f, 0.4f}, 3},                     // stereo: mix, L, R
                      ChannelCase{{0.5f, 0.0f}, 2},                     // one silent channel
                      ChannelCase{{0.5f, 0.4f, 0.0f, 0.3f}, 4},         // third silent
                      ChannelCase{std::vector<float>(20, 0.2f), 17}));  // first 16 only

TEST(ChannelSignals, MonoMixIsTheMeanAndSilenceThresholdIsStrict) {
    SampleBlock block = block_of({0.5f, 0.25f}, 100);
    const auto signals = _extract_channel_signals(&block);
    for (std::size_t i = 0; i < 100; ++i) {
        EXPECT_FLOAT_EQ((*signals[0])[i], ((*block.channels[0])[i] + (*block.channels[1])[i]) / 2);
    }
    // A channel whose deviation is at most 1e-05 is not live.
    SampleBlock faint = block_of({0.5f, 1e-05f}, 10000);
    // A sine's deviation is about 0.7 of its amplitude, so the faint channel comes to roughly
    // 7e-06, under the limit. What remains is the mix and the loud channel.
    EXPECT_EQ(_extract_channel_signals(&faint).size(), 2u);
}

// Because the result has an element even without input, a caller can read signals[0] with no check
// of its own.
TEST(ChannelSignals, EmptyOrAbsentBlockGivesOneEmptySignal) {
    const SampleBlock empty;
    // The cast gives both list elements the same pointer type; a bare nullptr beside &empty would
    // not let the loop deduce one.
    for (const SampleBlock* b : {static_cast<const SampleBlock*>(nullptr), &empty}) {
        const auto signals = _extract_channel_signals(b);
        ASSERT_EQ(signals.size(), 1u);
        EXPECT_TRUE(signals[0]->empty());
    }
}

TEST(Cancellation, RaisesUntilReset) {
    SyncEngine engine(QStringLiteral("/nonexistent/profile.json"));
    EXPECT_NO_THROW(engine._check_cancelled());
    engine.cancel();
    try {
        engine._check_cancelled();
        // Reached only if nothing was thrown; without it a check that stayed quiet would pass this
        // block unnoticed.
        FAIL() << "no CancelledError";
    } catch (const CancelledError& e) {
        EXPECT_STREQ(e.what(), "Синхронизация отменена пользователем.");
    }
    // Throwing does not use up the request: a second check still throws, until reset_cancel clears
    // it.
    EXPECT_THROW(engine._check_cancelled(), CancelledError);
    engine.reset_cancel();
    EXPECT_NO_THROW(engine._check_cancelled());
}

TEST(CalibrationProfile, LoadedMissingOrMalformed) {
    test::TempDir dir;
    const QString good = dir.file("good.json"), bad = dir.file("bad.json");
    QFile g(good);
    ASSERT_TRUE(g.open(QIODevice::WriteOnly));
    g.write(R"({"rejection_thresholds": {"min_ncc": 0.1}})");
    // Closing flushes the text to disk, which has to happen before an engine reads the file.
    g.close();
    QFile b(bad);
    ASSERT_TRUE(b.open(QIODevice::WriteOnly));
    b.write("{not json");
    b.close();

    // The engine is a temporary that lives to the end of the statement, so the profile is read
    // within that same statement.
    EXPECT_EQ(SyncEngine(good).calibration_profile()->at("rejection_thresholds").at("min_ncc"),
              0.1);
    // Malformed JSON neither escapes as an exception nor yields a partial profile; it ends in the
    // same null as a missing file.
    EXPECT_EQ(SyncEngine(bad).calibration_profile(), nullptr);
    EXPECT_EQ(SyncEngine(dir.file("missing.json")).calibration_profile(), nullptr);
    // A lookup accepts an absent profile and answers null, so it can be chained without a test in
    // between.
    EXPECT_EQ(profile_value(nullptr, "scoring_weights"), nullptr);
}

// GoogleTest builds a new fixture for each test, so folder, engine and any path set on it are not
// carried over. The profile path does not exist, which keeps the engine without a calibration
// profile.
class Extraction : public ::testing::Test {
  protected:
    test::TempDir dir;
    SyncEngine engine{QStringLiteral("/nonexistent/profile.json")};
};

TEST_F(Extraction, KeepsChannelsAt16kHz) {
    const QString src = dir.file("four.wav");
    // The source is written at 48 kHz so that extraction has to resample, and pan multiplies the
    // third channel by zero to make it silent.
    test::ffmpeg({"-f", "lavfi", "-i", "sine=frequency=440:duration=1", "-af",
                  "pan=4c|c0=c0|c1=c0|c2=0*c0|c3=c0", "-ar", "48000", src});
    const QString out = dir.file("out.wav");
    engine._extract_audio(src, out);
    const SampleBlock block = read_wav(out);
    // The silent channel is still in the extracted file; it drops out only when the signals are
    // taken. One second gives 16000 frames, with two allowed for rounding in the resampler.
    EXPECT_EQ(block.channel_count(), 4u);
    EXPECT_NEAR(static_cast<double>(block.frames()), 16000.0, 2.0);
    EXPECT_EQ(_extract_channel_signals(&block).size(), 4u);  // mix + three live channels
}

TEST_F(Extraction, PictureOnlyFileFailsWithItsNameAndLogsFfmpegText) {
    const QString src = dir.file("picture only.mp4");
    test::ffmpeg({"-f", "lavfi", "-i", "testsrc=size=64x48:rate=5:duration=1", "-c:v", "libx264",
                  "-preset", "ultrafast", src});
    try {
        engine._extract_audio(src, dir.file("out.wav"));
        FAIL() << "no error";
    } catch (const std::runtime_error& e) {
        EXPECT_EQ(
            QString::fromUtf8(e.what()),
            QStringLiteral(
                "Файл не содержит аудиодорожку или не удалось извлечь звук:\npicture only.mp4"));
    }
    QFile log_file(log::current_path());
    ASSERT_TRUE(log_file.open(QIODevice::ReadOnly));
    const QString log_text = QString::fromUtf8(log_file.readAll());
    // The log may hold earlier failures, so the search runs from the end. A result of -1 means no
    // such line, and the assertion stops the test before mid would use it.
    const qsizetype at = log_text.lastIndexOf("FFmpeg extract audio failed for ");
    ASSERT_GE(at, 0);
    const QString line = log_text.mid(at).section('\n', 0, 0);
    EXPECT_TRUE(line.contains("picture only.mp4: "));
}

TEST_F(Extraction, FallsBackToAMonoMixdown) {
    // An FFmpeg that cannot write the file's own channel layout: it fails unless asked for mono.
    const QString wrapper = dir.file("ffmpeg-mono-only");
    QFile w(wrapper);
    ASSERT_TRUE(w.open(QIODevice::WriteOnly));
    // The script pads its arguments with spaces so that -ac 1 matches as whole words, then hands
    // them unchanged to the real ffmpeg. Any other call ends with status 1.
    w.write(
        "#!/bin/sh\ncase \" $* \" in *\" -ac 1 \"*) exec ffmpeg \"$@\" ;; esac\n"
        "echo 'cannot write this channel layout' >&2\nexit 1\n");
    // The script must be closed before it is run: its text has to be on disk, and Linux refuses to
    // execute a file that is open for writing.
    w.close();
    w.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    const QString src = dir.file("stereo.wav");
    test::ffmpeg({"-f", "lavfi", "-i", "sine=duration=0.5", "-ac", "2", src});
    engine.set_ffmpeg_path(wrapper);
    const QString out = dir.file("out.wav");
    engine._extract_audio(src, out);
    // The source has two channels, so a single one shows that the result came from the second,
    // mono attempt.
    EXPECT_EQ(read_wav(out).channel_count(), 1u);

    // Both attempts failing: the error names the file.
    QFile::remove(out);
    // The script turns down the first attempt, and the mono attempt reaches the real ffmpeg, which
    // finds no input.
    EXPECT_THROW(engine._extract_audio(dir.file("missing.wav"), out), std::runtime_error);
}

TEST_F(Extraction, FileNamesAreNeverOptionsOrProtocols) {
    QDir(dir.path()).mkpath("sub");
    const QString src = dir.file("sub/-i concat:x.wav");
    // The file: prefix makes ffmpeg take the rest as a path, whatever colons it contains.
    test::ffmpeg({"-f", "lavfi", "-i", "sine=duration=0.5", "file:" + src});
    const QString out = dir.file("out.wav");
    engine._extract_audio(src, out);
    // Half a second at 16 kHz is 8000 frames; the bound leaves room for small losses but not for
    // an empty result.
    EXPECT_GT(read_wav(out).frames(), 7000u);
    EXPECT_NEAR(engine._get_duration(src), 0.5, 1e-3);
}

TEST_F(Extraction, DurationFromFfprobeAndBannerFallback) {
    const QString src = dir.file("long.wav");
    test::ffmpeg({"-f", "lavfi", "-i", "anullsrc=r=8000:cl=mono", "-t", "62.5", src});
    EXPECT_NEAR(engine._get_duration(src), 62.5, 1e-6);
    // An unreadable file gives 0.0 and no exception, so callers have to treat zero as unknown.
    EXPECT_EQ(engine._get_duration(dir.file("missing.wav")), 0.0);
}

TEST_F(Extraction, BannerAloneWhenThereIsNoFfprobe) {
    // A search path that holds ffmpeg but no ffprobe.
    const QString bin = dir.file("bin");
    QDir().mkpath(bin);
    // The real ffmpeg has to be located, and the sample made, while the old PATH is still in
    // force.
    const QString real = QStandardPaths::findExecutable("ffmpeg");
    ASSERT_FALSE(real.isEmpty());
    ASSERT_TRUE(QFile::link(real, bin + "/ffmpeg"));
    const QString src = dir.file("a.wav");
    test::ffmpeg({"-f", "lavfi", "-i", "anullsrc=r=8000:cl=mono", "-t", "62.5", src});
    const QByteArray old_path = qgetenv("PATH");
    qputenv("PATH", bin.toUtf8());
    // The engine is built after PATH has changed, so a lookup made during construction sees only
    // the bin folder.
    SyncEngine no_probe(QStringLiteral("/nonexistent/profile.json"));
    const bool probe_missing = !no_probe.ffprobe_path().has_value();
    // The banner prints hours, minutes and seconds: 00:01:02.50 is 60 + 2.5 = 62.5. A length over
    // one minute shows that the minutes are counted too.
    const double banner = no_probe._get_duration(src);
    const QString text = dir.file("notes.txt");
    QFile t(text);
    (void)t.open(QIODevice::WriteOnly);
    t.write("no media here");
    t.close();
    const double none = no_probe._get_duration(text);
    // PATH belongs to the whole process. Results are kept in locals and judged only after this
    // line, so a failed assertion cannot leave later tests with the reduced path.
    qputenv("PATH", old_path);
    EXPECT_TRUE(probe_missing);
    EXPECT_NEAR(banner, 62.5, 1e-9);
    EXPECT_EQ(none, 0.0);
}

TEST_F(Extraction, FfprobeIsNeverTakenFromTheWorkingFolder) {
    // ffmpeg answers on the search path, ffprobe does not; the working folder holds a planted one.
    const QString bin = dir.file("bin"), work = dir.file("work");
    QDir().mkpath(bin);
    QDir().mkpath(work);
    ASSERT_TRUE(QFile::link(QStandardPaths::findExecutable("ffmpeg"), bin + "/ffmpeg"));
    QFile planted(work + "/ffprobe");
    ASSERT_TRUE(planted.open(QIODevice::WriteOnly));
    planted.write("#!/bin/sh\nexit 0\n");
    planted.close();
    // Without the execute bit a lookup would pass over the file anyway, and the test would prove
    // nothing.
    planted.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    const QByteArray old_path = qgetenv("PATH");
    const QString old_dir = QDir::currentPath();
    qputenv("PATH", bin.toUtf8());
    QDir::setCurrent(work);
    // Only the lookup runs between the switch and the restore, so nothing else sees the changed
    // folder and PATH.
    const std::optional<QString> found = find_ffprobe();
    QDir::setCurrent(old_dir);
    qputenv("PATH", old_path);
    // Finding nothing passes, and so does an ffprobe from another folder. The streamed text is
    // evaluated only on failure, and failure implies that found holds a value.
    EXPECT_FALSE(found && QFileInfo(*found).absolutePath() == QFileInfo(work).absoluteFilePath())
        << found->toStdString();
}

}  // namespace
}  // namespace corvalo
