/*
 * Converts between timecode labels, frame counts and real seconds, and carries the resulting
 * records to and from text and JSON. A raw frames-per-second value goes through timecode_rate_of
 * first, and the label arithmetic relies on what it guarantees: a positive nominal, and drop_frame
 * set at NTSC 30 and 60 alone. The frame count since midnight links the rest: seconds_of_label
 * goes through it at NTSC rates, and label_of_frames undoes the same drop-frame correction that
 * frames_since_midnight applies.
 */
#include "engine/timecode/timecode.h"

#include <cmath>
#include <cstdio>

namespace corvalo {
namespace {

// Labels that drop-frame skips at the start of each minute not divisible by ten.
int dropped_per_minute(const TimecodeRate& rate) { return rate.drop_frame ? rate.nominal / 15 : 0; }

// The tolerance has to accept rounded spellings yet keep NTSC apart from whole rates: 23.98 is
// 0.004 from 24000/1001, while 23.976 is 0.024 from 24.
bool near(double a, double b) { return std::fabs(a - b) < 0.01; }

}  // namespace

double TimecodeRate::fps() const {
    return ntsc ? nominal * 1000.0 / 1001.0 : static_cast<double>(nominal);
}

std::optional<TimecodeRate> timecode_rate_of(double fps, bool drop_frame) {
    // Checked before rounding, since lround has no defined result for NaN or infinity.
    if (!std::isfinite(fps) || fps < 1.0 || fps > 120.0) return std::nullopt;
    const int whole = static_cast<int>(std::lround(fps));
    TimecodeRate rate;
    rate.nominal = whole;
    // The whole rate is tried first, so NTSC needs a value that misses it: 29.97 rounds to 30,
    // lies 0.03 away, and matches 30000/1001.
    rate.ntsc = !near(fps, whole) && near(fps, whole * 1000.0 / 1001.0);
    if (!rate.ntsc && !near(fps, whole)) {
        // Not a timecode rate as such (12.5, 47.3): counted at its nearest whole rate.
        rate.nominal = std::max(1, whole);
    }
    // A drop-frame request at any other rate is ignored rather than refused, so 25 fps with the
    // flag set comes back as plain 25.
    rate.drop_frame = drop_frame && rate.ntsc && (whole == 30 || whole == 60);
    return rate;
}

std::string rate_name(const TimecodeRate& rate) {
    char text[32];
    if (rate.ntsc) {
        std::snprintf(text, sizeof text, "%.3f", rate.fps());
        std::string name = text;
        while (name.back() == '0') name.pop_back();  // 29.970 -> 29.97
        return rate.drop_frame ? name + " DF" : name;
    }
    std::snprintf(text, sizeof text, "%d", rate.nominal);
    return text;
}

std::optional<std::int64_t> frames_since_midnight(const TimecodeLabel& l,
                                                  const TimecodeRate& rate) {
    if (l.hours < 0 || l.hours > 23 || l.minutes < 0 || l.minutes > 59 || l.seconds < 0 ||
        l.seconds > 59 || l.frames < 0 || l.frames >= rate.nominal)
        return std::nullopt;
    const int drop = dropped_per_minute(rate);
    // At 29.97 DF, 00:01:00;00 and 00:01:00;01 do not exist, but 00:10:00;00 does.
    if (drop > 0 && l.seconds == 0 && l.minutes % 10 != 0 && l.frames < drop) return std::nullopt;
    const std::int64_t minutes = 60 * l.hours + l.minutes;
    const std::int64_t seconds = 60 * minutes + l.seconds;
    // Count as if no label were skipped, then take off the skipped ones: every minute passed so
    // far except each tenth. 00:01:00;02 at 29.97 DF gives 1800 + 2 - 2 = 1800, right after
    // 00:00:59;29 at 1799.
    return seconds * rate.nominal + l.frames - drop * (minutes - minutes / 10);
}

std::int64_t frames_per_day(const TimecodeRate& rate) {
    // 1440 minutes less the 144 divisible by ten leaves 1296 that skip labels; at 29.97 DF the day
    // has 2592000 - 2592 = 2589408 frames.
    return 86400LL * rate.nominal - dropped_per_minute(rate) * (24 * 60 - 24 * 6);
}

TimecodeLabel label_of_frames(std::int64_t frames, const TimecodeRate& rate) {
    const std::int64_t day = frames_per_day(rate);
    frames %= day;
    // The remainder keeps the sign of a negative count, so -1 has to be moved up to the last frame
    // of the day.
    if (frames < 0) frames += day;
    const std::int64_t drop = dropped_per_minute(rate);
    if (drop > 0) {
        // Put the skipped labels back: each ten minutes hold 9 x drop fewer frames, and each
        // minute after a ten's first one drop fewer.
        const std::int64_t per_minute = 60LL * rate.nominal - drop;
        const std::int64_t per_ten = 10 * per_minute + drop;
        const std::int64_t tens = frames / per_ten;
        const std::int64_t within = frames % per_ten;
        frames += 9 * drop * tens;
        // The first minute of the ten is longer by `drop`, and subtracting it lines up the later
        // minute boundaries. At 29.97 DF frame 1799 gives 1797 / 1798 = 0 and stays 00:00:59;29,
        // while 1800 gives 1798 / 1798 = 1 and becomes 1802, the label 00:01:00;02.
        if (within > drop) frames += drop * ((within - drop) / per_minute);
    }
    TimecodeLabel l;
    l.frames = static_cast<int>(frames % rate.nominal);
    const std::int64_t seconds = frames / rate.nominal;
    l.seconds = static_cast<int>(seconds % 60);
    l.minutes = static_cast<int>(seconds / 60 % 60);
    l.hours = static_cast<int>(seconds / 3600 % 24);
    return l;
}

// Whole rates add the fields up without checking them. NTSC rates go through the frame count, and
// a label that does not exist at the rate then counts as midnight.
double seconds_of_label(const TimecodeLabel& l, const TimecodeRate& rate) {
    if (!rate.ntsc)
        return l.hours * 3600.0 + l.minutes * 60.0 + l.seconds +
               l.frames / std::max(static_cast<double>(rate.nominal), 1.0);
    const std::optional<std::int64_t> frames = frames_since_midnight(l, rate);
    const std::int64_t n = frames ? *frames : 0;
    // An hour of labels is not an hour of time: 01:00:00:00 at 29.97 non-drop is 108000 frames or
    // 3603.6 s, and 01:00:00;00 drop-frame is 107892 frames or 3599.9964 s.
    return static_cast<double>(n) * 1001.0 / (rate.nominal * 1000.0);
}

std::string format_timecode(const TimecodeLabel& l, bool drop_frame_separator) {
    char text[48];  // room for any four ints
    std::snprintf(text, sizeof text, "%02d:%02d:%02d%c%02d", l.hours, l.minutes, l.seconds,
                  drop_frame_separator ? ';' : ':', l.frames);
    return text;
}

// Checks the form alone: 99:99:99:99 parses, and it is frames_since_midnight that rejects fields
// out of range.
std::optional<std::pair<TimecodeLabel, bool>> parse_timecode(std::string_view text) {
    // HH:MM:SS then one of ":;.," then FF; each field one or two digits.
    TimecodeLabel l;
    int* fields[4] = {&l.hours, &l.minutes, &l.seconds, &l.frames};
    bool drop_frame = false;
    std::size_t i = 0;
    for (int f = 0; f < 4; ++f) {
        if (f > 0) {
            if (i >= text.size()) return std::nullopt;
            const char sep = text[i++];
            if (sep == ';' || sep == '.' || sep == ',') {
                // The drop-frame separators are accepted before the frames field and nowhere else.
                if (f != 3) return std::nullopt;
                drop_frame = true;
            } else if (sep != ':') {
                return std::nullopt;
            }
        }
        int value = 0, digits = 0;
        // Reads up to three digits so that the check below can refuse an overlong field, while the
        // value stays far from overflow.
        while (i < text.size() && text[i] >= '0' && text[i] <= '9' && digits < 3) {
            value = value * 10 + (text[i++] - '0');
            ++digits;
        }
        if (digits == 0 || digits > 2) return std::nullopt;
        *fields[f] = value;
    }
    if (i != text.size()) return std::nullopt;
    return std::make_pair(l, drop_frame);
}

SourceTimecode source_timecode_of_label(const TimecodeLabel& label, const TimecodeRate& rate,
                                        std::string source) {
    SourceTimecode tc;
    tc.timecode = format_timecode(label, rate.drop_frame);
    tc.rate = rate;
    tc.start_seconds = seconds_of_label(label, rate);
    tc.source = std::move(source);
    return tc;
}

nlohmann::ordered_json to_json(const SourceTimecode& tc) {
    return {{"timecode", tc.timecode},
            {"fps", tc.rate.fps()},
            {"drop_frame", tc.rate.drop_frame},
            {"start", tc.start_seconds},
            {"source", tc.source}};
}

// Requires the label, rate and start; a missing drop_frame reads as false and a missing source as
// empty. The start is taken as stored, not recomputed from the label, because the two can describe
// different moments.
std::optional<SourceTimecode> source_timecode_from_json(const nlohmann::ordered_json& j) {
    if (!j.is_object()) return std::nullopt;
    const auto text = j.find("timecode");
    const auto fps = j.find("fps");
    const auto start = j.find("start");
    if (text == j.end() || !text->is_string() || fps == j.end() || !fps->is_number() ||
        start == j.end() || !start->is_number())
        return std::nullopt;
    const auto drop = j.find("drop_frame");
    const bool drop_frame = drop != j.end() && drop->is_boolean() && drop->get<bool>();
    // The JSON holds just the fps value and the drop flag, so nominal and ntsc are derived again
    // here; a rate outside the accepted range voids the whole record.
    const std::optional<TimecodeRate> rate = timecode_rate_of(fps->get<double>(), drop_frame);
    if (!rate) return std::nullopt;
    SourceTimecode tc;
    tc.timecode = text->get<std::string>();
    tc.rate = *rate;
    tc.start_seconds = start->get<double>();
    const auto source = j.find("source");
    if (source != j.end() && source->is_string()) tc.source = source->get<std::string>();
    return tc;
}

std::string describe_timecode(const SourceTimecode& tc) {
    std::string rate = std::to_string(tc.rate.nominal);
    if (tc.rate.ntsc) {
        char text[16];
        std::snprintf(text, sizeof text, "%.3f", tc.rate.fps());
        rate = text;
        while (rate.back() == '0') rate.pop_back();
    }
    return tc.timecode + " (" + rate + " fps " + (tc.rate.drop_frame ? "DF" : "NDF") +
           (tc.source == "ltc" ? ", LTC" : "") + ")";
}

}  // namespace corvalo
