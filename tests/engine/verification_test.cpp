// The verification every acoustic match passes: places where a recording has one dominant event
// or no structure under the clip (a steady tone, an abrupt stop, music after digital silence) fit
// the onset search by chance and are rejected with their own message; a true match buried in
// noise still passes; inverted polarity is reported only when the inverted peak clearly wins.
#include "engine/search/verification.h"

#include <gtest/gtest.h>

#include <cmath>
#include <numbers>
#include <random>

#include "engine/sync_engine.h"
#include "support/signals.h"

namespace corvalo {
namespace {

constexpr double kRate = SyncEngine::SAMPLE_RATE;

Signal concat(std::initializer_list<Signal> parts) {
    Signal out;
    for (const Signal& p : parts) out.insert(out.end(), p.begin(), p.end());
    return out;
}

Signal silence(double seconds) { return Signal(static_cast<std::size_t>(seconds * kRate), 0.0f); }

Signal tone(double seconds, double hz, float amplitude) {
    Signal x(static_cast<std::size_t>(seconds * kRate));
    for (std::size_t i = 0; i < x.size(); ++i)
        x[i] = amplitude * static_cast<float>(std::sin(2 * std::numbers::pi * hz * i / kRate));
    return x;
}

// Dense music-like sound: overlapping bursts with no gaps.
Signal music(double seconds, unsigned seed) {
    Signal a = test::bursts(seconds, seed, 0.02f), b = test::bursts(seconds, seed + 100, 0.0f);
    for (std::size_t i = 0; i < a.size(); ++i) a[i] += b[i];
    return a;
}

std::shared_ptr<const SampleBlock> block(const Signal& x) {
    return test::block_of(x, 0, static_cast<std::ptrdiff_t>(x.size()));
}

SyncResult sync_pair(const Signal& clip, const Signal& rec, bool arrivals_decide = false) {
    SyncEngine engine{QStringLiteral("/nonexistent/profile.json")};
    SyncInputs in;
    in.video_data = block(clip);
    in.audio_data = block(rec);
    in.arrival_tries = arrivals_decide ? 1 : 0;
    return engine.sync(in);
}

Signal scaled(Signal x, float gain) {
    for (float& v : x) v *= gain;
    return x;
}

Signal white(std::size_t n, float sd, unsigned seed) {
    std::mt19937 rng(seed);
    std::normal_distribution<float> g(0.0f, sd);
    Signal x(n);
    for (float& v : x) v = g(rng);
    return x;
}

// A loud hit after digital silence, then quiet music: the recording has one dominant event.
Signal music_after_silence() {
    Signal hit = white(3200, 1.0f, 5);
    for (std::size_t i = 0; i < hit.size(); ++i)
        hit[i] *= 0.8f * static_cast<float>(std::exp(-static_cast<double>(i) / 800.0));
    return concat({silence(30), hit, scaled(music(20, 7), 0.1f)});
}

Verification verify(const Signal& clip, const Signal& rec, double offset) {
    const MemorySignal source(std::make_shared<const Signal>(rec));
    return verify_placement(clip, source, {offset, 0.0}, 200.0, 5000.0, 1e7);
}

TEST(Verification, AChanceFitOnOneDominantEventIsRejectedWithItsOwnMessage) {
    // The onset search and every earlier rule accept this pair (the message below is given only
    // to a match that passed them); the clip's sound is nowhere in the recording.
    const SyncResult r = sync_pair(test::bursts(5.0, 9), music_after_silence());
    EXPECT_FALSE(r.success);
    EXPECT_EQ(r.message.toStdString(),
              "Совпадение не найдено.\nСходство не подтвердилось на всей длине клипа (случайное "
              "совпадение звука).");
}

TEST(Verification, RecordingsWithoutStructureUnderTheClipConfirmNothing) {
    const Signal clip = test::bursts(8.0, 3);
    struct Case {
        const char* name;
        Signal recording;
    };
    const Case cases[] = {
        {"steady tone", tone(40, 440, 0.3f)},
        {"digital silence", silence(40)},
        {"music that stops under the clip", concat({music(14, 7), silence(26)})},
    };
    for (const Case& c : cases) {
        const Verification v = verify(clip, c.recording, 10.0);
        EXPECT_FALSE(v.confirmed) << c.name << ": z " << v.z << " needed " << v.needed;
    }
    EXPECT_EQ(verify(clip, silence(40), 10.0).structured, 0u);
}

TEST(Verification, ATrueMatchInNoiseStillPasses) {
    // The recording holds the clip's sound from 20 s on, under noise as loud as the sound itself.
    const Signal world = test::bursts(60.0, 11);
    Signal clip(world.begin() + 20 * 16000, world.begin() + 30 * 16000);
    double power = 0.0;
    for (float v : clip) power += static_cast<double>(v) * v;
    const auto sd = static_cast<float>(std::sqrt(power / static_cast<double>(clip.size())));
    const Signal hiss = white(clip.size(), sd, 2);
    for (std::size_t i = 0; i < clip.size(); ++i) clip[i] += hiss[i];
    const SyncResult r = sync_pair(clip, world);
    ASSERT_TRUE(r.success) << r.message.toStdString();
    EXPECT_NEAR(r.offset_seconds, 20.0, 0.001);
    EXPECT_FALSE(r.is_phase_inverted);
    const Verification v = verify(clip, world, 20.0);
    EXPECT_TRUE(v.confirmed);
    EXPECT_FALSE(verify(clip, world, 35.0).confirmed);  // the same pair at another place
}

TEST(Verification, InvertedPolarityOnlyWhenTheInvertedPeakClearlyWins) {
    const Signal world = test::bursts(40.0, 11);
    const Signal clip(world.begin() + 10 * 16000, world.begin() + 18 * 16000);
    const MemorySignal upright(std::make_shared<const Signal>(world));
    const MemorySignal negated(std::make_shared<const Signal>(scaled(world, -1.0f)));
    // The negated sound with an upright echo almost as strong 0.5 ms later: no clear winner.
    Signal mixed = scaled(world, -1.0f);
    for (std::size_t i = 8; i < mixed.size(); ++i) mixed[i] += 0.9f * world[i - 8];
    const MemorySignal echoed(std::make_shared<const Signal>(mixed));
    struct Case {
        const char* name;
        const SignalSource* recording;
        bool reversed;
    };
    const Case cases[] = {{"upright", &upright, false},
                          {"negated", &negated, true},
                          {"negated with an upright echo", &echoed, false}};
    for (const Case& c : cases) {
        const Polarity p = judge_polarity(clip, *c.recording, {10.0, 0.0}, 200.0, 5000.0);
        EXPECT_EQ(p.reversed, c.reversed)
            << c.name << ": upright " << p.upright << " inverted " << p.inverted;
    }
    const SyncResult r = sync_pair(clip, scaled(world, -1.0f));
    ASSERT_TRUE(r.success) << r.message.toStdString();
    EXPECT_TRUE(r.is_phase_inverted);
    EXPECT_TRUE(r.message.endsWith(QStringLiteral(" (⚠️ Противофаза)")));
}

// A recording that resembles itself: a two-second bar repeated, where the true place and the
// repeats all fit the clip. With nothing else in it, the clip is as much at a repeat as at its own
// place: ambiguous, naming a repeat. With a line over it that does not repeat, its own place is
// clearly best and is taken over the repeats that widen the decoys; a repeat is not.
TEST(Verification, ARecordingThatResemblesItselfIsAmbiguousOnlyWhereItsRepeatsAreAsGood) {
    const Signal bar = music(2, 31);
    Signal loop;
    for (int i = 0; i < 15; ++i) loop.insert(loop.end(), bar.begin(), bar.end());
    const auto cut = [](const Signal& x, double from, double to) {
        return Signal(x.begin() + static_cast<std::ptrdiff_t>(from * kRate),
                      x.begin() + static_cast<std::ptrdiff_t>(to * kRate));
    };
    const Verification exact = verify(cut(loop, 10, 20), loop, 10.0);
    EXPECT_FALSE(exact.confirmed);
    EXPECT_TRUE(exact.ambiguous);
    const double bars = (exact.rival_offset - 10.0) / 2.0;
    EXPECT_NEAR(bars, std::round(bars), 0.001) << exact.rival_offset;
    EXPECT_NE(std::round(bars), 0.0);

    Signal song = loop;
    const Signal lead = scaled(music(30, 77), 0.5f);
    for (std::size_t i = 0; i < song.size(); ++i) song[i] += lead[i];
    const Signal clip = cut(song, 10, 20);
    const Verification own = verify(clip, song, 10.0);
    EXPECT_TRUE(own.confirmed) << own.z << " " << own.rival_t;
    EXPECT_FALSE(own.ambiguous);
    const Verification repeat = verify(clip, song, 12.0);
    EXPECT_FALSE(repeat.confirmed) << repeat.z << " " << repeat.rival_t;
    EXPECT_FALSE(repeat.ambiguous);

    // The pair's verdict says so, naming both places, when the arrivals decide (the batch's last
    // round, where the loop's windows agree on its place; the chance level rejects it before).
    const SyncResult pair = sync_pair(cut(loop, 10, 20), loop, true);
    EXPECT_FALSE(pair.success);
    EXPECT_TRUE(pair.ambiguous);
    EXPECT_TRUE(pair.message.startsWith(
        QStringLiteral("Совпадение неоднозначно.\nЗвук клипа одинаково совпадает с записью на +")))
        << pair.message.toStdString();
}

}  // namespace
}  // namespace corvalo
