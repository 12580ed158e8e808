#pragma once
// Timecode that media files carry in their containers: a broadcast WAV's bext TimeReference
// (samples since midnight) with the rate of its iXML, and the timecode that ffprobe reports for
// QuickTime/MP4 timecode tracks, MXF and other containers. Pure apart from reading a file's
// chunk headers; any thread.
#include <QString>
#include <nlohmann/json.hpp>
#include <optional>

#include "engine/timecode/timecode.h"

namespace corvalo {

// The timecode of a RIFF/RF64/BW64 WAV file: bext TimeReference, else the iXML timestamp, at the
// file's own sample rate; the rate and drop-frame flag from iXML (TIMECODE_RATE, TIMECODE_FLAG),
// 25 fps labels when iXML names none. Absent for other files, for a file without either chunk,
// and for a TimeReference of 0 that no iXML backs (what editing programs write by default). Only
// regular files are opened; chunk sizes are checked against the file's size.
std::optional<SourceTimecode> read_bwf_timecode(const QString& path);

// The same from the chunks' contents (tests, and the reader above).
std::optional<SourceTimecode> bwf_timecode(std::optional<std::uint64_t> time_reference,
                                           const QString& ixml, int sample_rate);

// The timecode in ffprobe's JSON output (asked for with format_tags=timecode and
// stream=codec_tag_string with stream_tags=timecode): a "tmcd" stream's tag first, then the
// container's (MXF writes it there), then the first video stream's; the rate from that stream
// when it has one, else the first video stream's `video_fps`. Absent when there is no readable
// label; never throws.
std::optional<SourceTimecode> timecode_from_ffprobe(const nlohmann::ordered_json& data,
                                                    double video_fps);

}  // namespace corvalo
