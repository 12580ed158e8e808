// Pair synchronisation on synthetic sound with a known truth: offsets to the sample, polarity,
// clips running past either end of the recording, drift, the LTC shortcut, verdicts, clean-up.
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>

#include "engine/analysis.h"
#include "engine/sync_engine.h"
#include "support/signals.h"
#include "support/test_support.h"

namespace corvalo {
namespace {

// Cuts a clip and a recording out of one synthetic signal, passes both to SyncEngine::sync as
// in-memory blocks, and compares the result with the offset, gain and drift used for the cut. The
// fixture gives each of its tests a fresh engine, while the signal is built once and shared
// read-only. The timecode tests add a label for each side, so the engine has both sound and labels
// to weigh. The closing tests cover temporary files, odd calibration values and the choice of
// filter band.
constexpr std::ptrdiff_t kRate = SyncEngine::SAMPLE_RATE;
constexpr double kMs = 0.001;

// The function-local static is built on the first call and then shared by reference, so the tests
// must not alter it. They cut it at fixed seconds, up to 110 s, and some rely on where the loud
// stretch lies.
const Signal& world() {
    static const Signal w = [] {
        Signal x = test::bursts(120.0, 11);
        // Loud stretch at 66..80 s, so windows there are the loudest of any clip that holds them.
        for (std::ptrdiff_t i = 66 * kRate; i < 80 * kRate; ++i)
            x[static_cast<std::size_t>(i)] *= 3.0f;
        return x;
    }();
    return w;
}

// GoogleTest constructs a new fixture object for each test, so a cancel request or a profile set
// on one test's engine does not reach the next.
class PairSync : public ::testing::Test {
  protected:
    SyncEngine engine{QStringLiteral("/nonexistent/profile.json")};

    // The clip goes in as the video side and the recording as the audio side. The offset that
    // comes back is the clip's start on the recording's time line.
    SyncResult run(std::shared_ptr<const SampleBlock> clip,
                   std::shared_ptr<const SampleBlock> rec) {
        SyncInputs in;
        in.video_data = std::move(clip);
        in.audio_data = std::move(rec);
        return engine.sync(in);
    }
};

struct OffsetCase {
    const char* name;
    // The expected offset is clip_begin - rec_begin: 10 - 0 = 10 s for "inside", and 2 - 5 = -3 s
    // for "starts_before".
    double rec_begin, rec_end, clip_begin, clip_end;  // seconds of world()
    float gain;
};

// GoogleTest finds this by argument-dependent lookup and prints the case name; without it a
// failure would show the struct's raw bytes.
void PrintTo(const OffsetCase& c, std::ostream* os) { *os << c.name; }

class Offsets : public PairSync, public ::testing::WithParamInterface<OffsetCase> {};

TEST_P(Offsets, ToTheSample) {
    const OffsetCase& c = GetParam();
    // The cast truncates, which loses nothing here because the cases use whole and half seconds.
    const auto s = [](double t) { return static_cast<std::ptrdiff_t>(t * kRate); };
    const SyncResult r = run(test::block_of(world(), s(c.clip_begin), s(c.clip_end), c.gain),
                             test::block_of(world(), s(c.rec_begin), s(c.rec_end)));
    ASSERT_TRUE(r.success) << r.message.toStdString();
    // At 16 kHz 0.1 ms is 1.6 samples, so an error of two samples already fails.
    EXPECT_NEAR(r.offset_seconds, c.clip_begin - c.rec_begin, 0.1 * kMs);
    EXPECT_EQ(r.is_phase_inverted, c.gain < 0);
    // Checked in both directions: the warning must end the message for a negative gain and must be
    // absent otherwise.
    EXPECT_EQ(r.message.endsWith(QStringLiteral(" (⚠️ Противофаза)")), c.gain < 0);
    EXPECT_NEAR(r.drift_ms_per_min, 0.0, 0.05);
    ASSERT_TRUE(r.video_waveform && r.audio_waveform);
    EXPECT_EQ(r.audio_waveform->size(), 600u);
}

// In "runs_past_end" the clip covers 58..78 s but the recording stops at 65 s, so they share only
// 7 s. The match at 58 - 5 = 53 s has to come from that part, without the loud stretch that begins
// at 66 s.
INSTANTIATE_TEST_SUITE_P(Placements, Offsets,
                         ::testing::Values(OffsetCase{"inside", 0, 60, 10, 30, 1.0f},
                                           OffsetCase{"inverted", 0, 60, 10, 30, -0.5f},
                                           OffsetCase{"starts_before", 5, 65, 2, 22, 1.0f},
                                           // The loudest window lies past the recording's end.
                                           OffsetCase{"runs_past_end", 5, 65, 58, 78, 1.0f},
                                           OffsetCase{"short_clip", 0, 60, 40.5, 50.5, 0.8f}),
                         [](const auto& p) { return std::string(p.param.name); });

TEST_F(PairSync, DriftMeasuredWhereTheWindowsLie) {
    // 60 s clip whose loudest window lies 22 s in (world 66..80 s), recorder clock 60 ppm fast.
    const double offset = 44.0, rate = 60e-6;
    const SyncResult r = run(test::drifting_block(world(), offset, rate, 60.0),
                             test::block_of(world(), 0, 110 * kRate));
    ASSERT_TRUE(r.success) << r.message.toStdString();
    EXPECT_NEAR(r.offset_seconds, offset, 1 * kMs);
    // 60e-6 of a minute's 60000 ms is 3.6 ms per minute.
    EXPECT_NEAR(r.drift_ms_per_min, rate * 60000, 0.3);
    // Expected 44 + 60e-6 * 60 = 44.0036 s. The 1 ms tolerance is smaller than the 3.6 ms of
    // drift, so repeating the start offset here would fail.
    EXPECT_NEAR(r.offset_end_seconds, offset + rate * 60.0, 1 * kMs);
    // The tolerance above admits 3.3 to 3.9, so only the leading "+3." can be fixed in the text.
    EXPECT_TRUE(r.message.contains(QStringLiteral("(дрифт кварца: +3.")))
        << r.message.toStdString();
}

TEST_F(PairSync, ShortClipsGetNoDrift) {
    const double rate = 150e-6;
    // The clock error adds up to about 3 ms over 19.9 s, so there is real drift that the engine
    // must decline to report.
    const SyncResult r = run(test::drifting_block(world(), 20.0, rate, 19.9),
                             test::block_of(world(), 0, 60 * kRate));
    ASSERT_TRUE(r.success);
    // Exact comparison is meant: the rate has to be zero itself, not a small measured value, and
    // the end offset then equals the start offset.
    EXPECT_EQ(r.drift_rate, 0.0);
    EXPECT_EQ(r.offset_end_seconds, r.offset_seconds);
}

TEST_F(PairSync, UnrelatedSoundIsNotMatched) {
    const Signal other = test::bursts(20.0, 99);
    const SyncResult r =
        run(test::block_of(other, 0, 20 * kRate), test::block_of(world(), 0, 60 * kRate));
    EXPECT_FALSE(r.success);
    EXPECT_TRUE(r.message.startsWith(QStringLiteral("Совпадение не найдено.")))
        << r.message.toStdString();
}

TEST_F(PairSync, TooShortBlock) {
    // 3999 samples are just under a quarter of a second at 16 kHz.
    const SyncResult r =
        run(test::block_of(world(), 0, 3999), test::block_of(world(), 0, 60 * kRate));
    EXPECT_FALSE(r.success);
    EXPECT_EQ(r.message, QStringLiteral("Один из файлов слишком короткий для анализа."));
    EXPECT_FALSE(r.video_waveform.has_value());
    // The duration is filled in even though the pair is refused, while the waveform stays empty.
    EXPECT_NEAR(r.video_duration, 3999.0 / kRate, 1e-12);
}

LtcResult timecode(int h, int m, int s, int f, std::int64_t sample_pos = 0) {
    LtcResult t;
    t.hours = h;
    t.minutes = m;
    t.seconds = s;
    t.frames = f;
    // Frames count at 25 per second, so 10:00:05:02 becomes 36005.08 s.
    t.start_seconds = h * 3600 + m * 60 + s + f / 25.0;
    t.timecode_str = QString::asprintf("%02d:%02d:%02d:%02d", h, m, s, f).toStdString();
    t.sample_pos = sample_pos;
    return t;
}

// LTC on both sides against what the sound says. The clip is world() from clip_begin for 20 s;
// its LTC frame names `label` (10:00:SS:FF) and begins sample_pos samples into it; the
// recording is world() from 0, its LTC 10:00:00:00.
struct LtcCase {
    const char* name;
    double clip_begin;
    int label_hours, label_seconds, label_frames;
    // Moves the clip's start back from the label: 320 samples are 0.02 s, so a label 5 s after the
    // recording's gives 5 - 0.02 = 4.98 s.
    std::int64_t sample_pos;
    bool related;  // the clip's sound is the recording's (else unrelated sound)
    double offset;
    const char* method;
    const char* message;  // the whole message, or what it must contain after "…"
};

void PrintTo(const LtcCase& c, std::ostream* os) { *os << c.name; }

class LtcPairs : public PairSync, public ::testing::WithParamInterface<LtcCase> {};

TEST_P(LtcPairs, SoundChecksTheTimecode) {
    const LtcCase& c = GetParam();
    const Signal other = test::bursts(20.0, 99);
    // Rounded, not truncated, because 4.98 has no exact binary form and a product just below 79680
    // would lose a sample.
    const auto begin = static_cast<std::ptrdiff_t>(std::llround(c.clip_begin * kRate));
    SyncInputs in;
    in.video_data = c.related ? test::block_of(world(), begin, begin + 20 * kRate)
                              : test::block_of(other, 0, 20 * kRate);
    in.audio_data = test::block_of(world(), 0, 60 * kRate);
    in.ltc_v_cache = timecode(c.label_hours, 0, c.label_seconds, c.label_frames, c.sample_pos);
    in.ltc_a_cache = timecode(10, 0, 0, 0);
    const SyncResult r = engine.sync(in);
    ASSERT_TRUE(r.success) << r.message.toStdString();
    EXPECT_NEAR(r.offset_seconds, c.offset, 0.1 * kMs);
    EXPECT_EQ(r.sync_method, QString::fromLatin1(c.method));
    const QString message = QString::fromUtf8(c.message);
    // The ellipsis is a marker in the table, a single UTF-16 unit, so mid(1) removes exactly it
    // before the search.
    if (message.startsWith(QStringLiteral("…")))
        EXPECT_TRUE(r.message.contains(message.mid(1))) << r.message.toStdString();
    else
        EXPECT_EQ(r.message, message) << r.message.toStdString();
    EXPECT_EQ(r.sound_unconfirmed, !c.related);
    // A clip placed by timecode carries fixed full scores, even in the "unconfirmed" case, so
    // doubt shows in sound_unconfirmed and the message, not in confidence.
    if (r.sync_method != QStringLiteral("sound")) {
        EXPECT_EQ(r.confidence, 1.0);
        EXPECT_EQ(r.psr, 1.0);
    }
}

// The differences in the messages are label offset minus sound offset: 5 + 2/25 - 5 = +0.080 s for
// two frames, 7 - 5 = +2 s, and 3600 - 10 = +3590 s for the hour.
INSTANTIATE_TEST_SUITE_P(
    Timecodes, LtcPairs,
    ::testing::Values(
        LtcCase{"agrees", 5, 10, 5, 0, 0, true, 5.0, "ltc",
                "⚡ Синхронизировано по LTC таймкоду (10:00:05:00 ↔ 10:00:00:00): +5.000с"},
        // The clip's returned frame begins 320 samples (20 ms) into its sound.
        LtcCase{"counted_from_first_sample", 4.98, 10, 5, 0, 320, true, 4.98, "ltc",
                "⚡ Синхронизировано по LTC таймкоду (10:00:05:00 ↔ 10:00:00:00): +4.980с"},
        LtcCase{"two_frames_off", 5, 10, 5, 2, 0, true, 5.0, "sound",
                "…таймкод расходится со звуком на +2.0 кадр. (+0.080с)"},
        // Beyond the frames searched near the timecode: the full search finds the sound.
        LtcCase{"two_seconds_off", 5, 10, 7, 0, 0, true, 5.0, "sound",
                "Синхронизировано по звуку: +5.000с (⚠️ таймкод "
                "расходится "
                "со "
                "звуком "
                "на "
                "+2.000с: таймкод сбит или генератор уплыл; принят звук)"},
        // An hour after the recording: outside it, the sound alone places the clip.
        LtcCase{"an_hour_off", 10, 11, 0, 0, 0, true, 10.0, "sound",
                "…на +3590.000с: таймкод сбит"},
        // Sound that is not in the recording confirms nothing: the timecode stands, marked.
        LtcCase{"unconfirmed", 0, 10, 5, 0, 0, false, 5.0, "ltc",
                "⚡ Синхронизировано по LTC таймкоду (10:00:05:00 ↔ 10:00:00:00): +5.000с "
                "(⚠️ "
                "звук не подтвердил таймкод)"}),
    [](const auto& p) { return std::string(p.param.name); });

// A clip placed by its timecode gets its drift from the sound as an acoustic match does.
TEST_F(PairSync, TimecodePlacedClipsGetTheirDriftFromTheSound) {
    const double offset = 44.0, rate = 60e-6;
    SyncInputs in;
    in.video_data = test::drifting_block(world(), offset, rate, 60.0);
    in.audio_data = test::block_of(world(), 0, 110 * kRate);
    // The labels differ by exactly 44 s, the true offset at the clip's start, so the timecode
    // agrees with the sound and only the drift is left to measure.
    in.ltc_v_cache = timecode(10, 0, 44, 0);
    in.ltc_a_cache = timecode(10, 0, 0, 0);
    const SyncResult r = engine.sync(in);
    ASSERT_TRUE(r.success) << r.message.toStdString();
    EXPECT_EQ(r.sync_method, QStringLiteral("ltc"));
    EXPECT_NEAR(r.offset_seconds, offset, 1 * kMs);
    EXPECT_NEAR(r.drift_ms_per_min, rate * 60000, 0.3);
    EXPECT_NEAR(r.offset_end_seconds, offset + rate * 60.0, 1 * kMs);
    EXPECT_TRUE(r.message.contains(QStringLiteral(" (дрифт кварца: +3.")))
        << r.message.toStdString();
}

TEST_F(PairSync, CancellationLeavesNoFolderAndCallerWavsStay) {
    test::TempDir tmp;
    // The variable belongs to the whole process, so its value is kept and put back at the end.
    const QByteArray old_tmp = qgetenv("TMPDIR");
    qputenv("TMPDIR", tmp.path().toUtf8());
    SyncInputs in;
    in.video_data = test::block_of(world(), 10 * kRate, 30 * kRate);
    in.audio_data = test::block_of(world(), 0, 60 * kRate);
    // The first progress report requests the cancellation from inside the running call, so sync is
    // stopped midway, not before it starts.
    in.progress_cb = [&](double, const QString&) { engine.cancel(); };
    EXPECT_THROW(engine.sync(in), CancelledError);
    // The same engine runs again below, so the request is cleared and the cancelling callback
    // removed first.
    engine.reset_cancel();
    // A finished call leaves nothing behind either.
    in.progress_cb = nullptr;
    EXPECT_TRUE(engine.sync(in).success);
    qputenv("TMPDIR", old_tmp);
    // One listing covers both calls: whatever the cancelled or the finished one left in the
    // private folder would appear here.
    EXPECT_TRUE(QDir(tmp.path()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot).isEmpty());
}

TEST_F(PairSync, MalformedProfileValuesFallBackToDefaults) {
    // The JSON itself parses; it is the values that have the wrong type, such as a word, a null or
    // a list in place of a number.
    engine.set_calibration_profile(nlohmann::json::parse(R"({
        "rejection_thresholds": {"min_ncc": "abc", "min_psr": "0.85"},
        "scoring_weights": {"coarse_weight": null},
        "bandpass_filters": {"default": "wide"},
        "onset_band_weights": {"band_100_300": [1, 2]}})"));
    const SyncResult r = run(test::block_of(world(), 10 * kRate, 30 * kRate),
                             test::block_of(world(), 0, 60 * kRate));
    ASSERT_TRUE(r.success) << r.message.toStdString();
    EXPECT_NEAR(r.offset_seconds, 10.0, 0.1 * kMs);
    // A number written as text is still read, while an array yields the fallback passed as second
    // argument.
    EXPECT_EQ(profile_number(nlohmann::json("0.25"), 1.0), 0.25);
    EXPECT_EQ(profile_number(nlohmann::json::array(), 1.0), 1.0);
}

// Limits are looked up in order: the profile's entry for the environment, then the profile's
// "default", then the built-in values, which a null profile gives directly.
TEST(BandLimits, EnvironmentAndProfile) {
    EXPECT_EQ(band_limits("clean", nullptr).low, 200.0);
    EXPECT_EQ(band_limits("wind", nullptr).low, 280.0);
    EXPECT_EQ(band_limits("noisy", nullptr).low, 240.0);
    EXPECT_EQ(band_limits("reverb", nullptr).high, 5000.0);
    const nlohmann::json only_default = {{"bandpass_filters", {{"default", {150, 4000}}}}};
    // Neither name has its own entry, so "default" wins over the built-in lows of 280 and 200.
    for (const char* env : {"wind", "clean"}) {
        EXPECT_EQ(band_limits(env, &only_default).low, 150.0);
        EXPECT_EQ(band_limits(env, &only_default).high, 4000.0);
    }
    const nlohmann::json wind_only = {{"bandpass_filters", {{"wind", {300, 3000}}}}};
    EXPECT_EQ(band_limits("clean", &wind_only).low, 200.0);  // no entry and no default
    EXPECT_EQ(band_limits("wind", &wind_only).high, 3000.0);
}

}  // namespace
}  // namespace corvalo
