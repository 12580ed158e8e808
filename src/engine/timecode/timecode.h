#pragma once
// Timecode arithmetic: frame rates (whole, NTSC, drop-frame), labels, frame counts since
// midnight and the real time they stand for, and the source timecode of a media file. Pure;
// any thread.
#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>

namespace corvalo {

// A timecode rate: `nominal` frames are labelled per timecode second; at NTSC rates the real
// rate is nominal × 1000/1001; drop-frame labels (SMPTE 12M, NTSC 30 and 60 only) skip the first
// nominal/15 labels of every minute not divisible by ten.
struct TimecodeRate {
    int nominal = 25;
    bool ntsc = false;
    bool drop_frame = false;

    // Exact frames per real second (24000/1001 for 23.976).
    double fps() const;
    bool operator==(const TimecodeRate&) const = default;
};

// The rate a frames-per-second value stands for: 23.976 (23.98) and 29.97, 59.94 are NTSC, whole
// rates are themselves. Drop-frame only where it exists (NTSC 30 and 60). Absent for rates
// below 1 or above 120, or not finite.
std::optional<TimecodeRate> timecode_rate_of(double fps, bool drop_frame = false);

// "23.976", "25", "29.97 DF": how a rate is named to the user.
std::string rate_name(const TimecodeRate& rate);

struct TimecodeLabel {
    int hours = 0;
    int minutes = 0;
    int seconds = 0;
    int frames = 0;
    bool operator==(const TimecodeLabel&) const = default;
};

// Frames since midnight of a label; absent when the label does not exist at the rate (a field
// out of range, a frame at or above nominal, a label that drop-frame skips).
std::optional<std::int64_t> frames_since_midnight(const TimecodeLabel& label,
                                                  const TimecodeRate& rate);
// The label of a frame count since midnight (taken modulo one day).
TimecodeLabel label_of_frames(std::int64_t frames, const TimecodeRate& rate);
// Frames in one day of labels at the rate.
std::int64_t frames_per_day(const TimecodeRate& rate);

// Real seconds since midnight at the start of a label's frame: frames × 1001 / (nominal × 1000)
// at NTSC rates; at whole rates h × 3600 + m × 60 + s + f / nominal (the LTC decoder's reading
// of 25 fps timecode since its first version, kept bit for bit).
double seconds_of_label(const TimecodeLabel& label, const TimecodeRate& rate);

// "HH:MM:SS:FF"; with drop_frame_separator, drop-frame labels read "HH:MM:SS;FF" as editors
// write them.
std::string format_timecode(const TimecodeLabel& label, bool drop_frame_separator = false);
// Reads "HH:MM:SS:FF", "HH:MM:SS;FF" or "HH:MM:SS.FF" (the last two mark drop-frame, which is
// returned in the second member). Absent for anything else.
std::optional<std::pair<TimecodeLabel, bool>> parse_timecode(std::string_view text);

// The timecode a media file carries: where it came from, its rate and the time of day at the
// file's first sample.
struct SourceTimecode {
    std::string timecode;        // label of the first frame, "01:00:00;00" for drop-frame
    TimecodeRate rate;           //
    double start_seconds = 0.0;  // real seconds since midnight at the file's first sample
    std::string source;          // "bext", "tmcd", "mxf", "tag" (a container's tag), "ltc"
    bool operator==(const SourceTimecode&) const = default;
};

// A source timecode from a label at a rate (start at the label's frame).
SourceTimecode source_timecode_of_label(const TimecodeLabel& label, const TimecodeRate& rate,
                                        std::string source);

// A source timecode as the window shows it: "10:00:20:00 (25 fps NDF)", "01:00:00;00 (29.97 fps
// DF)", with ", LTC" inside the brackets when it was read from the sound.
std::string describe_timecode(const SourceTimecode& tc);

// As stored in media info and result entries: {"timecode", "fps", "drop_frame", "start",
// "source"}. from_json gives absent for anything that is not such an object.
nlohmann::ordered_json to_json(const SourceTimecode& tc);
std::optional<SourceTimecode> source_timecode_from_json(const nlohmann::ordered_json& j);

}  // namespace corvalo
