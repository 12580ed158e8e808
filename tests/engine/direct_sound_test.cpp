// The direct sound of a match: a reflection as strong as the direct sound, or stronger, wins the
// plain correlation; the whitened one finds the arrival with the least delay and its polarity,
// and leaves a found offset that is the direct sound as it was.
#include <gtest/gtest.h>

#include <cmath>
#include <numbers>
#include <optional>

#include "engine/analysis.h"
#include "support/signals.h"

namespace corvalo {
namespace {

constexpr double kRate = SyncEngine::SAMPLE_RATE;
constexpr std::size_t kStart = 160000;    // the clip's first sample in the recording: 10 s
constexpr std::size_t kReflection = 192;  // 12 ms later, a path 4 m longer

struct DirectCase {
    const char* name;
    double reflection_gain;
    float polarity;
    std::size_t given_lead;  // samples before the truth where the given offset lies
    bool inverted;
};

void PrintTo(const DirectCase& c, std::ostream* os) { *os << c.name; }

class DirectSoundCases : public ::testing::TestWithParam<DirectCase> {};

TEST_P(DirectSoundCases, FindsTheLeastDelayedArrival) {
    const DirectCase& c = GetParam();
    const Signal rec = test::bursts(40.0, 5);
    Signal clip(20 * static_cast<std::size_t>(kRate));
    for (std::size_t t = 0; t < clip.size(); ++t) {
        const std::size_t at = kStart + t;
        clip[t] =
            c.polarity * (rec[at] + static_cast<float>(c.reflection_gain) * rec[at - kReflection]);
    }
    const MemorySignal recording(std::make_shared<const Signal>(rec));
    const double given = (static_cast<double>(kStart) - static_cast<double>(c.given_lead)) / kRate;
    const std::optional<DirectSound> direct =
        direct_sound_of(clip, recording, 32000, 15 * 16000, given, BandLimits{});
    ASSERT_TRUE(direct.has_value());
    if (c.given_lead == 0)
        EXPECT_EQ(direct->offset, given);  // the found offset stands bit for bit
    else
        EXPECT_NEAR(direct->offset, static_cast<double>(kStart) / kRate, 0.5 / kRate);
    EXPECT_EQ(direct->polarity_reversed, c.inverted);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, DirectSoundCases,
    ::testing::Values(DirectCase{"ReflectionStrongerThanDirect", 1.3, 1.0f, kReflection, false},
                      DirectCase{"InvertedCamera", 1.3, -1.0f, kReflection, true},
                      DirectCase{"GivenOffsetIsTheDirectSound", 0.7, 1.0f, 0, false},
                      DirectCase{"NoReflection", 0.0, -1.0f, 0, true}),
    [](const auto& p) { return std::string(p.param.name); });

// A found place too near the recording's start to look for an earlier arrival is left alone.
TEST(DirectSound, NothingWhereTheRecordingDoesNotCoverTheStretch) {
    const Signal rec = test::bursts(20.0, 6);
    const MemorySignal recording(std::make_shared<const Signal>(rec));
    const Signal clip(rec.begin(), rec.begin() + 10 * 16000);
    EXPECT_FALSE(direct_sound_of(clip, recording, 0, 5 * 16000, 0.0, BandLimits{}));
}

// A two-pole high-pass (bilinear Butterworth), causal: a device's filter, which turns the phase.
Signal high_passed(const Signal& x, double hz) {
    const double k = std::tan(std::numbers::pi * hz / kRate), q = std::numbers::sqrt2;
    const double norm = 1.0 / (1.0 + q * k + k * k);
    const double b0 = norm, b1 = -2.0 * norm, a1 = 2.0 * (k * k - 1.0) * norm,
                 a2 = (1.0 - q * k + k * k) * norm;
    Signal y(x.size());
    double x1 = 0, x2 = 0, y1 = 0, y2 = 0;
    for (std::size_t i = 0; i < x.size(); ++i) {
        const double v = b0 * x[i] + b1 * x1 + b0 * x2 - a1 * y1 - a2 * y2;
        x2 = x1;
        x1 = x[i];
        y2 = y1;
        y1 = v;
        y[i] = static_cast<float>(v);
    }
    return y;
}

// An inverted camera whose sound went through a phone's high-pass filter (twice 300 Hz) and a
// reflection: the waveform around the placement looks upright where the sound is loudest, the
// direct sound does not; the pair is reported inverted, at the direct sound.
TEST(DirectSound, InvertedPhoneCameraIsReportedInverted) {
    const Signal rec = test::bursts(60.0, 8);
    Signal clip(20 * static_cast<std::size_t>(kRate));
    for (std::size_t t = 0; t < clip.size(); ++t)
        clip[t] = -(rec[kStart + t] + 0.8f * rec[kStart + t - kReflection]);
    clip = high_passed(high_passed(clip, 300.0), 300.0);
    SyncInputs in;
    in.video_data = test::block_of(clip, 0, static_cast<std::ptrdiff_t>(clip.size()));
    in.audio_data = test::block_of(rec, 0, static_cast<std::ptrdiff_t>(rec.size()));
    in.ltc_v_cache = std::optional<LtcResult>();
    in.ltc_a_cache = std::optional<LtcResult>();
    SyncEngine engine{QStringLiteral("/nonexistent/profile.json")};
    const SyncResult r = engine.sync(in);
    ASSERT_TRUE(r.success) << r.message.toStdString();
    EXPECT_NEAR(r.offset_seconds, static_cast<double>(kStart) / kRate, 0.5 / 1000.0);
    EXPECT_TRUE(r.is_phase_inverted);
}

}  // namespace
}  // namespace corvalo
