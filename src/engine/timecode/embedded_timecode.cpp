/*
 * Finds the start timecode a media file carries, by two separate routes that both end in a
 * SourceTimecode or in absent. For a WAV file, the chunk list is walked for the sample rate, the
 * bext time reference and the iXML text, and bwf_timecode turns these into a label and a start in
 * seconds. For other media, the probe's JSON is searched for a timecode tag, which is parsed and
 * checked against a frame rate. Missing or malformed input gives absent rather than an error.
 */
#include "engine/timecode/embedded_timecode.h"

#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QStringList>
#include <array>
#include <cmath>
#include <cstring>

#include "shared/file_names.h"

namespace corvalo {
namespace {

using Json = nlohmann::ordered_json;

// Little-endian whatever the host's byte order: 80 BB 00 00 gives 48000. The caller must have
// checked that four bytes exist from at on.
std::uint32_t u32_at(const QByteArray& bytes, qsizetype at) {
    std::uint32_t v = 0;
    for (int k = 3; k >= 0; --k) v = (v << 8) | static_cast<std::uint8_t>(bytes[at + k]);
    return v;
}

std::uint64_t u64_at(const QByteArray& bytes, qsizetype at) {
    return u32_at(bytes, at) | (static_cast<std::uint64_t>(u32_at(bytes, at + 4)) << 32);
}

// The text of an iXML element (first occurrence), trimmed; empty when absent.
QString ixml_value(const QString& ixml, const char* element) {
    // The element name goes into the pattern unescaped, so it must hold no regex characters. An
    // opening tag with attributes does not match, and an element with nested tags is passed over.
    const QRegularExpression pattern(
        QStringLiteral("<%1>\\s*([^<]*?)\\s*</%1>").arg(QString::fromLatin1(element)));
    const QRegularExpressionMatch m = pattern.match(ixml);
    return m.hasMatch() ? m.captured(1) : QString();
}

// "24000/1001", "25", "29.97": frames per second, or absent.
std::optional<double> rate_from_text(const QString& text) {
    bool ok = false;
    if (text.contains(u'/')) {
        const QStringList parts = text.split(u'/');
        if (parts.size() != 2) return std::nullopt;
        const double n = parts[0].trimmed().toDouble(&ok);
        if (!ok) return std::nullopt;
        const double d = parts[1].trimmed().toDouble(&ok);
        // Written as !(d > 0) so that a NaN denominator is refused along with zero and negative
        // ones; "0/0" therefore gives absent.
        if (!ok || !(d > 0)) return std::nullopt;
        return n / d;
    }
    const double v = text.trimmed().toDouble(&ok);
    return ok ? std::optional<double>(v) : std::nullopt;
}

std::optional<std::uint64_t> u64_from_text(const QString& text) {
    bool ok = false;
    const qulonglong v = text.trimmed().toULongLong(&ok);
    return ok ? std::optional<std::uint64_t>(v) : std::nullopt;
}

// The frame that holds a sample: floor(samples × fps / sample_rate), in whole numbers.
std::int64_t frame_of_sample(std::uint64_t samples, int sample_rate, const TimecodeRate& rate) {
    // Whole numbers keep a sample at a frame's edge from rounding into the neighbouring frame, and
    // 128 bits leave room for the product. With NTSC at nominal 30, sample 48000 of a 48 kHz file
    // gives 48000 × 30000 / (48000 × 1001) = 29.97, so frame 29.
    const auto s = static_cast<__int128>(samples);
    const __int128 numerator = s * rate.nominal * (rate.ntsc ? 1000 : 1);
    const __int128 denominator = static_cast<__int128>(sample_rate) * (rate.ntsc ? 1001 : 1);
    return static_cast<std::int64_t>(numerator / denominator);
}

// A missing key, a JSON null and a parent that is no object all give nullptr, so lookups need no
// checks of their own. The pointer refers into the given object and lives no longer than it.
const Json* member(const Json& object, const char* key) {
    if (!object.is_object()) return nullptr;
    const auto it = object.find(key);
    return it == object.end() || it->is_null() ? nullptr : &*it;
}

std::optional<std::string> text_member(const Json& object, const char* key) {
    const Json* v = member(object, key);
    return v && v->is_string() ? std::optional<std::string>(v->get<std::string>()) : std::nullopt;
}

std::optional<std::string> timecode_tag(const Json& object) {
    const Json* tags = member(object, "tags");
    return tags ? text_member(*tags, "timecode") : std::nullopt;
}

std::optional<double> stream_rate(const Json& stream) {
    const std::optional<std::string> r = text_member(stream, "r_frame_rate");
    if (!r) return std::nullopt;
    const std::optional<double> fps = rate_from_text(QString::fromStdString(*r));
    // Rates below 1, such as the 0 from "0/1", count as unknown so that the caller's next fallback
    // applies.
    return fps && *fps >= 1.0 ? fps : std::nullopt;
}

}  // namespace

std::optional<SourceTimecode> bwf_timecode(std::optional<std::uint64_t> time_reference,
                                           const QString& ixml, int sample_rate) {
    if (sample_rate <= 0) return std::nullopt;
    const std::optional<double> ixml_rate = rate_from_text(ixml_value(ixml, "TIMECODE_RATE"));
    const QString flag = ixml_value(ixml, "TIMECODE_FLAG").toUpper();
    std::uint64_t samples = 0;
    // A zero reference may mean midnight or a field never filled in; it is taken as midnight only
    // when the iXML also names a timecode rate.
    if (time_reference && (*time_reference > 0 || ixml_rate)) {
        samples = *time_reference;
    } else {
        // A recorder that writes no bext may still stamp the iXML.
        const auto hi = u64_from_text(ixml_value(ixml, "TIMESTAMP_SAMPLES_SINCE_MIDNIGHT_HI"));
        const auto lo = u64_from_text(ixml_value(ixml, "TIMESTAMP_SAMPLES_SINCE_MIDNIGHT_LO"));
        if (!hi || !lo) return std::nullopt;
        samples = (*hi << 32) | (*lo & 0xFFFFFFFFu);
        const auto stamp_rate = u64_from_text(ixml_value(ixml, "TIMESTAMP_SAMPLE_RATE"));
        // The stamp may count at another rate than the file's: 96000 samples at 48000 become 88200
        // at 44100, still 2 s.
        if (stamp_rate && *stamp_rate > 0 && *stamp_rate != static_cast<std::uint64_t>(sample_rate))
            samples = samples * static_cast<std::uint64_t>(sample_rate) / *stamp_rate;
    }
    std::optional<TimecodeRate> rate =
        timecode_rate_of(ixml_rate.value_or(25.0), flag == QStringLiteral("DF"));
    if (!rate) rate = TimecodeRate{};
    // A stamp past midnight (a recorder that kept counting) is the same time the next day.
    samples %= 86400ull * static_cast<std::uint64_t>(sample_rate);
    SourceTimecode tc;
    tc.rate = *rate;
    tc.timecode = format_timecode(
        label_of_frames(frame_of_sample(samples, sample_rate, *rate), *rate), rate->drop_frame);
    // Taken from the samples, not the label, so the part of a frame survives: 72024000 samples at
    // 48 kHz are 1500.5 s, while the label at 25 fps is 00:25:00:12.
    tc.start_seconds = static_cast<double>(samples) / sample_rate;
    tc.source = "bext";
    return tc;
}

std::optional<SourceTimecode> read_bwf_timecode(const QString& path) {
    if (!is_regular_file(path)) return std::nullopt;
    QFile file;
    if (!open_file(file, path, QIODevice::ReadOnly)) return std::nullopt;
    const qint64 file_size = file.size();
    const QByteArray head = file.read(12);
    if (head.size() < 12 || head.mid(8, 4) != "WAVE") return std::nullopt;
    const QByteArray magic = head.left(4);
    if (magic != "RIFF" && magic != "RF64" && magic != "BW64") return std::nullopt;

    constexpr qint64 kMaxChunkRead = 1 << 20;  // bext and iXML are a few kB
    std::optional<std::uint64_t> time_reference;
    std::optional<std::uint64_t> data_size64;
    QString ixml;
    int sample_rate = 0;
    qint64 at = 12;
    // The bound on chunks ends the walk in a file made of countless tiny ones. Leaving the loop
    // early is no failure: whatever was found so far is still used.
    for (int chunk = 0; chunk < 256 && at + 8 <= file_size; ++chunk) {
        if (!file.seek(at)) break;
        const QByteArray header = file.read(8);
        if (header.size() < 8) break;
        const QByteArray id = header.left(4);
        std::uint64_t size = u32_at(header, 4);
        // In the 64-bit forms the 32-bit size is all ones and the real one stands in ds64, which
        // must have come before data. Without it the chunks behind the sound cannot be reached.
        if (id == "data" && size == 0xFFFFFFFFu && data_size64) size = *data_size64;
        const qint64 body = at + 8;
        if (id == "ds64" || id == "fmt " || id == "bext" || id == "iXML") {
            // The size is compared with the limit first, so the cast and the sum after it cannot
            // overflow.
            if (size > static_cast<std::uint64_t>(kMaxChunkRead) ||
                body + static_cast<qint64>(size) > file_size)
                break;
            const QByteArray bytes = file.read(static_cast<qint64>(size));
            if (id == "ds64" && bytes.size() >= 16) data_size64 = u64_at(bytes, 8);
            if (id == "fmt " && bytes.size() >= 8) sample_rate = static_cast<int>(u32_at(bytes, 4));
            // The time reference follows 256 + 32 + 32 + 10 + 8 = 338 bytes of text fields and
            // takes 8 more, hence the minimum of 346.
            if (id == "bext" && bytes.size() >= 346) time_reference = u64_at(bytes, 338);
            if (id == "iXML") ixml = QString::fromUtf8(bytes);
        }
        // Chunks are padded to an even length that the size leaves out: a body of 5 bytes puts the
        // next header 6 bytes on.
        at = body + static_cast<qint64>(size + (size & 1));
        if (at < body) break;  // sizes that wrap around
    }
    if (!time_reference && ixml.isEmpty()) return std::nullopt;
    return bwf_timecode(time_reference, ixml, sample_rate);
}

std::optional<SourceTimecode> timecode_from_ffprobe(const Json& data, double video_fps) {
    try {
        const Json* streams = member(data, "streams");
        const Json* format = member(data, "format");
        std::optional<std::string> label;
        std::optional<double> fps;
        std::string source;
        const Json* first_video = nullptr;
        if (streams && streams->is_array()) {
            for (const Json& stream : *streams) {
                const auto type = text_member(stream, "codec_type");
                if (type == "video" && !first_video) first_video = &stream;
                // A tmcd stream without a timecode tag leaves label empty, so a later one can
                // still supply it. This source goes before the container's tag, and that before
                // the first video stream's.
                if (!label && text_member(stream, "codec_tag_string") == "tmcd") {
                    label = timecode_tag(stream);
                    fps = stream_rate(stream);
                    source = "tmcd";
                }
            }
        }
        if (!label && format) {
            label = timecode_tag(*format);
            source = "container";
        }
        if (!label && first_video) {
            label = timecode_tag(*first_video);
            source = "stream";
        }
        if (!label) return std::nullopt;
        const auto parsed = parse_timecode(*label);
        if (!parsed) return std::nullopt;
        // The rate comes from the tmcd stream, else the first video stream, else the caller's
        // video_fps.
        if (!fps && first_video) fps = stream_rate(*first_video);
        const std::optional<TimecodeRate> rate =
            timecode_rate_of(fps.value_or(video_fps), parsed->second);
        if (!rate || !frames_since_midnight(parsed->first, *rate)) return std::nullopt;
        return source_timecode_of_label(parsed->first, *rate, source);
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

}  // namespace corvalo
