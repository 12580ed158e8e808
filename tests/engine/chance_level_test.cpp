// The chance-level rejection: a clip whose recording is missing from the batch is not synced to
// some other long recording where its onsets fit by chance, and bad input (digital silence, pure
// noise, a single clap) is never a match; clips whose recording is there still are.
#include "engine/chance_level.h"

#include <gtest/gtest.h>

#include <QFileInfo>
#include <algorithm>
#include <random>

#include "engine/audio.h"
#include "engine/sync_engine.h"
#include "support/shoot.h"
#include "support/test_support.h"

namespace corvalo {
namespace {

// A double here, so fractions of a second survive until the cast to a sample count; iterator
// arithmetic uses the engine's integer constant instead.
constexpr double kRate = SyncEngine::SAMPLE_RATE;

// Wraps the signals as the engine takes decoded audio, channels in the given order. Each is moved
// out of the by-value argument, which matters for hour-long ones.
std::shared_ptr<const SampleBlock> block_of(std::vector<Signal> channels) {
    auto block = std::make_shared<SampleBlock>();
    for (Signal& c : channels)
        block->channels.push_back(std::make_shared<const Signal>(std::move(c)));
    return block;
}

// Gaussian noise: amplitude is the standard deviation, not a peak, so single samples may exceed
// it. The same seed and length give the same samples again.
Signal white(std::size_t n, float amplitude, unsigned seed) {
    std::mt19937 rng(seed);
    std::normal_distribution<float> g(0.0f, amplitude);
    Signal x(n);
    for (float& v : x) v = g(rng);
    return x;
}

// A long recording of many voices: stretches of the given speech, each played at its own speed
// (0.8-1.25, so pitch and pace change), gain and polarity, one after another over low noise.
// Nothing in it is the sound of any clip.
Signal voices(const std::vector<SignalPtr>& pool, double seconds, unsigned seed) {
    // One generator drives every choice below, so adding or reordering a draw changes the whole
    // recording. The noise floor takes the next seed to stay independent of these choices.
    std::mt19937 rng(seed);
    std::uniform_real_distribution<double> u(0.0, 1.0);
    Signal out = white(static_cast<std::size_t>(seconds * kRate), 0.001f, seed + 1);
    std::size_t at = 0;
    while (at < out.size()) {
        // u stays below 1, so the index stays below the pool's size; the pool must not be empty.
        const Signal& src =
            *pool[static_cast<std::size_t>(u(rng) * static_cast<double>(pool.size()))];
        const double speed = 0.8 + 0.45 * u(rng);
        const double from = u(rng) * (static_cast<double>(src.size()) - 9.0 * kRate);
        const auto length = static_cast<std::size_t>((2.0 + 6.0 * u(rng)) * kRate);
        const float gain = static_cast<float>((0.4 + 0.8 * u(rng)) * (u(rng) < 0.5 ? -1.0 : 1.0));
        for (std::size_t i = 0; i < length && at + i < out.size(); ++i) {
            // The source is read at fractional positions and interpolated linearly. At speed 1.25
            // the third step lies 3.75 samples on, a mix of a quarter of one sample and three
            // quarters of the next.
            const double pos = from + static_cast<double>(i) * speed;
            const auto k = static_cast<std::size_t>(pos);
            const double f = pos - static_cast<double>(k);
            out[at + i] += gain * static_cast<float>((1.0 - f) * src[k] + f * src[k + 1]);
        }
        // Leaves 0.1-0.9 s of bare noise between voices. The full length counts even if the copy
        // stopped at the end of out, which then ends the loop.
        at += length + static_cast<std::size_t>((0.1 + 0.8 * u(rng)) * kRate);
    }
    return out;
}

// A clap in room tone: one event.
Signal clap(double seconds, double at, unsigned seed) {
    // The burst lasts 0.2 s and decays with a time constant of 0.02 s, so at its end it is down to
    // exp(-10) and stops without a second edge. Nothing checks the range: at + 0.2 must not exceed
    // seconds.
    Signal x = white(static_cast<std::size_t>(seconds * kRate), 0.003f, seed);
    const Signal burst = white(static_cast<std::size_t>(0.2 * kRate), 0.5f, seed + 1);
    const auto start = static_cast<std::size_t>(at * kRate);
    for (std::size_t i = 0; i < burst.size(); ++i) {
        x[start + i] +=
            burst[i] * static_cast<float>(std::exp(-static_cast<double>(i) / (0.02 * kRate)));
    }
    return x;
}

// Decodes and synthesises its material once, as an hour of two-channel sound is costly to build;
// the tests read it through a pointer to const.
class ChanceLevel : public ::testing::Test {
  protected:
    struct Material {
        std::shared_ptr<const SampleBlock> take;        // a 30 s clip of the shoot, in rec_B
        std::shared_ptr<const SampleBlock> short_clip;  // 4 s of the same take
        std::shared_ptr<const SampleBlock> rec_b;
        std::shared_ptr<const SampleBlock> long_recording;  // an hour, two channels, no clip in it
        double take_offset = 0.0;                           // in rec_B
    };

    static void SetUpTestSuite() {
        const test::Shoot& shoot = test::sample_shoot();
        // The WAV files are needed only while decode reads them. The tests work on the blocks in
        // memory, so a folder local to the set-up is enough.
        test::TempDir dir;
        SyncEngine engine{QStringLiteral("/nonexistent/profile.json")};
        const auto decode = [&](const QString& rel) {
            // Only the file name is kept, not its folder, so two sources of the same name would
            // write to one WAV.
            const QString wav = dir.file(QFileInfo(rel).fileName() + QStringLiteral(".wav"));
            engine._extract_audio(shoot.path(rel), wav);
            return std::make_shared<const SampleBlock>(read_wav(wav));
        };
        auto* m = new Material;
        const test::ShootClip& take = shoot.clip(QStringLiteral("A001C003_230815_R1AB.mov"));
        m->take_offset = take.offset;
        m->take = decode(take.file);
        const Signal& t = *m->take->channels.front();
        // Seconds 10 to 14 of the take's first channel. Its place in rec_B is thus the take's
        // offset plus 10, which the test of real matches relies on.
        m->short_clip = block_of({Signal(t.begin() + 10 * SyncEngine::SAMPLE_RATE,
                                         t.begin() + 14 * SyncEngine::SAMPLE_RATE)});
        m->rec_b = decode(*take.recording);
        std::vector<SignalPtr> pool;
        // rec_B is left out because it holds the take: its voices in the long recording could make
        // a match there a true one.
        for (const char* rec :
             {"rec_A.wav", "rec_C_inverted.wav", "rec_D_multi.wav", "rec_E_ltc.wav"}) {
            // Takes the third channel of rec_D and the first of the others; the minimum falls back
            // to the last channel if a file has fewer.
            const auto block = decode(shoot.recording(QString::fromUtf8(rec)).file);
            pool.push_back(block->channels[std::min<std::size_t>(block->channel_count() - 1,
                                                                 rec[4] == 'D' ? 2 : 0)]);
        }
        // Different seeds give each channel its own sequence of voices, so a clip gets two
        // independent hours in which to fit by chance.
        m->long_recording = block_of({voices(pool, 3600.0, 11), voices(pool, 3600.0, 12)});
        material = m;
    }
    static void TearDownTestSuite() {
        delete material;
        material = nullptr;
    }

    // Hands the engine decoded blocks in place of file paths, so the calls skip extraction and
    // many pairs can share the same material.
    static SyncResult sync(SyncEngine& engine, std::shared_ptr<const SampleBlock> clip,
                           std::shared_ptr<const SampleBlock> recording) {
        SyncInputs in;
        in.video_data = std::move(clip);
        in.audio_data = std::move(recording);
        in.ltc_v_cache = std::optional<LtcResult>();
        in.ltc_a_cache = std::optional<LtcResult>();
        return engine.sync(in);
    }

    static const Material* material;
};
const ChanceLevel::Material* ChanceLevel::material = nullptr;

const QString kNoise = QStringLiteral(
    "Совпадение не найдено.\nСлишком слабая корреляция звуковых дорожек (тишина или шум).");

TEST_F(ChanceLevel, ClipsWhoseRecordingIsLeftOutStayUnsynced) {
    SyncEngine engine{QStringLiteral("/nonexistent/profile.json")};
    // The 4 s piece is the harder case: with fewer onsets, a chance fit somewhere in an hour is
    // likelier than for the whole 30 s take.
    for (const auto& clip : {material->short_clip, material->take}) {
        const SyncResult r = sync(engine, clip, material->long_recording);
        EXPECT_FALSE(r.success) << r.message.toStdString() << " at " << r.offset_seconds;
    }
}

// The counterpart of the test above: the same two clips must pass once the right recording is
// offered, so a rule that simply refused everything would fail here.
TEST_F(ChanceLevel, ClipsWithTheirRecordingAreSynced) {
    SyncEngine engine{QStringLiteral("/nonexistent/profile.json")};
    const SyncResult take = sync(engine, material->take, material->rec_b);
    ASSERT_TRUE(take.success) << take.message.toStdString();
    EXPECT_NEAR(take.offset_seconds, material->take_offset, 0.001);
    const SyncResult piece = sync(engine, material->short_clip, material->rec_b);
    ASSERT_TRUE(piece.success) << piece.message.toStdString();
    EXPECT_NEAR(piece.offset_seconds, material->take_offset + 10.0, 0.001);
}

TEST_F(ChanceLevel, BadInputIsNeverAMatch) {
    SyncEngine engine{QStringLiteral("/nonexistent/profile.json")};
    const auto n = static_cast<std::size_t>(60 * kRate);
    // Exact zeros have no energy at all, so anything normalised by the signal's level must cope
    // with zero.
    const auto silence = block_of({Signal(n, 0.0f), Signal(n, 0.0f)});
    const auto noise = block_of({white(n, 0.1f, 5), white(n, 0.05f, 6)});
    const auto single_clap = block_of({clap(4.0, 1.7, 7)});
    // The same clap inside a recording: one event fits any transient, so even there it is no match.
    Signal with_clap = white(n, 0.003f, 9);
    // The same arguments rebuild the clap of single_clap sample for sample. It replaces the noise
    // from 20 to 24 s, so the clip really is in this recording and the refusal rests on its single
    // event, not on a poor fit.
    const Signal c = clap(4.0, 1.7, 7);
    std::copy(c.begin(), c.end(), with_clap.begin() + 20 * SyncEngine::SAMPLE_RATE);
    const auto clap_recording = block_of({with_clap});
    struct Case {
        const char* name;
        std::shared_ptr<const SampleBlock> clip, recording;
    };
    // The cases vary both sides: a good clip against recordings with nothing to find, then a clip
    // with one event against noise, voices, itself and real speech.
    for (const Case& k : {Case{"take vs digital silence", material->take, silence},
                          Case{"take vs pure noise", material->take, noise},
                          Case{"4 s clip vs pure noise", material->short_clip, noise},
                          Case{"clap vs pure noise", single_clap, noise},
                          Case{"clap vs the long recording", single_clap, material->long_recording},
                          Case{"clap vs a recording of the same clap", single_clap, clap_recording},
                          Case{"clap vs rec_B", single_clap, material->rec_b}}) {
        const SyncResult r = sync(engine, k.clip, k.recording);
        EXPECT_FALSE(r.success) << k.name << ": " << r.message.toStdString();
    }
}

TEST(ChanceLevelRule, ThresholdsFromTheProfileAndOff) {
    const nlohmann::json off = {
        {"rejection_thresholds", {{"min_chance_score", 0}, {"min_clip_events", 0}}}};
    // Names the score alone, so the event threshold keeps its default; the 40 events of the strict
    // cases are enough for that.
    const nlohmann::json strict = {{"rejection_thresholds", {{"min_chance_score", 3.0}}}};
    struct Case {
        double score, events;
        const nlohmann::json* profile;
        bool clear;
    };
    // Both conditions must hold. By default 2.0 passes and 1.7 fails on score, while 5 events fail
    // despite a score of 2.0. The strict profile turns 2.0 down and lets 3.1 through; zero
    // thresholds let even 0.1 with one event pass.
    for (const Case& c :
         {Case{2.0, 40, nullptr, true}, Case{1.7, 40, nullptr, false}, Case{2.0, 5, nullptr, false},
          Case{2.0, 40, &strict, false}, Case{3.1, 40, &strict, true}, Case{0.1, 1, &off, true}}) {
        EXPECT_EQ(stands_clear_of_chance({c.score, c.events}, c.profile), c.clear)
            << c.score << " " << c.events;
    }
}

// The count depends on how the energy is spread, not on its size or sign: one spike of 5 gives 1,
// three equal spikes of -2 give 3. An all-zero signal has to give exactly 0, not the result of a
// division by zero.
TEST(ChanceLevelRule, OnsetEventsCountTheFramesThatCarryTheEnergy) {
    Signal one(500, 0.0f), three(500, 0.0f);
    one[100] = 5.0f;
    three[100] = three[200] = three[300] = -2.0f;
    EXPECT_NEAR(onset_events(one), 1.0, 1e-9);
    EXPECT_NEAR(onset_events(three), 3.0, 1e-9);
    EXPECT_EQ(onset_events(Signal(10, 0.0f)), 0.0);
}

}  // namespace
}  // namespace corvalo
