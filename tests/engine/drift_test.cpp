// The drift of a far camera: a reflection that grows stronger than the direct sound over the
// clip (the speaker turns away from the camera) moves the plain correlation's peak from the
// direct sound at the start to the reflection at the end, which read as a drift of milliseconds
// a minute; the direct sound over the whole clip gives the clock's own drift.
#include <gtest/gtest.h>

#include "engine/analysis.h"
#include "support/signals.h"

namespace corvalo {
namespace {

constexpr double kRate = SyncEngine::SAMPLE_RATE;
constexpr double kOffset = 20.0;          // seconds: the clip's first sample in the recording
constexpr double kSeconds = 60.0;         // the clip
constexpr std::size_t kReflection = 192;  // 12 ms after the direct sound

struct DriftCase {
    const char* name;
    double rate;              // the camera's drift, seconds per second
    double reflection_first;  // the reflection's gain at the clip's start ...
    double reflection_last;   // ... and at its end
};

void PrintTo(const DriftCase& c, std::ostream* os) { *os << c.name; }

class DriftCases : public ::testing::TestWithParam<DriftCase> {};

TEST_P(DriftCases, FromTheDirectSoundOverTheClip) {
    const DriftCase& c = GetParam();
    const Signal rec = test::bursts(120.0, 11);
    const auto block = test::drifting_block(rec, kOffset, c.rate, kSeconds);
    const Signal& direct = *block->channels[0];
    auto clip = std::make_shared<Signal>(direct);
    for (std::size_t t = kReflection; t < clip->size(); ++t) {
        const double share = static_cast<double>(t) / static_cast<double>(clip->size());
        const double gain = c.reflection_first + (c.reflection_last - c.reflection_first) * share;
        (*clip)[t] += static_cast<float>(gain) * direct[t - kReflection];
    }
    BestMatch match;
    match.measured_at = 7.5;  // a probe over the first 15 s, aligned on the direct sound there
    match.offset = kOffset + c.rate * match.measured_at;
    match.clip_signal = clip;
    match.recording_signal =
        std::make_shared<const MemorySignal>(std::make_shared<const Signal>(rec));
    const DriftResult drift = measure_drift(match, kSeconds);
    EXPECT_NEAR(drift.drift_ms_per_min, c.rate * 60000.0, 0.2);
    EXPECT_NEAR(drift.offset, kOffset, 0.1 / 1000.0);
    EXPECT_NEAR(drift.offset_end, kOffset + c.rate * kSeconds, 0.1 / 1000.0);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, DriftCases,
    ::testing::Values(DriftCase{"NoDriftSteadyReflection", 0.0, 0.7, 0.7},
                      DriftCase{"NoDriftGrowingReflection", 0.0, 0.5, 1.6},
                      DriftCase{"SlowCameraGrowingReflection", -20e-6, 0.5, 1.6},
                      DriftCase{"FastCameraFadingReflection", 100e-6, 1.6, 0.5}),
    [](const auto& p) { return std::string(p.param.name); });

// A short clip whose sound stops before its end (the take ends, the camera runs on): its 3-second
// windows reach no further than 13.6 s apart, short of what a line needs, while the 2-second
// windows of the arrival agreement, twice as many, still span the clip; where the sound stops
// earlier still, their line spans less than the agreement's drift asks and its slope is taken
// for the arrivals' small scatter about it.
TEST(Drift, ShortReverberantClipThatFallsSilent) {
    constexpr double kShort = 20.0, kDrift = -20e-6;
    const Signal rec = test::bursts(60.0, 5);
    const auto block = test::drifting_block(rec, kOffset, kDrift, kShort);
    const Signal& direct = *block->channels[0];
    const Signal room = test::bursts(kShort, 6, 0.002f);
    for (const double sounding : {16.9, 14.0}) {
        auto clip = std::make_shared<Signal>(direct);
        for (std::size_t t = kReflection; t < clip->size(); ++t)
            (*clip)[t] += 0.7f * direct[t - kReflection];
        for (std::size_t t = static_cast<std::size_t>(sounding * kRate); t < clip->size(); ++t)
            (*clip)[t] = 0.01f * room[t];
        BestMatch match;
        match.measured_at = 7.5;
        match.offset = kOffset + kDrift * match.measured_at;
        match.clip_signal = clip;
        match.recording_signal =
            std::make_shared<const MemorySignal>(std::make_shared<const Signal>(rec));
        const DriftResult drift = measure_drift(match, kShort);
        EXPECT_NEAR(drift.drift_ms_per_min, kDrift * 60000.0, 0.2) << "sound for " << sounding;
        EXPECT_NEAR(drift.offset, kOffset, 0.1 / 1000.0) << "sound for " << sounding;
    }
}

}  // namespace
}  // namespace corvalo
