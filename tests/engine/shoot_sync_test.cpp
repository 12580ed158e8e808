// The whole batch on the generated sample shoot: every clip on its recording to within a
// millisecond of the truth (clean, coloured, negative offset, drift with a late loudest window,
// inverted polarity, a multi-channel recorder file, LTC), and nothing false synced.
#include <gtest/gtest.h>

#include <QFileInfo>

#include "engine/sync_engine.h"
#include "support/shoot.h"
#include "support/test_support.h"

namespace corvalo {
namespace {

constexpr double kOffsetTolerance = 0.001;  // seconds
constexpr double kDriftTolerance = 0.3;     // ms per minute

class ShootSync : public ::testing::Test {
  protected:
    static void SetUpTestSuite() {
        const test::Shoot& shoot = test::sample_shoot();
        QStringList videos, audios;
        for (const auto& c : shoot.clips) videos << shoot.path(c.file);
        for (const auto& r : shoot.recordings) audios << shoot.path(r);
        SyncEngine engine{QStringLiteral("/nonexistent/profile.json")};
        entries = new std::vector<SyncResultEntry>(engine.sync_batch(videos, audios, {}, 4));
    }
    static void TearDownTestSuite() {
        delete entries;
        entries = nullptr;
    }
    static std::vector<SyncResultEntry>* entries;
};
std::vector<SyncResultEntry>* ShootSync::entries = nullptr;

TEST_F(ShootSync, EveryClipAsTheTruthSays) {
    const test::Shoot& shoot = test::sample_shoot();
    ASSERT_EQ(entries->size(), shoot.clips.size());
    for (std::size_t i = 0; i < shoot.clips.size(); ++i) {
        const test::ShootClip& truth = shoot.clips[i];
        const SyncResultEntry& got = (*entries)[i];
        SCOPED_TRACE((truth.file + " (" + truth.note + "): " + got.message).toStdString());
        if (!truth.recording) {
            EXPECT_FALSE(got.synced);
            continue;
        }
        ASSERT_TRUE(got.synced);
        EXPECT_EQ(QFileInfo(got.audio_path.value_or("")).fileName(),
                  QFileInfo(*truth.recording).fileName());
        EXPECT_NEAR(got.offset, truth.offset, kOffsetTolerance);
        EXPECT_NEAR(got.drift_ms_per_min, truth.drift_ms_per_min, kDriftTolerance);
        EXPECT_EQ(got.is_phase_inverted.value_or(false), truth.phase_inverted);
        EXPECT_EQ(got.message.startsWith(QStringLiteral("⚡")), truth.ltc);
        const double duration = got.video_info.duration();
        EXPECT_NEAR(got.offset_end, truth.offset + truth.drift_ms_per_min / 60000.0 * duration,
                    kOffsetTolerance);
    }
}

TEST_F(ShootSync, LtcAndSoundAgree) {
    const test::Shoot& shoot = test::sample_shoot();
    for (const auto& truth : shoot.clips) {
        if (!truth.ltc) continue;
        // The same pair without the timecode shortcut: decode nothing, match by sound.
        SyncEngine engine{QStringLiteral("/nonexistent/profile.json")};
        SyncInputs in;
        in.video_path = shoot.path(truth.file);
        in.audio_path = shoot.path(*truth.recording);
        in.ltc_v_cache = std::optional<LtcResult>();
        const SyncResult acoustic = engine.sync(in);
        ASSERT_TRUE(acoustic.success) << acoustic.message.toStdString();
        EXPECT_FALSE(acoustic.message.startsWith(QStringLiteral("⚡")));
        EXPECT_NEAR(acoustic.offset_seconds, truth.offset, kOffsetTolerance);
    }
}

// The chance-level rejection only ever rejects more, and the drift-tolerant search only looks at
// long clips that nothing accepted: every entry is the same bit for bit without either.
TEST_F(ShootSync, ChanceLevelAndDriftSearchChangeNoSyncedEntry) {
    const test::Shoot& shoot = test::sample_shoot();
    QStringList videos, audios;
    for (const auto& c : shoot.clips) videos << shoot.path(c.file);
    for (const auto& r : shoot.recordings) audios << shoot.path(r);
    SyncEngine engine{QStringLiteral("/nonexistent/profile.json")};
    engine.set_calibration_profile(
        nlohmann::json{{"rejection_thresholds", {{"min_chance_score", 0}, {"min_clip_events", 0}}},
                       {"drift_search", {{"max_ppm", 0}}}});
    const std::vector<SyncResultEntry> without = engine.sync_batch(videos, audios, {}, 4);
    ASSERT_EQ(without.size(), entries->size());
    for (std::size_t i = 0; i < without.size(); ++i) {
        const SyncResultEntry& a = without[i];
        const SyncResultEntry& b = (*entries)[i];
        SCOPED_TRACE(a.video_path.toStdString());
        EXPECT_EQ(a.synced, b.synced);
        EXPECT_EQ(a.audio_path, b.audio_path);
        EXPECT_EQ(a.offset, b.offset);
        EXPECT_EQ(a.offset_end, b.offset_end);
        EXPECT_EQ(a.drift_rate, b.drift_rate);
        EXPECT_EQ(a.drift_ms_per_min, b.drift_ms_per_min);
        EXPECT_EQ(a.confidence, b.confidence);
        EXPECT_EQ(a.message, b.message);
        EXPECT_EQ(a.is_phase_inverted, b.is_phase_inverted);
    }
}

}  // namespace
}  // namespace corvalo
