// Timecode arithmetic (drop-frame counting against SMPTE 12M's own boundaries) and the LTC
// decoder at every production rate, against timecode written by libltc's encoder.
#include "engine/timecode/timecode.h"

#include <gtest/gtest.h>
#include <ltc.h>

#include <cmath>
#include <cstring>
#include <vector>

#include "engine/ltc_decoder.h"
#include "engine/records.h"
#include "engine/sync_engine.h"
#include "support/signals.h"

namespace corvalo {
namespace {

constexpr TimecodeRate k23976{24, true, false};
constexpr TimecodeRate k24{24, false, false};
constexpr TimecodeRate k25{25, false, false};
constexpr TimecodeRate k2997df{30, true, true};
constexpr TimecodeRate k2997{30, true, false};
constexpr TimecodeRate k30{30, false, false};

struct LabelCase {
    const char* label;
    TimecodeRate rate;
    std::int64_t frames;  // since midnight
    double seconds;       // real time at the label
};

void PrintTo(const LabelCase& c, std::ostream* os) { *os << c.label << " @" << rate_name(c.rate); }

class Labels : public testing::TestWithParam<LabelCase> {};

TEST_P(Labels, CountAndTimeExactly) {
    const LabelCase& c = GetParam();
    const auto parsed = parse_timecode(c.label);
    ASSERT_TRUE(parsed);
    EXPECT_EQ(parsed->second, c.rate.drop_frame);
    EXPECT_EQ(frames_since_midnight(parsed->first, c.rate), c.frames);
    EXPECT_EQ(label_of_frames(c.frames, c.rate), parsed->first);
    EXPECT_NEAR(seconds_of_label(parsed->first, c.rate), c.seconds, 1e-9);
    EXPECT_EQ(format_timecode(parsed->first, c.rate.drop_frame), c.label);
}

// Frame counts worked out by hand from the standard: drop-frame skips labels ;00 and ;01 of every
// minute but each tenth, so minute 1 starts at frame 1800 with label ;02 and ten minutes hold
// 17982 frames.
INSTANTIATE_TEST_SUITE_P(
    Table, Labels,
    testing::Values(LabelCase{"01:02:03:04", k25, (3723 * 25 + 4), 3723.16},
                    LabelCase{"01:00:00:11", k23976, 86411, 86411 * 1001.0 / 24000},
                    LabelCase{"05:06:07:21", k30, 18367 * 30 + 21, 18367.7},
                    LabelCase{"05:06:07:21", k24, 18367 * 24 + 21, 18367.875},
                    LabelCase{"00:00:59;29", k2997df, 1799, 1799 * 1001.0 / 30000},
                    LabelCase{"00:01:00;02", k2997df, 1800, 1800 * 1001.0 / 30000},
                    LabelCase{"00:09:59;29", k2997df, 17981, 17981 * 1001.0 / 30000},
                    LabelCase{"00:10:00;00", k2997df, 17982, 599.9994},
                    LabelCase{"00:11:00;02", k2997df, 17982 + 1800, 19782 * 1001.0 / 30000},
                    LabelCase{"01:00:00;00", k2997df, 107892, 107892 * 1001.0 / 30000},
                    LabelCase{"23:59:59;29", k2997df, 2589407, 2589407 * 1001.0 / 30000},
                    LabelCase{"01:00:00:00", k2997, 108000, 3603.6}),
    [](const auto& param_info) { return "case" + std::to_string(param_info.index); });

TEST(TimecodeArithmetic, DropFrameSkipsExactlyTheLabelsTheStandardDrops) {
    // Every frame of a day at 29.97 DF and at 59.94 DF goes to a label and back, and the labels
    // run without gaps other than the dropped ones.
    for (const TimecodeRate rate : {k2997df, TimecodeRate{60, true, true}}) {
        const std::int64_t day = frames_per_day(rate);
        EXPECT_EQ(day, rate.nominal == 30 ? 2589408 : 5178816);
        TimecodeLabel previous = label_of_frames(0, rate);
        for (std::int64_t n = 1; n < day; ++n) {
            const TimecodeLabel l = label_of_frames(n, rate);
            ASSERT_EQ(frames_since_midnight(l, rate), n);
            if (l.frames != previous.frames + 1) {
                // A new second: frames start at 0, or past the dropped labels at a minute.
                const int drop = rate.nominal / 15;
                const bool dropped_minute = l.seconds == 0 && l.minutes % 10 != 0;
                ASSERT_EQ(l.frames, dropped_minute ? drop : 0) << format_timecode(l, true);
            }
            previous = l;
        }
    }
    EXPECT_FALSE(frames_since_midnight({0, 1, 0, 0}, k2997df));
    EXPECT_FALSE(frames_since_midnight({0, 1, 0, 1}, k2997df));
    EXPECT_TRUE(frames_since_midnight({0, 10, 0, 0}, k2997df));
    EXPECT_FALSE(frames_since_midnight({0, 0, 0, 25}, k25));
}

TEST(TimecodeArithmetic, RatesAndTheirNames) {
    EXPECT_EQ(timecode_rate_of(23.976), k23976);
    EXPECT_EQ(timecode_rate_of(24000.0 / 1001), k23976);
    EXPECT_EQ(timecode_rate_of(29.97, true), k2997df);
    EXPECT_EQ(timecode_rate_of(25.0, true), k25);  // no drop-frame at 25
    EXPECT_EQ(timecode_rate_of(30.0, true), k30);  // nor at whole 30
    EXPECT_FALSE(timecode_rate_of(0.0));
    EXPECT_FALSE(timecode_rate_of(std::nan("")));
    EXPECT_EQ(rate_name(k23976), "23.976");
    EXPECT_EQ(rate_name(k2997df), "29.97 DF");
    EXPECT_EQ(rate_name(k25), "25");
    EXPECT_FALSE(parse_timecode("1:2:3"));
    EXPECT_FALSE(parse_timecode("01;00:00:00"));
    EXPECT_FALSE(parse_timecode("01:00:00:000"));
}

TEST(TimecodeArithmetic, SourceTimecodeJsonRoundTrip) {
    SourceTimecode tc = source_timecode_of_label({1, 0, 0, 0}, k2997df, "tmcd");
    EXPECT_EQ(tc.timecode, "01:00:00;00");
    EXPECT_EQ(source_timecode_from_json(to_json(tc)), tc);
    EXPECT_FALSE(source_timecode_from_json(nlohmann::ordered_json{{"timecode", 5}}));
    EXPECT_FALSE(source_timecode_from_json(nlohmann::ordered_json()));
}

// ---- LTC at every rate, written by libltc ------------------------------------------------------

constexpr int kRate = 16000;

struct LtcCase {
    const char* name;
    double fps;
    LTC_TV_STANDARD standard;
    TimecodeLabel start;
    TimecodeRate rate;
};

void PrintTo(const LtcCase& c, std::ostream* os) { *os << c.name; }

// `seconds` of libltc timecode at 16 kHz in which the frame labelled start begins at sample
// lead_in (less than a frame): the signal joins running timecode, as a camera's does.
std::vector<float> libltc_signal(const LtcCase& c, double seconds, int lead_in) {
    LTCEncoder* encoder = ltc_encoder_create(kRate, c.fps, c.standard, 0);
    SMPTETimecode tc{};
    std::strcpy(tc.timezone, "+0000");
    tc.months = 1;
    tc.days = 1;
    tc.hours = static_cast<unsigned char>(c.start.hours);
    tc.mins = static_cast<unsigned char>(c.start.minutes);
    tc.secs = static_cast<unsigned char>(c.start.seconds);
    tc.frame = static_cast<unsigned char>(c.start.frames);
    ltc_encoder_set_timecode(encoder, &tc);
    constexpr int kFramesBefore = 3;
    for (int k = 0; k < kFramesBefore; ++k) ltc_encoder_dec_timecode(encoder);
    std::vector<float> signal;
    std::size_t start_frame_at = 0;
    const auto total = static_cast<std::size_t>(seconds * kRate);
    std::vector<ltcsnd_sample_t> buffer(ltc_encoder_get_buffersize(encoder));
    for (int frame = 0; signal.size() < total + start_frame_at; ++frame) {
        if (frame == kFramesBefore) start_frame_at = signal.size();
        ltc_encoder_encode_frame(encoder);
        const int count = ltc_encoder_copy_buffer(encoder, buffer.data());
        for (int i = 0; i < count; ++i) signal.push_back((buffer[i] - 128.0f) / 128.0f);
        ltc_encoder_inc_timecode(encoder);
    }
    ltc_encoder_free(encoder);
    signal.erase(signal.begin(),
                 signal.begin() + static_cast<std::ptrdiff_t>(start_frame_at - lead_in));
    signal.resize(total);
    return signal;
}

class LtcRates : public testing::TestWithParam<LtcCase> {};

// The first frame's label, the rate and drop-frame flag, and the time of day at the signal's
// first sample within one sample of the truth (the start label's real time less the lead-in).
TEST_P(LtcRates, ReadsLabelRateAndTimeExactly) {
    const LtcCase& c = GetParam();
    constexpr int kLeadIn = 300;
    const std::vector<float> signal = libltc_signal(c, 12.0, kLeadIn);
    const std::optional<LtcResult> r = decode_ltc_from_audio(std::span<const float>(signal), kRate);
    ASSERT_TRUE(r);
    EXPECT_EQ(r->timecode_str, format_timecode(c.start));
    EXPECT_DOUBLE_EQ(r->fps, c.rate.fps());
    EXPECT_EQ(r->drop_frame, c.rate.drop_frame);
    EXPECT_EQ(r->start_seconds, seconds_of_label(c.start, c.rate));
    const double at_first_sample = r->start_seconds - static_cast<double>(r->sample_pos) / kRate;
    EXPECT_NEAR(at_first_sample, seconds_of_label(c.start, c.rate) - kLeadIn / double(kRate),
                1.0 / kRate);
}

INSTANTIATE_TEST_SUITE_P(
    Table, LtcRates,
    testing::Values(
        LtcCase{"fps23976", 24000.0 / 1001, LTC_TV_FILM_24, {1, 0, 0, 11}, k23976},
        LtcCase{"fps24", 24.0, LTC_TV_FILM_24, {5, 6, 7, 21}, k24},
        LtcCase{"fps25", 25.0, LTC_TV_625_50, {10, 0, 0, 0}, k25},
        LtcCase{"fps2997df", 30000.0 / 1001, LTC_TV_525_60, {0, 10, 0, 0}, k2997df},
        LtcCase{"fps30", 30.0, LTC_TV_525_60, {5, 6, 7, 21}, k30},
        // Two frames before a dropped minute: the labels jump from ;29 to ;02, and the pair
        // that spans the jump is consistent only when counted as drop-frame.
        LtcCase{"fps2997dfMinuteOne", 30000.0 / 1001, LTC_TV_525_60, {0, 0, 59, 28}, k2997df},
        LtcCase{"fps2997dfMinuteTen", 30000.0 / 1001, LTC_TV_525_60, {0, 9, 59, 28}, k2997df},
        LtcCase{"fps2997dfHour", 30000.0 / 1001, LTC_TV_525_60, {1, 0, 59, 29}, k2997df}),
    [](const auto& param_info) { return std::string(param_info.param.name); });

TEST(LtcRates, TwentyFiveFramesAsTheAssumedRateGave) {
    const LtcCase c{"fps25", 25.0, LTC_TV_625_50, {12, 34, 56, 7}, k25};
    for (int lead_in : {0, 5, 333, 601}) {
        const std::vector<float> signal = libltc_signal(c, 3.0, lead_in);
        const auto measured = decode_ltc_from_audio(std::span<const float>(signal), kRate);
        const auto assumed = decode_ltc_from_audio(std::span<const float>(signal), kRate, 25.0);
        ASSERT_TRUE(measured && assumed);
        EXPECT_EQ(measured->timecode_str, assumed->timecode_str);
        EXPECT_EQ(measured->start_seconds, assumed->start_seconds);
        EXPECT_EQ(measured->sample_pos, assumed->sample_pos);
        EXPECT_EQ(measured->bit_pos, assumed->bit_pos);
        EXPECT_EQ(measured->fps, 25.0);
    }
}

// ---- pairs placed by LTC on both sides -----------------------------------------------------

std::shared_ptr<const SampleBlock> block_of_channels(const std::vector<Signal>& channels) {
    auto block = std::make_shared<SampleBlock>();
    for (const Signal& c : channels) block->channels.push_back(std::make_shared<const Signal>(c));
    return block;
}

Signal stretch(const Signal& x, double from, double seconds) {
    const auto begin = static_cast<std::ptrdiff_t>(std::llround(from * kRate));
    return Signal(x.begin() + begin,
                  x.begin() + begin + static_cast<std::ptrdiff_t>(seconds * kRate));
}

// The clip's LTC channel matches the recorder's LTC channel at the timecode's offset whatever
// the truth, so the check listens to the live channels only: a microphone two frames later than
// the LTC says is caught, one in step confirms it, and a clip whose only sound is LTC is placed
// unchecked.
TEST(LtcPair, CheckedOnTheLiveChannelsOnly) {
    const Signal world = test::bursts(60.0, 11);
    const Signal recorder_ltc =
        libltc_signal({"", 25.0, LTC_TV_625_50, {10, 0, 0, 0}, k25}, 60.0, 0);
    const Signal clip_ltc = libltc_signal({"", 25.0, LTC_TV_625_50, {10, 0, 5, 0}, k25}, 20.0, 0);
    const auto recording = block_of_channels({recorder_ltc, world});
    struct Case {
        const char* name;
        std::vector<Signal> clip;
        double offset;
        const char* method;
        const char* ending;
    } cases[] = {
        {"in step", {stretch(world, 5.0, 20.0), clip_ltc}, 5.0, "ltc", "): +5.000с"},
        {"two frames late", {stretch(world, 5.08, 20.0), clip_ltc}, 5.08, "sound", "принят звук)"},
        {"only LTC", {clip_ltc}, 5.0, "ltc", "(звук не проверен: в файле только LTC)"},
    };
    SyncEngine engine{QStringLiteral("/nonexistent/profile.json")};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SyncInputs in;
        in.video_data = block_of_channels(c.clip);
        in.audio_data = recording;
        in.ltc_v_cache = decode_ltc_from_audio(std::span<const float>(clip_ltc), kRate);
        in.ltc_a_cache = decode_ltc_from_audio(std::span<const float>(recorder_ltc), kRate);
        const SyncResult r = engine.sync(in);
        ASSERT_TRUE(r.success) << r.message.toStdString();
        EXPECT_NEAR(r.offset_seconds, c.offset, 1.0 / kRate) << r.message.toStdString();
        EXPECT_EQ(r.sync_method, QString::fromLatin1(c.method));
        EXPECT_TRUE(r.message.endsWith(QString::fromUtf8(c.ending))) << r.message.toStdString();
    }
}

}  // namespace
}  // namespace corvalo

namespace corvalo {
namespace {

// The result entry's writer keeps the older keys first and adds the timecode fields only when
// an entry has them.
TEST(TimecodeEntries, WrittenAfterTheOlderKeysOnlyWhenPresent) {
    SyncResultEntry e;
    e.video_path = QStringLiteral("/m/A001.mov");
    const nlohmann::ordered_json plain = entry_to_json(e);
    std::vector<std::string> keys;
    for (const auto& [key, value] : plain.items()) keys.push_back(key);
    EXPECT_EQ(keys.back(), "audio_info");
    e.sync_method = QStringLiteral("timecode");
    e.video_timecode = source_timecode_of_label({10, 0, 30, 2}, k25, "tmcd");
    const nlohmann::ordered_json j = entry_to_json(e);
    EXPECT_EQ(j["sync_method"], "timecode");
    EXPECT_EQ(j["video_timecode"]["timecode"], "10:00:30:02");
    EXPECT_FALSE(j.contains("audio_timecode"));
}

}  // namespace
}  // namespace corvalo
