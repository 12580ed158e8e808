// The drift-tolerant second search: a long clip from a camera whose clock runs 150-200 ppm off the
// recorder's, which the normal search cannot place, is found with its offset at both ends and its
// drift; an unrelated long clip is still no match; only clips of 60 s and more are searched.
#include "engine/drift_search.h"

#include <gtest/gtest.h>

#include "engine/sync_engine.h"
#include "support/signals.h"

namespace corvalo {
namespace {

SyncResult run(SyncEngine& engine, std::shared_ptr<const SampleBlock> clip,
               std::shared_ptr<const SampleBlock> rec, bool drift_tolerant) {
    SyncInputs in;
    in.video_data = std::move(clip);
    in.audio_data = std::move(rec);
    in.ltc_v_cache = std::optional<LtcResult>();
    in.ltc_a_cache = std::optional<LtcResult>();
    in.drift_tolerant = drift_tolerant;
    return engine.sync(in);
}

struct DriftCase {
    const char* name;
    double ppm;
};
void PrintTo(const DriftCase& c, std::ostream* os) { *os << c.name; }

class DriftSearch : public ::testing::TestWithParam<DriftCase> {};

TEST_P(DriftSearch, FindsALongClipWhoseClockRunsFarOff) {
    const Signal recording = test::bursts(660.0, 21);
    const double offset = 31.25, seconds = 600.0, rate = GetParam().ppm * 1e-6;
    const auto clip = test::drifting_block(recording, offset, rate, seconds);
    const auto rec = test::block_of(recording, 0, static_cast<std::ptrdiff_t>(recording.size()));
    SyncEngine engine{QStringLiteral("/nonexistent/profile.json")};
    EXPECT_FALSE(run(engine, clip, rec, false).success);  // what the normal search makes of it

    const SyncResult r = run(engine, clip, rec, true);
    ASSERT_TRUE(r.success) << r.message.toStdString();
    EXPECT_NEAR(r.offset_seconds, offset, 0.001);
    EXPECT_NEAR(r.offset_end_seconds, offset + rate * seconds, 0.001);
    EXPECT_NEAR(r.drift_ms_per_min, rate * 60000.0, 0.3);
    EXPECT_TRUE(r.message.contains(QStringLiteral("дрифт кварца"))) << r.message.toStdString();
}

INSTANTIATE_TEST_SUITE_P(Clocks, DriftSearch,
                         ::testing::Values(DriftCase{"plus_200_ppm", 200.0},
                                           DriftCase{"minus_150_ppm", -150.0}),
                         [](const auto& p) { return std::string(p.param.name); });

TEST(DriftSearchVerdict, AnUnrelatedLongClipIsStillNoMatch) {
    const Signal recording = test::bursts(300.0, 31);
    const Signal other = test::bursts(120.0, 32);
    SyncEngine engine{QStringLiteral("/nonexistent/profile.json")};
    const SyncResult r =
        run(engine, test::block_of(other, 0, static_cast<std::ptrdiff_t>(other.size())),
            test::block_of(recording, 0, static_cast<std::ptrdiff_t>(recording.size())), true);
    EXPECT_FALSE(r.success) << r.message.toStdString();
}

TEST(DriftSearchVerdict, OnlyLongClipsAndOnlyWhenEnabled) {
    const nlohmann::json off = {{"drift_search", {{"max_ppm", 0}}}};
    EXPECT_FALSE(drift_search_applies(59.9, nullptr));
    EXPECT_TRUE(drift_search_applies(60.0, nullptr));
    EXPECT_FALSE(drift_search_applies(600.0, &off));
    EXPECT_EQ(drift_search_max_ppm(nullptr), 300.0);
}

TEST(DriftSearchVerdict, RescaledKeepsTheFirstSampleAndStretchesTime) {
    Signal ramp(16001);
    for (std::size_t i = 0; i < ramp.size(); ++i) ramp[i] = static_cast<float>(i) / 16000.0f;
    SampleBlock block;
    block.channels.push_back(std::make_shared<const Signal>(ramp));
    const SampleBlock slow = rescaled(block, 1.25);  // played on a clock that runs 25 % faster
    ASSERT_EQ(slow.frames(), 20001u);
    EXPECT_FLOAT_EQ((*slow.channels[0])[0], 0.0f);
    EXPECT_NEAR((*slow.channels[0])[10000], 0.5f, 1e-6);  // clip time 0.5 s lies at sample 10000
    EXPECT_NEAR((*slow.channels[0])[10001], 8000.8f / 16000.0f, 1e-6);  // between two samples
}

}  // namespace
}  // namespace corvalo
