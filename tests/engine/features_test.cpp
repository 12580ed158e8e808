// Signal features against numpy/scipy references (tests/data/golden/make_feature_golden.py) and
// their edge cases.
#include <gtest/gtest.h>

#include <QFile>
#include <cmath>
#include <nlohmann/json.hpp>

#include "engine/sync_engine.h"
#include "support/test_support.h"

namespace corvalo {
namespace {

constexpr int kRate = SyncEngine::SAMPLE_RATE;

// Parsed on the first call and kept for the rest of the run, so the tests share one read-only
// copy. A failed open is only recorded by EXPECT_TRUE; parsing the empty text then throws and ends
// the calling test.
const nlohmann::json& golden() {
    static const nlohmann::json data = [] {
        QFile f(test::data_path("golden/features.json"));
        EXPECT_TRUE(f.open(QIODevice::ReadOnly));
        return nlohmann::json::parse(f.readAll().toStdString());
    }();
    return data;
}

// Reads headerless 16-bit little-endian samples and scales them to [-1, 1). The file carries no
// sample rate, so callers pass kRate alongside the signal.
Signal stored_signal(const std::string& name) {
    QFile f(test::data_path(QString::fromStdString("golden/features_" + name + ".s16")));
    EXPECT_TRUE(f.open(QIODevice::ReadOnly)) << name;
    const QByteArray bytes = f.readAll();
    Signal s(static_cast<std::size_t>(bytes.size()) / 2);
    for (std::size_t i = 0; i < s.size(); ++i) {
        // Both bytes go through unsigned char because a signed char would sign-extend, and a low
        // byte of 0x80 or more would then overwrite the high byte in the OR. Bytes 80 FF join to
        // 0xFF80, which is -128 as int16 and gives -0.00390625.
        const auto lo = static_cast<unsigned char>(bytes[static_cast<qsizetype>(2 * i)]);
        const auto hi = static_cast<unsigned char>(bytes[static_cast<qsizetype>(2 * i + 1)]);
        s[i] = static_cast<float>(static_cast<std::int16_t>(lo | (hi << 8))) / 32768.0f;
    }
    return s;
}

TEST(OnsetFeatures, MatchReference) {
    for (const auto& c : golden()["onsets"]) {
        const Signal x = stored_signal(c["signal"]);
        // Stays empty when the case has no weights object, and the extractor then gets a null
        // pointer instead of a map.
        std::optional<BandWeights> weights;
        if (c["weights"].is_object()) weights = c["weights"].get<BandWeights>();
        const std::string env = c["env"].is_string() ? c["env"].get<std::string>() : std::string();
        const Signal got =
            SyncEngine::_extract_onset_features(x, kRate, weights ? &*weights : nullptr, env);
        const auto want = c["onsets"].get<std::vector<double>>();
        // Must stop the test on a mismatch, since the loop below indexes got by the length of
        // want.
        ASSERT_EQ(got.size(), want.size()) << c["name"];
        double worst = 0.0;
        for (std::size_t i = 0; i < want.size(); ++i)
            worst = std::max(worst, std::fabs(got[i] - want[i]));
        EXPECT_LT(worst, 2e-4) << c["name"];
    }
}

TEST(OnsetFeatures, FrameCounts) {
    // From 4000 samples up the count is one more than samples / 160 rounded up: 4000 gives 25 + 1,
    // 8000 gives 50 + 1, and a single extra sample opens another frame, 51 + 1. One sample under
    // 4000 gives no frames.
    const struct {
        std::size_t samples;
        std::size_t frames;
    } cases[] = {{3999, 0}, {4000, 26}, {160 * 50, 51}, {160 * 50 + 1, 52}};
    for (const auto& c : cases) {
        Signal x(c.samples);
        // A sine let through for 80 samples out of every 800, so the input has repeated attacks
        // rather than a steady tone.
        for (std::size_t i = 0; i < x.size(); ++i)
            x[i] = std::sin(0.05f * static_cast<float>(i)) * (i % 800 < 80);
        EXPECT_EQ(SyncEngine::_extract_onset_features(x, kRate).size(), c.frames) << c.samples;
    }
}

TEST(OnsetFeatures, SilenceAndZeroWeightsGiveZeros) {
    const Signal silence(kRate, 0.0f);
    for (float v : SyncEngine::_extract_onset_features(silence, kRate)) EXPECT_EQ(v, 0.0f);

    const Signal x = stored_signal("onsets_bursts");
    BandWeights zero;
    for (const char* b : {"band_100_300", "band_300_700", "band_700_1500", "band_1500_3000",
                          "band_3000_5500", "band_5500_7600"}) {
        zero[b] = 0.0;
    }
    const Signal got = SyncEngine::_extract_onset_features(x, kRate, &zero);
    // Without this an empty result would pass the loop below with nothing compared.
    ASSERT_FALSE(got.empty());
    for (float v : got) EXPECT_EQ(v, 0.0f);
}

TEST(Environment, MatchReferenceAndShortIsClean) {
    for (const auto& c : golden()["environment"]) {
        EXPECT_EQ(SyncEngine::_detect_acoustic_environment(stored_signal(c["signal"]), kRate),
                  c["env"])
            << c["name"];
    }
    const Signal rumble = stored_signal("env_rumble");
    // The same rumble cut to 7999 samples must come back as clean, as must the empty span below.
    EXPECT_EQ(
        SyncEngine::_detect_acoustic_environment(std::span<const float>(rumble).first(7999), kRate),
        "clean");
    EXPECT_EQ(SyncEngine::_detect_acoustic_environment({}, kRate), "clean");
}

TEST(Bandpass, MatchesFiltfiltAndLeavesImpossibleCasesAlone) {
    const auto& bp = golden()["bandpass"];
    const Signal x = stored_signal(bp["signal"]);
    const Signal y = SyncEngine::_bandpass(x, bp["low"], bp["high"], kRate);
    const auto want = bp["filtered"].get<std::vector<double>>();
    ASSERT_EQ(y.size(), want.size());
    // ASSERT rather than EXPECT, so a wrong filter reports its first bad index instead of one
    // failure per sample.
    for (std::size_t i = 0; i < want.size(); ++i) ASSERT_NEAR(y[i], want[i], 1e-5) << i;

    const Signal short_x(x.begin(), x.begin() + 27);
    // Three band choices, the third with its edges reversed, then two signals too short to filter.
    // The spans only view x and short_x, so both must outlive this table.
    const struct {
        std::span<const float> signal;
        double low, high;
    } unchanged[] = {{x, 200, 9000},
                     {x, 8000, 9000},
                     {x, 3000, 2000},
                     {short_x, 200, 5000},
                     {std::span<const float>(x).first(10), 200, 5000}};
    for (const auto& c : unchanged) {
        const Signal out = SyncEngine::_bandpass(c.signal, c.low, c.high, kRate);
        // The four-iterator form also compares lengths, so a truncated or padded copy fails too.
        EXPECT_TRUE(std::equal(out.begin(), out.end(), c.signal.begin(), c.signal.end()));
    }
}

TEST(DisplayPreview, PeaksPerBlock) {
    // Magnitude grows with the index while the sign alternates, so a block's peak is its last
    // sample and odd positions show that the preview drops the sign: x[599] is -0.599 and is
    // expected as 0.599.
    Signal x(1000);
    for (std::size_t i = 0; i < x.size(); ++i)
        x[i] = (i % 2 ? -1.0f : 1.0f) * static_cast<float>(i) / 1000.0f;
    const auto p600 = SyncEngine::_downsample_display(x, 600);
    ASSERT_EQ(p600.size(), 600u);  // blocks of one sample, the last 400 dropped
    EXPECT_FLOAT_EQ(p600[599], 0.599f);
    // Fewer samples than points asked for: one point per sample, not padded to 600.
    const auto p500 = SyncEngine::_downsample_display(std::span<const float>(x).first(500), 600);
    ASSERT_EQ(p500.size(), 500u);
    EXPECT_FLOAT_EQ(p500[3], 0.003f);
    // Blocks of 100 samples; the first covers indexes 0 to 99 and peaks at 99 / 1000.
    const auto p10 = SyncEngine::_downsample_display(x, 10);
    EXPECT_FLOAT_EQ(p10[0], 0.099f);
}

}  // namespace
}  // namespace corvalo
