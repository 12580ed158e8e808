// The LTC decoder against libltc's encoder (an independent source of real timecode audio) and
// against hand-built biphase-mark bit streams for the frame search's rules.
#include "engine/ltc_decoder.h"

#include <gtest/gtest.h>
#include <ltc.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <memory>
#include <numbers>
#include <random>
#include <vector>

#include "dsp/stats.h"

namespace corvalo {
namespace {

// Checks the decoder at three levels. Single 80-bit frames go straight to _parse_ltc_frame; audio
// written by the encoder library is cut, mixed or reversed and given to decode_ltc_from_audio; and
// hand-made bit arrays pass through biphase_audio and decode_bits to provoke search situations
// that an encoder would not produce. The expected positions rest on fixed arithmetic: 640 samples
// a frame, 8 a bit, and a 40-sample lead-in for hand-made streams. reference_decode repeats the
// decoding in plain steps, sharing just the frame parser, and is compared with the decoder on
// clean and noisy input.
constexpr int kRate = 16000;
constexpr double kFps = 25.0;
constexpr int kSamplesPerFrame = 640;  // 16000 / 25
// 640 samples / 80 bits. A 0 bit is thus one 8-sample pulse and a 1 bit two 4-sample pulses.
constexpr int kSamplesPerBit = 8;

// Plain numbers with no range check, so that tests can also build impossible times such as hour 24
// or frame 25.
struct Timecode {
    int hours, minutes, seconds, frames;
};

// ---- libltc-made signals ---------------------------------------------------------------------

// frame_count frames of 25 fps LTC from start, at 16000 Hz; frame k occupies samples
// [640 k, 640 k + 640). libltc writes unsigned 8-bit samples around 128.
std::vector<float> libltc_signal(Timecode start, int frame_count) {
    // Owned by this function until ltc_encoder_free below; an early return added in between would
    // leak it.
    LTCEncoder* encoder = ltc_encoder_create(kRate, kFps, LTC_TV_625_50, LTC_USE_DATE);
    SMPTETimecode timecode{};
    timecode.years = 24;
    timecode.months = 5;
    timecode.days = 17;
    timecode.hours = static_cast<unsigned char>(start.hours);
    timecode.mins = static_cast<unsigned char>(start.minutes);
    timecode.secs = static_cast<unsigned char>(start.seconds);
    timecode.frame = static_cast<unsigned char>(start.frames);
    ltc_encoder_set_timecode(encoder, &timecode);
    std::vector<float> signal;
    // The copy call is given no capacity, so the buffer must have the size the encoder itself
    // reports.
    std::vector<ltcsnd_sample_t> buffer(ltc_encoder_get_buffersize(encoder));
    for (int k = 0; k < frame_count; ++k) {
        ltc_encoder_encode_frame(encoder);
        const int count = ltc_encoder_copy_buffer(encoder, buffer.data());
        // EXPECT and not ASSERT, because GoogleTest's fatal assertions need a function that
        // returns void. Tests that compute positions as 640 k depend on this count.
        EXPECT_EQ(count, kSamplesPerFrame);
        // Maps 0..255 to -1..0.992, with 128 becoming exactly 0.
        for (int i = 0; i < count; ++i) signal.push_back((buffer[i] - 128.0f) / 128.0f);
        // Stepping after the encode lets frame 0 carry start itself.
        ltc_encoder_inc_timecode(encoder);
    }
    ltc_encoder_free(encoder);
    return signal;
}

// The order of the outer vector becomes the channel order, which matters to the tests on which
// channel is chosen. The samples are moved, not copied, out of the by-value argument.
SampleBlock block_of(std::vector<std::vector<float>> channels) {
    SampleBlock block;
    for (auto& channel : channels)
        block.channels.push_back(std::make_shared<const Signal>(std::move(channel)));
    return block;
}

// The seed is a parameter so that a failing run can be repeated with the same noise.
std::vector<float> white_noise(std::size_t count, float amplitude, unsigned seed) {
    std::mt19937 generator(seed);
    std::uniform_real_distribution<float> uniform(-amplitude, amplitude);
    std::vector<float> noise(count);
    for (float& v : noise) v = uniform(generator);
    return noise;
}

// ---- hand-built bit streams ------------------------------------------------------------------

using Bits = std::vector<std::uint8_t>;

// Writes the lowest bit first: 9 in four bits becomes 1, 0, 0, 1. Higher bits of value are
// dropped, so a digit must fit its field; the two-bit tens fields hold 3 at most.
void put_bcd(Bits& frame, int first_bit, int value, int bit_count) {
    for (int k = 0; k < bit_count; ++k) frame[first_bit + k] = (value >> k) & 1;
}

// One 80-bit frame. The user bits alternate so that the stream holds short pulses as well as
// long ones, as real timecode does.
Bits frame_bits(Timecode tc) {
    Bits frame(80, 0);
    // In each group of eight bits the lower four belong to the time digits and the upper four to
    // the user bits, so this loop and the put_bcd calls touch separate bits.
    for (int group = 0; group < 8; ++group)
        for (int k = 0; k < 4; ++k) frame[group * 8 + 4 + k] = k % 2;
    put_bcd(frame, 0, tc.frames % 10, 4);
    // Tens take two or three bits; the remaining bits below the user bits stay 0 from the initial
    // fill.
    put_bcd(frame, 8, tc.frames / 10, 2);
    put_bcd(frame, 16, tc.seconds % 10, 4);
    put_bcd(frame, 24, tc.seconds / 10, 3);
    put_bcd(frame, 32, tc.minutes % 10, 4);
    put_bcd(frame, 40, tc.minutes / 10, 3);
    put_bcd(frame, 48, tc.hours % 10, 4);
    put_bcd(frame, 56, tc.hours / 10, 2);
    // The sync word fills bits 64 to 79, after the time fields. Its run of twelve 1 bits is what
    // filler's alternation cannot imitate, and its two ends differ, so it does not read the same
    // backwards.
    const Bits sync = {0, 0, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 0, 1};
    std::copy(sync.begin(), sync.end(), frame.begin() + 64);
    return frame;
}

// Bits that can never hold a sync word (no two 1 bits in a row).
Bits filler(int count) {
    Bits bits(static_cast<std::size_t>(count));
    for (int k = 0; k < count; ++k) bits[k] = k % 2;
    return bits;
}

void append(Bits& to, const Bits& more) { to.insert(to.end(), more.begin(), more.end()); }

constexpr int kLeadIn = 40;  // samples of steady level before bit 0

// Biphase mark: the level flips at every bit start and once more in the middle of a 1 bit.
// Bit b begins at sample kLeadIn + samples_per_bit * b; a closing flip ends the last pulse.
std::vector<float> biphase_audio(const Bits& bits, int samples_per_bit = kSamplesPerBit) {
    // The steady level gives the first flip something to cross: sample 39 is low and sample 40
    // high, so bit 0 has a detectable start at sample 40.
    std::vector<float> signal(kLeadIn, -0.5f);
    float level = -0.5f;
    for (std::uint8_t bit : bits) {
        level = -level;
        for (int i = 0; i < samples_per_bit; ++i) {
            // With 8 samples a bit the flip falls at i == 4. The bits 0, 1 come out as 8 samples
            // high, 4 low, 4 high. samples_per_bit should be even, or the two halves differ in
            // length.
            if (bit && i == samples_per_bit / 2) level = -level;
            signal.push_back(level);
        }
    }
    // Pulses are measured between level changes, so without this flip the last bit would have no
    // end and would be lost. The tail after it is steady and adds no further pulse.
    level = -level;
    signal.insert(signal.end(), 2 * kLeadIn, level);
    return signal;
}

// The rate is fixed at 8 samples a bit, so a frame at bit b is expected at sample 40 + 8 b.
std::optional<LtcResult> decode_bits(const Bits& bits) {
    const std::vector<float> signal = biphase_audio(bits);
    return decode_ltc_from_audio(std::span<const float>(signal), kRate, kFps);
}

// ---- parsing one frame -----------------------------------------------------------------------

TEST(ParseLtcFrame, ReadsFieldsAndFormats) {
    const std::optional<LtcResult> result = _parse_ltc_frame(frame_bits({1, 2, 3, 4}), 25.0);
    ASSERT_TRUE(result);
    EXPECT_EQ(result->timecode_str, "01:02:03:04");
    // 1 * 3600 + 2 * 60 + 3 + 4 / 25 = 3723.16.
    EXPECT_DOUBLE_EQ(result->start_seconds, 3723.16);
    EXPECT_EQ(result->hours, 1);
    EXPECT_EQ(result->minutes, 2);
    EXPECT_EQ(result->seconds, 3);
    EXPECT_EQ(result->frames, 4);
    EXPECT_DOUBLE_EQ(result->fps, 25.0);
    // The parser sees bits without their place in a stream, so both positions come back as 0;
    // reference_decode likewise fills them in after parsing.
    EXPECT_EQ(result->bit_pos, 0);
    EXPECT_EQ(result->sample_pos, 0);
}

TEST(ParseLtcFrame, UsesOnlyTheLowestBitOfEachElement) {
    Bits bits = frame_bits({23, 59, 59, 24});
    // Turns 0 into 254 and 1 into 255, leaving bit 0 of each element as it was. A parser that
    // tested for nonzero would read ones everywhere.
    for (auto& b : bits) b = static_cast<std::uint8_t>(b | 0xFE);
    const std::optional<LtcResult> result = _parse_ltc_frame(bits);
    ASSERT_TRUE(result);
    EXPECT_EQ(result->timecode_str, "23:59:59:24");
}

struct ParseCase {
    const char* name;
    Timecode tc;
    double fps;
    bool valid;
};

// GoogleTest finds this by argument-dependent lookup, so it has to stay in the namespace of
// ParseCase; it makes failures show the case name in place of raw bytes.
void PrintTo(const ParseCase& c, std::ostream* os) { *os << c.name; }

class ParseLtcFrameLimits : public testing::TestWithParam<ParseCase> {};

TEST_P(ParseLtcFrameLimits, RejectsOutOfRangeTotals) {
    const ParseCase& c = GetParam();
    EXPECT_EQ(_parse_ltc_frame(frame_bits(c.tc), c.fps).has_value(), c.valid);
}

// Limits are tested on both sides. At 29.97 frame 28 passes and 29 fails, so the limit there is
// the whole part, 29, and not 30. The hours, minutes and seconds used here fit their bit fields
// (60 is stored as 6 and 0), so the rejection comes from the total and not from a lost bit.
INSTANTIATE_TEST_SUITE_P(Cases, ParseLtcFrameLimits,
                         testing::Values(ParseCase{"frame25at25", {10, 0, 0, 25}, 25.0, false},
                                         ParseCase{"frame24at25", {10, 0, 0, 24}, 25.0, true},
                                         ParseCase{"frame28at2997", {10, 0, 0, 28}, 29.97, true},
                                         ParseCase{"frame29at2997", {10, 0, 0, 29}, 29.97, false},
                                         ParseCase{
                                             "frame29atZeroFpsAllows30", {10, 0, 0, 29}, 0.0, true},
                                         ParseCase{"hour24", {24, 0, 0, 0}, 25.0, false},
                                         ParseCase{"minute60", {1, 60, 0, 0}, 25.0, false},
                                         ParseCase{"second60", {1, 0, 60, 0}, 25.0, false}),
                         [](const auto& case_info) { return std::string(case_info.param.name); });

TEST(ParseLtcFrame, DigitsAboveNineCountOnlyThroughTheirTotal) {
    Bits bits = frame_bits({0, 0, 0, 0});
    put_bcd(bits, 16, 15, 4);  // second units 15, tens 0: 15 seconds
    const std::optional<LtcResult> result = _parse_ltc_frame(bits);
    ASSERT_TRUE(result);
    EXPECT_EQ(result->seconds, 15);
}

TEST(ParseLtcFrame, WrongLengthIsAbsent) {
    // The first 80 of these 81 bits form a valid frame, which leaves the length as the reason for
    // rejection.
    Bits bits = frame_bits({1, 2, 3, 4});
    bits.push_back(0);
    EXPECT_FALSE(_parse_ltc_frame(bits));
    EXPECT_FALSE(_parse_ltc_frame(Bits(79, 0)));
}

// ---- real timecode audio ---------------------------------------------------------------------

// Frames since midnight and back.
int frame_count_of(Timecode tc) {
    // Fixed at 25 fps. 10:59:59:23 gives 989998, and two frames later 990000 is 11:00:00:00, so
    // carries into seconds, minutes and hours need no special handling in the expectations.
    return ((tc.hours * 60 + tc.minutes) * 60 + tc.seconds) * 25 + tc.frames;
}

class DecodeLibltc : public testing::TestWithParam<int> {};

// Cut into the first frame (or further): the partial frame is skipped and the first whole one
// returned, with the sample at which it begins in the cut signal.
TEST_P(DecodeLibltc, ReturnsFirstWholeFrameAndWhereItBegins) {
    const int dropped = GetParam();
    const Timecode start{10, 59, 59, 23};
    const std::vector<float> full = libltc_signal(start, 40);
    // A view into full, which therefore has to outlive the decode call.
    const std::span<const float> cut = std::span<const float>(full).subspan(dropped);
    const std::optional<LtcResult> result = decode_ltc_from_audio(cut, kRate, kFps);
    ASSERT_TRUE(result);
    // Rounds up to the first frame boundary at or after the cut. A cut of 643 gives 1282 / 640 =
    // 2, and frame 2 then begins at 1280 - 643 = 637; a cut of 5 gives frame 1 at 635.
    const int first_whole = (dropped + kSamplesPerFrame - 1) / kSamplesPerFrame;
    const int expected = frame_count_of(start) + first_whole;  // past 11:00:00:00 for cuts > 640
    EXPECT_EQ(frame_count_of({result->hours, result->minutes, result->seconds, result->frames}),
              expected);
    EXPECT_DOUBLE_EQ(result->start_seconds, expected / 25.0);
    EXPECT_EQ(result->sample_pos, first_whole * kSamplesPerFrame - dropped);
}

// 5 ends inside bit 0, 8 removes exactly that bit, 301 ends inside a later bit, 643 lies just past
// the start of frame 1, and 1580 lies 300 samples into frame 2.
INSTANTIATE_TEST_SUITE_P(Cuts, DecodeLibltc, testing::Values(5, 8, 301, 643, 1580));

TEST(DecodeLtc, BitPosCountsBitsFromTheFirstPulse) {
    const std::vector<float> full = libltc_signal({1, 2, 3, 4}, 20);
    // Cut 300 samples (37.5 bits) into frame 0: the walk sees the rest of frame 0 first.
    const std::optional<LtcResult> result =
        decode_ltc_from_audio(std::span<const float>(full).subspan(300), kRate, kFps);
    ASSERT_TRUE(result);
    EXPECT_EQ(result->timecode_str, "01:02:03:05");
    // 340 samples, or 42.5 bits, remain of frame 0. The cut falls inside a bit, so the count may
    // be off by one, while the sample position below is still checked exactly.
    EXPECT_NEAR(static_cast<double>(result->bit_pos), (640 - 300) / 8.0, 1.0);
    EXPECT_EQ(result->sample_pos, 340);
}

TEST(DecodeLtc, StereoWithTimecodeOnTheSecondChannel) {
    std::vector<float> ltc = libltc_signal({1, 2, 3, 4}, 30);
    ltc.erase(ltc.begin(), ltc.begin() + 100);
    const std::size_t n = ltc.size();
    // Two kinds of useless first channel: silence, which has no level changes at all, and noise,
    // which has plenty. Both have the length of the timecode channel.
    for (std::vector<float> first : {std::vector<float>(n, 0.0f), white_noise(n, 0.3f, 7)}) {
        const std::optional<LtcResult> result =
            decode_ltc_from_audio(block_of({first, ltc}), kRate, kFps);
        ASSERT_TRUE(result);
        EXPECT_EQ(result->timecode_str, "01:02:03:05");
        // Frame 1 begins at 640 and 100 samples were removed, hence 540.
        EXPECT_EQ(result->sample_pos, 540);
    }
}

TEST(DecodeLtc, FirstChannelWinsWhenBothCarryTimecode) {
    std::vector<float> first = libltc_signal({1, 0, 0, 0}, 10);
    std::vector<float> second = libltc_signal({2, 0, 0, 0}, 10);
    first.erase(first.begin(), first.begin() + 10);
    second.erase(second.begin(), second.begin() + 10);
    const std::optional<LtcResult> result =
        decode_ltc_from_audio(block_of({first, second}), kRate, kFps);
    ASSERT_TRUE(result);
    // Both channels decode on their own, so the hour alone tells which one was used.
    EXPECT_EQ(result->hours, 1);
}

TEST(DecodeLtc, NothingLikeTimecodeIsAbsent) {
    const std::size_t second = kRate;
    // At 1000 Hz a half period is about 8 samples, as long as a 0 bit. The tone has no shorter
    // pulses, though, and timecode needs two widths in a ratio near 2.
    std::vector<float> tone(second);
    for (std::size_t i = 0; i < second; ++i)
        tone[i] = 0.5f * static_cast<float>(std::sin(2 * std::numbers::pi * 1000.0 * i / kRate));
    // The temporary vector lives until the end of the full expression, so the span stays valid
    // during the call.
    EXPECT_FALSE(decode_ltc_from_audio(std::span<const float>(std::vector<float>(second)), kRate));
    EXPECT_FALSE(decode_ltc_from_audio(std::span<const float>(tone), kRate));
    EXPECT_FALSE(
        decode_ltc_from_audio(std::span<const float>(white_noise(second, 0.5f, 3)), kRate));
    EXPECT_FALSE(decode_ltc_from_audio(SampleBlock{}, kRate));
}

// Two consistent frames fit in less than 0.1 s; padded to 0.1 s exactly they decode.
TEST(DecodeLtc, SignalShorterThanATenthOfASecondIsAbsent) {
    // 8 + 160 bits make 1344 samples, and the lead-in and tail add 120: 1464, below the 1600 that
    // make 0.1 s. The padding repeats the last level, so 1599 and 1600 samples hold the same
    // pulses and differ in length alone.
    Bits bits = filler(8);
    append(bits, frame_bits({1, 2, 3, 4}));
    append(bits, frame_bits({1, 2, 3, 5}));
    std::vector<float> signal = biphase_audio(bits);
    ASSERT_LT(signal.size(), static_cast<std::size_t>(kRate / 10));
    signal.resize(kRate / 10 - 1, signal.back());
    EXPECT_FALSE(decode_ltc_from_audio(std::span<const float>(signal), kRate));
    signal.push_back(signal.back());
    EXPECT_TRUE(decode_ltc_from_audio(std::span<const float>(signal), kRate));
}

TEST(DecodeLtc, TimecodePlayedBackwardsIsAbsent) {
    std::vector<float> ltc = libltc_signal({1, 2, 3, 4}, 30);
    // Reversal keeps the pulse widths, so this still looks like timecode until the search for the
    // sync word, whose bits now come in the opposite order.
    std::reverse(ltc.begin(), ltc.end());
    EXPECT_FALSE(decode_ltc_from_audio(std::span<const float>(ltc), kRate));
}

TEST(DecodeLtc, AssumedFrameRateOutsideTheBitRateIsAbsent) {
    const std::vector<float> ltc = libltc_signal({1, 2, 3, 4}, 20);
    // The pulses are 4 and 8 samples wide. At 30 fps about 3.3 and 6.7 are expected, close enough
    // to accept; at 50 fps 2 and 4 are expected, and the real ones are twice that. At 0 the
    // expected width is not finite.
    EXPECT_TRUE(decode_ltc_from_audio(std::span<const float>(ltc), kRate, 30.0));
    EXPECT_FALSE(decode_ltc_from_audio(std::span<const float>(ltc), kRate, 50.0));
    EXPECT_FALSE(decode_ltc_from_audio(std::span<const float>(ltc), kRate, 0.0));
}

// Timecode at ltc_peak under speech-like sound: low-passed noise (about 130 Hz) whose loudness
// comes and goes four times a second, the way camera sound leaks onto a timecode track, plus DC.
std::vector<float> under_bursty_noise(const std::vector<float>& ltc, float ltc_peak,
                                      float noise_level, unsigned seed) {
    const float ltc_gain = ltc_peak / 0.7f;  // libltc writes about +-0.7
    std::mt19937 generator(seed);
    std::normal_distribution<float> gauss(0.0f, 1.0f);
    float smoothed = 0.0f;
    std::vector<float> mixed(ltc.size());
    for (std::size_t i = 0; i < ltc.size(); ++i) {
        // A one-pole low-pass; its corner is about 0.05 * 16000 / (2 pi) = 127 Hz. It also shrinks
        // the noise to about 0.16 of its former RMS, so noise_level is far above the level that
        // reaches the mix.
        smoothed += 0.05f * (gauss(generator) - smoothed);
        // Swings between 0 and 1 once in 4000 samples, so quiet gaps return regularly.
        const double syllable = 0.5 + 0.5 * std::sin(2 * std::numbers::pi * 4.0 * i / kRate);
        mixed[i] =
            ltc_gain * ltc[i] + noise_level * static_cast<float>(syllable) * smoothed + 0.01f;
    }
    return mixed;
}

TEST(DecodeLtc, SurvivesQuieterTimecodeUnderBurstyNoise) {
    std::vector<float> ltc = libltc_signal({7, 30, 15, 12}, 125);  // 5 s
    ltc.erase(ltc.begin(), ltc.begin() + 200);
    const std::vector<float> mixed = under_bursty_noise(ltc, 0.125f, 0.2f, 11);
    const std::optional<LtcResult> result =
        decode_ltc_from_audio(std::span<const float>(mixed), kRate, kFps);
    ASSERT_TRUE(result);
    EXPECT_EQ(result->hours, 7);
    EXPECT_EQ(result->minutes, 30);
    EXPECT_EQ(result->seconds, 15);
    // Within the first few frames; each frame starts 640 k - 200 samples into the signal.
    EXPECT_GE(result->frames, 13);
    // Noise may spoil the first frames, so a range is accepted. The position must still fit
    // whichever frame was returned: frame 13 at 440, frame 20 at 4920.
    EXPECT_LE(result->frames, 20);
    EXPECT_EQ(result->sample_pos, (result->frames - 12) * kSamplesPerFrame - 200);
}

// ---- against a plain, whole-array rendering of the same steps --------------------------------

// Every step on whole arrays, the percentiles from the shared statistics module, every bit walked
// before the search; the earlier frame of the first consistent pair is returned.
std::optional<LtcResult> reference_decode(std::span<const float> x, int rate, double fps) {
    if (static_cast<double>(x.size()) < rate * 0.1) return std::nullopt;
    double sum = 0.0;
    for (float v : x) sum += v;
    // The mean serves as the zero line, so a constant offset does not move the crossings.
    const double mean = sum / static_cast<double>(x.size());
    std::vector<std::int64_t> crossings;
    // Records the last sample before a level change. A sample equal to the mean counts as low.
    for (std::size_t i = 0; i + 1 < x.size(); ++i)
        if ((x[i] > mean) != (x[i + 1] > mean)) crossings.push_back(static_cast<std::int64_t>(i));
    // 161 crossings bound 160 pulses. A bit uses at least one pulse, so fewer cannot yield the 160
    // bits of two frames.
    if (crossings.size() < 161) return std::nullopt;
    std::vector<double> widths;
    for (std::size_t j = 1; j < crossings.size(); ++j)
        widths.push_back(static_cast<double>(crossings[j] - crossings[j - 1]));
    const std::array<double, 2> ps = {25.0, 75.0};
    const std::vector<double> q = dsp::percentiles_linear(widths, ps);
    // At 16000 Hz and 25 fps full is 8 and half is 4. The lower quartile must then lie in 2..6.4
    // and the upper in 4..12.8.
    const double full = rate / (80 * fps), half = full / 2;
    if (q[0] < half * 0.5 || q[0] > half * 1.6 || q[1] < full * 0.5 || q[1] > full * 1.6)
        return std::nullopt;
    const double ratio = q[1] / std::max(q[0], 0.00001);
    if (ratio < 1.4 || ratio > 2.6) return std::nullopt;
    // Halfway between short and long: (4 + 8) / 2 = 6 for a clean signal.
    const double threshold = (q[0] + q[1]) / 2;
    Bits bits;
    std::vector<std::int64_t> starts;
    for (std::size_t i = 0; i < widths.size();) {
        // The crossing is the sample before the flip, so the bit begins one later. starts grows in
        // step with bits, which lets a bit index be turned into a sample below.
        starts.push_back(crossings[i] + 1);
        if (widths[i] > threshold) {
            bits.push_back(0);
            i += 1;
        } else {
            bits.push_back(1);
            // A short pulse is the first half of a 1 bit, so its partner is consumed too: widths
            // 8, 4, 4, 8 read as 0, 1, 0. The partner may reach 1.3 times the threshold (7.8); if
            // it is longer, or there is none, a single pulse is used.
            i += (i + 1 < widths.size() && widths[i + 1] <= threshold * 1.3) ? 2 : 1;
        }
    }
    if (bits.size() < 160) return std::nullopt;
    const Bits sync = {0, 0, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 0, 1};
    std::vector<LtcResult> recorded;
    auto from = bits.begin();
    while (recorded.size() < 10) {
        const auto found = std::search(from, bits.end(), sync.begin(), sync.end());
        if (found == bits.end()) break;
        const std::int64_t p = found - bits.begin();
        // The sync word ends its frame, so 64 bits must precede it. The 80-bit slice cannot run
        // past the end, since the 16 bits matched at p are its last.
        if (p >= 64) {
            std::optional<LtcResult> frame =
                _parse_ltc_frame(std::span<const std::uint8_t>(&bits[p - 64], 80), fps);
            if (frame) {
                frame->bit_pos = p - 64;
                frame->sample_pos = starts[p - 64];
                recorded.push_back(*frame);
            }
        }
        // Resumes after the matched word, whether or not its frame was valid.
        from = found + 16;
    }
    // Compares neighbours in the recorded list, so rejected frames between two valid ones do not
    // break a pair.
    for (std::size_t k = 0; k + 1 < recorded.size(); ++k) {
        const std::int64_t d = recorded[k + 1].bit_pos - recorded[k].bit_pos;
        // start_seconds carries rounding error, so the difference is rounded to whole frames.
        // Frames 08 and 10 lying 160 bits apart give 2 on both sides. d is positive, so a repeated
        // or backward timecode cannot match.
        const double frames_apart =
            std::nearbyint((recorded[k + 1].start_seconds - recorded[k].start_seconds) * fps);
        if (d % 80 == 0 && frames_apart == static_cast<double>(d / 80)) return recorded[k];
    }
    return std::nullopt;
}

void expect_same(const std::optional<LtcResult>& actual, const std::optional<LtcResult>& expected) {
    // A fatal failure leaves this helper but not the calling test, which goes on to its next
    // signal; the caller's SCOPED_TRACE names the one that failed.
    ASSERT_EQ(actual.has_value(), expected.has_value());
    if (!actual) return;
    EXPECT_EQ(actual->timecode_str, expected->timecode_str);
    // Exact comparison of doubles is intended: both results must come from the same frame.
    EXPECT_EQ(actual->start_seconds, expected->start_seconds);
    EXPECT_EQ(actual->bit_pos, expected->bit_pos);
    EXPECT_EQ(actual->sample_pos, expected->sample_pos);
}

// Clean cuts of all kinds (one of them recovers the partial first frame) and noisy mixes from
// easy to hopeless: the decoder gives exactly what the plain rendering gives.
TEST(DecodeLtc, MatchesThePlainWholeArrayRendering) {
    const std::vector<float> ltc = libltc_signal({12, 34, 56, 7}, 60);
    int decoded = 0, absent = 0;
    for (int cut : {0, 1, 3, 5, 100, 333, 1001}) {
        SCOPED_TRACE(cut);
        const std::span<const float> signal = std::span<const float>(ltc).subspan(cut);
        const std::optional<LtcResult> result = decode_ltc_from_audio(signal, kRate, kFps);
        expect_same(result, reference_decode(signal, kRate, kFps));
        ++(result ? decoded : absent);
    }
    // The timecode peaks at 0.125. After the low-pass, level 0.1 is about 0.016 RMS at its loudest
    // and 4.0 about 0.64, five times the timecode.
    for (float noise : {0.1f, 0.5f, 1.2f, 2.0f, 4.0f})
        for (unsigned seed : {1u, 2u, 3u}) {
            SCOPED_TRACE(testing::Message() << "noise " << noise << " seed " << seed);
            const std::vector<float> mixed = under_bursty_noise(ltc, 0.125f, noise, seed);
            const std::optional<LtcResult> result =
                decode_ltc_from_audio(std::span<const float>(mixed), kRate, kFps);
            expect_same(result, reference_decode(mixed, kRate, kFps));
            ++(result ? decoded : absent);
        }
    // Agreement alone would also hold if both sides found nothing everywhere, so both outcomes
    // must occur.
    EXPECT_GT(decoded, 0);
    EXPECT_GT(absent, 0);
}

// ---- the frame search's rules on hand-built streams -----------------------------------------

TEST(FrameSearch, FramesTwoApartAcrossAnInvalidOneAreConsistent) {
    Bits bits = filler(16);
    append(bits, frame_bits({5, 6, 7, 8}));
    append(bits, frame_bits({25, 0, 0, 0}));  // invalid: the valid ones are 160 bits apart
    append(bits, frame_bits({5, 6, 7, 10}));
    append(bits, filler(16));
    const std::optional<LtcResult> result = decode_bits(bits);
    ASSERT_TRUE(result);
    EXPECT_EQ(result->timecode_str, "05:06:07:08");
    EXPECT_EQ(result->bit_pos, 16);
    EXPECT_EQ(result->sample_pos, kLeadIn + 16 * kSamplesPerBit);
}

class AnySampleRate : public testing::TestWithParam<int> {};

// 25 fps timecode is 2000 bits a second whatever the sample rate; at 16 MHz a bit lasts 8000
// samples, longer than any common pulse.
TEST_P(AnySampleRate, DecodesTimecodeAtThatRate) {
    const int rate = GetParam();
    // Gives 4, 24 and 8000 samples a bit for the three rates.
    const int samples_per_bit = rate / 2000;
    Bits bits = filler(16);
    append(bits, frame_bits({5, 6, 7, 8}));
    append(bits, frame_bits({5, 6, 7, 9}));
    append(bits, filler(16));
    std::vector<float> signal = biphase_audio(bits, samples_per_bit);
    // Reaches the 0.1 s minimum by extending the steady tail. At 48000 Hz the stream has 4728
    // samples and grows to 4801; at 8000 Hz its 888 already exceed 801 and stay.
    signal.resize(std::max<std::size_t>(signal.size(), rate / 10 + 1), signal.back());
    const std::optional<LtcResult> result =
        decode_ltc_from_audio(std::span<const float>(signal), rate, kFps);
    ASSERT_TRUE(result);
    EXPECT_EQ(result->timecode_str, "05:06:07:08");
    EXPECT_EQ(result->sample_pos, kLeadIn + 16 * samples_per_bit);
}

INSTANTIATE_TEST_SUITE_P(Rates, AnySampleRate, testing::Values(8000, 48000, 16000000));

struct PairCase {
    const char* name;
    Timecode first, second;
};

void PrintTo(const PairCase& c, std::ostream* os) { *os << c.name; }

class InconsistentPair : public testing::TestWithParam<PairCase> {};

TEST_P(InconsistentPair, IsAbsent) {
    Bits bits = filler(16);
    append(bits, frame_bits(GetParam().first));
    append(bits, frame_bits(GetParam().second));
    // Brings the signal to 2296 samples, well over the 1600 minimum, so absence is not due to
    // length.
    append(bits, filler(96));
    EXPECT_FALSE(decode_bits(bits));
}

// The frames lie 80 bits apart, so the timecode should advance by 1. It advances by 5, by -2159999
// (no wrap at midnight is allowed for) and by 0.
INSTANTIATE_TEST_SUITE_P(
    Cases, InconsistentPair,
    testing::Values(PairCase{"fiveFramesInOneFrameSpace", {5, 6, 7, 8}, {5, 6, 7, 13}},
                    PairCase{"midnightWrap", {23, 59, 59, 24}, {0, 0, 0, 0}},
                    PairCase{"sameFrameTwice", {5, 6, 7, 8}, {5, 6, 7, 8}}),
    [](const auto& case_info) { return std::string(case_info.param.name); });

TEST(FrameSearch, NeighboursNotWholeFramesApartAreInconsistent) {
    Bits bits = filler(16);
    append(bits, frame_bits({5, 6, 7, 8}));
    // Puts the frames 83 bits apart. Their timecodes do differ by one frame, so the spacing alone
    // makes them inconsistent.
    append(bits, filler(3));
    append(bits, frame_bits({5, 6, 7, 9}));
    append(bits, filler(16));
    EXPECT_FALSE(decode_bits(bits));
}

// A bad frame ahead of good timecode (camera sound leaking in) is passed over: the result is the
// earlier frame of the first consistent pair.
TEST(FrameSearch, BogusFirstFrameIsPassedOver) {
    Bits bits = filler(16);
    append(bits, frame_bits({10, 0, 0, 0}));
    // One hour after its neighbour, 90000 frames where 80 bits allow 1, so the pair starts with
    // this frame at bit 16 + 80 = 96.
    append(bits, frame_bits({11, 0, 0, 0}));
    append(bits, frame_bits({11, 0, 0, 1}));
    append(bits, filler(16));
    const std::optional<LtcResult> result = decode_bits(bits);
    ASSERT_TRUE(result);
    EXPECT_EQ(result->timecode_str, "11:00:00:00");
    EXPECT_EQ(result->bit_pos, 96);
    EXPECT_EQ(result->sample_pos, kLeadIn + 96 * kSamplesPerBit);
}

TEST(FrameSearch, LaterConsistentPairAfterSeveralBadFrames) {
    Bits bits = filler(16);
    append(bits, frame_bits({1, 0, 0, 0}));
    append(bits, frame_bits({3, 0, 0, 0}));
    append(bits, frame_bits({20, 0, 0, 5}));
    append(bits, frame_bits({20, 0, 0, 6}));
    append(bits, frame_bits({4, 0, 0, 0}));  // later inconsistent frames change nothing
    append(bits, filler(16));
    const std::optional<LtcResult> result = decode_bits(bits);
    ASSERT_TRUE(result);
    EXPECT_EQ(result->timecode_str, "20:00:00:05");
}

// The search records at most ten valid frames; a consistent pair must lie within them.
struct LimitCase {
    int bad_frames;  // pairwise inconsistent frames ahead of a consistent pair
    bool found;
};

void PrintTo(const LimitCase& c, std::ostream* os) { *os << c.bad_frames << " bad frames"; }

class TenFrameLimit : public testing::TestWithParam<LimitCase> {};

TEST_P(TenFrameLimit, EndsTheSearch) {
    Bits bits = filler(16);
    // Whole hours apart, so no two neighbours agree. k must stay below 20 to keep the frames valid
    // and distinct from the good ones.
    for (int k = 0; k < GetParam().bad_frames; ++k) append(bits, frame_bits({k, 0, 0, 0}));
    append(bits, frame_bits({20, 0, 0, 5}));
    append(bits, frame_bits({20, 0, 0, 6}));
    append(bits, frame_bits({20, 0, 0, 7}));
    append(bits, filler(16));
    const std::optional<LtcResult> result = decode_bits(bits);
    ASSERT_EQ(result.has_value(), GetParam().found);
    if (result) {
        EXPECT_EQ(result->timecode_str, "20:00:00:05");
    }
}

// Eight bad frames and the pair fill the ten places exactly. With nine, the tenth place goes to
// 20:00:00:05 and its partner is not recorded; with twelve, the pair is not reached.
INSTANTIATE_TEST_SUITE_P(Cases, TenFrameLimit,
                         testing::Values(LimitCase{8, true}, LimitCase{9, false},
                                         LimitCase{12, false}));

TEST(FrameSearch, SyncWordTooEarlyForAWholeFrameIsSkipped) {
    // The stream begins with the last 20 bits of a frame: its sync word lies at bit 4.
    const Bits first = frame_bits({2, 0, 0, 0});
    // Bits 60 to 79: four user bits and then the sync word. The next frame therefore begins at bit
    // 20, the position expected below.
    Bits bits(first.end() - 20, first.end());
    append(bits, frame_bits({9, 0, 0, 1}));
    append(bits, frame_bits({9, 0, 0, 2}));
    append(bits, filler(16));
    const std::optional<LtcResult> result = decode_bits(bits);
    ASSERT_TRUE(result);
    EXPECT_EQ(result->timecode_str, "09:00:00:01");
    EXPECT_EQ(result->bit_pos, 20);
}

}  // namespace
}  // namespace corvalo
