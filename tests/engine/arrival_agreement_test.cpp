// The agreement of direct-sound arrivals: a far camera's reverberant copy of the recording's sound
// agrees on one line in nearly every window, far beyond its null; another take of the same
// material (the same onsets, other sound) and a buzz that both sides share agree on nothing.
#include "engine/search/arrival_agreement.h"

#include <gtest/gtest.h>

#include <cmath>
#include <numbers>
#include <random>

#include "engine/audio.h"
#include "engine/search/correlation_search.h"
#include "engine/sync_engine.h"
#include "support/signals.h"

namespace corvalo {
namespace {

constexpr double kRate = SyncEngine::SAMPLE_RATE;
constexpr double kOffset = 12.5;  // the clip's first sample in the recording, seconds
constexpr double kClipSeconds = 20.0;

// Bursts whose times, lengths, pitches and levels come from `structure` and whose waveform from
// `sound`: two takes of the same lines share the first and not the second.
Signal take(double seconds, unsigned structure, unsigned sound) {
    std::mt19937 plan(structure), rng(sound);
    std::normal_distribution<float> noise(0.0f, 1.0f);
    std::uniform_real_distribution<double> u(0.0, 1.0);
    const auto n = static_cast<std::size_t>(seconds * kRate);
    Signal x(n);
    for (float& v : x) v = 0.002f * noise(rng);
    for (int b = 0; b < static_cast<int>(seconds * 3); ++b) {
        const auto start = static_cast<std::size_t>(u(plan) * (static_cast<double>(n) - 5000.0));
        const auto length = static_cast<std::size_t>((0.05 + 0.2 * u(plan)) * kRate);
        const double freq = 150.0 + 2000.0 * u(plan), amp = 0.05 + 0.4 * u(plan);
        const double phase = 2 * std::numbers::pi * u(rng);
        for (std::size_t i = 0; i < length && start + i < n; ++i) {
            const double env = std::exp(-static_cast<double>(i) / (0.04 * kRate));
            x[start + i] +=
                static_cast<float>(amp * env *
                                   (0.5 * std::sin(phase + 2 * std::numbers::pi * freq *
                                                               static_cast<double>(i) / kRate) +
                                    0.5 * noise(rng)));
        }
    }
    return x;
}

// The recording's sound from kOffset on as a far camera hears it: the direct sound, stronger
// early reflections, a dense tail of RT60 about 1.2 s (Schroeder's combs and all-passes) and its
// own noise.
Signal far_camera(const Signal& rec, unsigned seed) {
    const auto n = static_cast<std::size_t>(kClipSeconds * kRate);
    const auto at = static_cast<std::size_t>(kOffset * kRate);
    const std::pair<std::size_t, float> reflections[] = {{70, 0.9f}, {150, 1.2f}, {310, 0.8f}};
    Signal dry(n);
    for (std::size_t t = 0; t < n; ++t) {
        dry[t] = 0.5f * rec[at + t];
        for (const auto& [delay, gain] : reflections) dry[t] += 0.5f * gain * rec[at + t - delay];
    }
    Signal tail(n, 0.0f);
    for (const std::size_t delay : {475u, 593u, 657u, 699u}) {
        const double g = std::pow(10.0, -3.0 * static_cast<double>(delay) / kRate / 1.2);
        Signal comb(n, 0.0f);
        for (std::size_t t = 0; t < n; ++t)
            comb[t] = rec[at + t] + (t >= delay ? static_cast<float>(g) * comb[t - delay] : 0.0f);
        for (std::size_t t = 0; t < n; ++t) tail[t] += 0.5f * comb[t];
    }
    for (const std::size_t delay : {80u, 27u}) {
        Signal out(n);
        for (std::size_t t = 0; t < n; ++t) {
            const float prev = t >= delay ? out[t - delay] : 0.0f;
            const float in_prev = t >= delay ? tail[t - delay] : 0.0f;
            out[t] = -0.7f * tail[t] + in_prev + 0.7f * prev;
        }
        tail = std::move(out);
    }
    std::mt19937 rng(seed);
    std::normal_distribution<float> noise(0.0f, 0.01f);
    Signal clip(n);
    for (std::size_t t = 0; t < n; ++t) clip[t] = dry[t] + tail[t] + noise(rng);
    return clip;
}

// A 60 Hz buzz with every harmonic to 3 kHz, the same in both files (one ground loop).
Signal with_buzz(Signal x, double start_seconds) {
    for (std::size_t t = 0; t < x.size(); ++t) {
        const double time = start_seconds + static_cast<double>(t) / kRate;
        double v = 0.0;
        for (int h = 1; h * 60 <= 3000; ++h)
            v += std::sin(2 * std::numbers::pi * 60.0 * h * time) / h;
        x[t] += static_cast<float>(0.05 * v);
    }
    return x;
}

Signal cut(const Signal& x, double from, double seconds) {
    const auto a = static_cast<std::ptrdiff_t>(from * kRate);
    return Signal(x.begin() + a, x.begin() + a + static_cast<std::ptrdiff_t>(seconds * kRate));
}

ArrivalAgreement agreement(const Signal& clip, const Signal& rec, double offset) {
    const MemorySignal recording(std::make_shared<const Signal>(rec));
    return arrival_agreement(clip, recording, offset, BandLimits{});
}

TEST(ArrivalAgreement, AReverberantFarCopyAgreesOnTheDirectSoundFarBeyondChance) {
    const Signal rec = take(60.0, 3, 4);
    const Signal clip = far_camera(rec, 9);
    // Placed on the strongest reflection, 150 samples late, as a far camera's plain peak may be.
    const ArrivalAgreement a = agreement(clip, rec, kOffset - 150.0 / kRate);
    EXPECT_EQ(a.windows, 10u);
    EXPECT_GE(a.on_line, 8u);
    EXPECT_LT(a.chance, 1e-12);
    EXPECT_NEAR(a.offset, kOffset, 1.0 / kRate);
    EXPECT_NEAR(a.drift_rate * 60000.0, 0.0, 0.05);
    EXPECT_FALSE(a.polarity_reversed);
}

// Clip time t at recording time kOffset + t (1 + rate), inverted, by windowed-sinc interpolation
// (linear interpolation would move the band above 1 kHz by a fraction of a sample).
Signal drifting_inverted(const Signal& rec, double rate) {
    const auto n = static_cast<std::size_t>(kClipSeconds * kRate);
    Signal clip(n);
    constexpr int kHalf = 16;
    for (std::size_t i = 0; i < n; ++i) {
        const double pos = (kOffset + static_cast<double>(i) / kRate * (1.0 + rate)) * kRate;
        const auto k = static_cast<std::ptrdiff_t>(std::floor(pos));
        double v = 0.0;
        for (std::ptrdiff_t j = k - kHalf + 1; j <= k + kHalf; ++j) {
            const double d = pos - static_cast<double>(j);
            const double sinc =
                d == 0.0 ? 1.0 : std::sin(std::numbers::pi * d) / (std::numbers::pi * d);
            const double hann = 0.5 + 0.5 * std::cos(std::numbers::pi * d / kHalf);
            v += rec[static_cast<std::size_t>(j)] * sinc * hann;
        }
        clip[i] = static_cast<float>(-v);
    }
    return clip;
}

TEST(ArrivalAgreement, ADriftingInvertedCopyAgreesOnItsLine) {
    const Signal rec = take(60.0, 5, 6);
    const Signal clip = drifting_inverted(rec, 60e-6);
    const ArrivalAgreement a = agreement(clip, rec, kOffset);
    EXPECT_EQ(a.on_line, 10u);
    EXPECT_LT(a.chance, 1e-12);
    EXPECT_NEAR(a.offset, kOffset, 0.2 / kRate);
    EXPECT_NEAR(a.drift_rate, 60e-6, 2e-6);
    EXPECT_TRUE(a.polarity_reversed);
}

struct Unrelated {
    const char* name;
    Signal clip;
    Signal recording;
};

// At the place where the onsets match best (the same lines) or anywhere (a buzz), the arrivals
// do not agree: a few windows at most, and a chance far from what accepts.
TEST(ArrivalAgreement, OtherSoundWithTheSameOnsetsOrACommonBuzzAgreesOnNothing) {
    const Signal rec = take(60.0, 7, 1);
    const Unrelated cases[] = {
        {"another take of the same lines", cut(take(60.0, 7, 2), kOffset, kClipSeconds), rec},
        {"a buzz both sides share, over unrelated sound",
         with_buzz(cut(take(60.0, 8, 3), 0.0, kClipSeconds), kOffset), with_buzz(rec, 0.0)},
    };
    for (const Unrelated& c : cases) {
        const ArrivalAgreement a = agreement(c.clip, c.recording, kOffset);
        EXPECT_EQ(a.windows, 10u) << c.name;
        EXPECT_LE(a.on_line, 2u) << c.name;
        EXPECT_GT(a.chance, 0.01) << c.name;
    }
}

// The last round is skipped for a clip that no placement could get accepted: too few windows for
// the chance over the tries. The bound holds what the agreement itself accepts.
TEST(ArrivalAgreement, AClipTooShortForEnoughWindowsCannotBeAccepted) {
    const Signal rec = take(60.0, 3, 4);
    const Signal clip = far_camera(rec, 9);
    const ArrivalAgreement a = agreement(clip, rec, kOffset);
    ASSERT_TRUE(arrivals_accept(a, 50));
    EXPECT_TRUE(arrivals_could_accept(static_cast<double>(clip.size()),
                                      static_cast<double>(rec.size()), 50));
    struct Case {
        double clip_seconds, recording_seconds;
        int tries;
        bool could;
    };
    for (const Case& c :
         {Case{7.9, 60.0, 1, false}, Case{8.2, 60.0, 1, true}, Case{9.9, 60.0, 50, false},
          Case{10.2, 60.0, 50, true}, Case{30.0, 7.0, 1, false}}) {
        EXPECT_EQ(
            arrivals_could_accept(c.clip_seconds * kRate, c.recording_seconds * kRate, c.tries),
            c.could)
            << c.clip_seconds << " s in " << c.recording_seconds << " s, " << c.tries << " tries";
    }
}

// The pair's verdict where the arrivals decide: the far copy is synced on its direct sound, the
// other take stays unsynced with the noise message. The round's first look at its highest
// candidates alone leads to the same result, bit for bit, as the whole search at once.
TEST(ArrivalAgreement, DecidesThePairWhereTheArrivalsDecide) {
    const Signal rec = take(60.0, 3, 4);
    SyncEngine engine{QStringLiteral("/nonexistent/profile.json")};
    const auto sync = [&](const Signal& clip) {
        SyncInputs in;
        in.video_data = test::block_of(clip, 0, static_cast<std::ptrdiff_t>(clip.size()));
        in.audio_data = test::block_of(rec, 0, static_cast<std::ptrdiff_t>(rec.size()));
        in.arrival_tries = 2;
        return engine.sync(in);
    };
    const SyncResult far = sync(far_camera(rec, 9));
    ASSERT_TRUE(far.success) << far.message.toStdString();
    EXPECT_NEAR(far.offset_seconds, kOffset, 1.0 / kRate);
    EXPECT_FALSE(far.is_phase_inverted);
    engine.set_shortcuts_enabled(false);
    const SyncResult whole = sync(far_camera(rec, 9));
    engine.set_shortcuts_enabled(true);
    EXPECT_EQ(whole.offset_seconds, far.offset_seconds);
    EXPECT_EQ(whole.confidence, far.confidence);
    EXPECT_EQ(whole.drift_rate, far.drift_rate);
    EXPECT_EQ(whole.message, far.message);
    const SyncResult other = sync(cut(take(60.0, 3, 5), kOffset, kClipSeconds));
    EXPECT_FALSE(other.success);
    EXPECT_TRUE(other.message.startsWith(QStringLiteral("Совпадение не найдено.")))
        << other.message.toStdString();
}

// The last round's first look aligns on every second sample: it puts the far copy where the whole
// search does, to a sample, with a fine value near the whole search's.
TEST(ArrivalAgreement, TheFirstLookFindsThePlaceOfTheWholeSearch) {
    const Signal rec = take(60.0, 3, 4);
    const Signal clip = far_camera(rec, 9);
    const auto block = test::block_of(clip, 0, static_cast<std::ptrdiff_t>(clip.size()));
    const auto analysis = mixes_only(*make_clip_analysis(*block, mono_mix(*block), nullptr));
    const auto record = make_onset_record({std::make_shared<const Signal>(rec)}, nullptr, {});
    const std::optional<BestMatch> whole = onset_correlation_search(*analysis, *record, nullptr);
    const std::optional<BestMatch> first =
        onset_correlation_search(*analysis, *record, nullptr, {}, SearchOptions{true, 8, 2});
    ASSERT_TRUE(whole && first);
    EXPECT_NEAR(whole->offset, kOffset, 1.0 / kRate);
    EXPECT_NEAR(first->offset, whole->offset, 1.0 / kRate);
    EXPECT_NEAR(first->fine_value, whole->fine_value, 0.1 * whole->fine_value);
}

// A clip whose bands above 700 Hz hear another part of the recording (a loudspeaker near the
// camera): the onsets of every band point there, those of the bands below 700 Hz, searched
// alone on both sides, at the clip's own place.
TEST(ArrivalAgreement, TheLowBandsAloneFindThePlaceTheUpperBandsHide) {
    Signal rec = take(60.0, 3, 4);
    const Signal bass =
        SyncEngine::_bandpass(take(60.0, 7, 8), 100.0, 500.0, SyncEngine::SAMPLE_RATE);
    for (std::size_t t = 0; t < rec.size(); ++t) rec[t] += 3.0f * bass[t];
    const Signal low = SyncEngine::_bandpass(cut(rec, kOffset, kClipSeconds), 60.0, 600.0,
                                             SyncEngine::SAMPLE_RATE);
    const Signal high =
        SyncEngine::_bandpass(cut(rec, 38.0, kClipSeconds), 900.0, 7500.0, SyncEngine::SAMPLE_RATE);
    Signal clip(low.size());
    for (std::size_t t = 0; t < clip.size(); ++t) clip[t] = low[t] + 2.0f * high[t];
    const auto block = test::block_of(clip, 0, static_cast<std::ptrdiff_t>(clip.size()));
    const auto analysis = mixes_only(*make_clip_analysis(*block, mono_mix(*block), nullptr));
    const auto record = make_onset_record({std::make_shared<const Signal>(rec)}, nullptr, {});
    const std::optional<BestMatch> full = onset_correlation_search(*analysis, *record, nullptr);
    ASSERT_TRUE(full);
    EXPECT_GT(std::fabs(full->offset - kOffset), 1.0);
    const std::optional<BestMatch> by_low =
        onset_correlation_search(*low_band_analysis(*analysis), *low_band_record(*record), nullptr);
    ASSERT_TRUE(by_low);
    EXPECT_NEAR(by_low->offset, kOffset, 1e-3);
    // Made once for the record and every copy of it.
    EXPECT_EQ(low_band_record(*mixes_only(*record)), low_band_record(*record));
}

}  // namespace
}  // namespace corvalo
