#include "engine/media_probe.h"

#include <QHash>
#include <QRegularExpression>
#include <QStringList>
#include <array>
#include <atomic>
#include <cmath>
#include <limits>
#include <optional>
#include <stdexcept>
#include <string>

#include "engine/timecode/embedded_timecode.h"
#include "engine/tools.h"
#include "shared/log.h"
#include "shared/media_files.h"
#include "shared/process.h"

namespace corvalo {
namespace {

using Json = nlohmann::ordered_json;

constexpr int kFfprobeTimeoutMs = 15000;
std::atomic<int> ffprobe_timeout_ms{kFfprobeTimeoutMs};
// FFmpeg only reads the input's header here; the limit guards against inputs that never end
// (a FIFO, a device), and what it printed until then is still read.
constexpr int kFfmpegTimeoutMs = 60000;

// ---- numbers -----------------------------------------------------------------------------

// A real number written as text (surrounding blanks allowed), independent of the locale.
double number_from_text(const QString& text) {
    bool ok = false;
    const double value = text.trimmed().toDouble(&ok);
    if (!ok) throw std::runtime_error("not a number: '" + text.toStdString() + "'");
    return value;
}

// ffprobe writes some numbers as JSON numbers and others (duration, sample_rate) as text.
double number_from_json(const Json& value) {
    if (value.is_number()) return value.get<double>();
    if (value.is_string())
        return number_from_text(QString::fromStdString(value.get<std::string>()));
    throw std::runtime_error("not a number: " + value.dump());
}

int int_from_json(const Json& value) {
    if (value.is_number_integer()) {
        const auto v = value.get<long long>();
        if (v >= std::numeric_limits<int>::min() && v <= std::numeric_limits<int>::max()) {
            return static_cast<int>(v);
        }
        throw std::runtime_error("integer out of range: " + value.dump());
    }
    if (value.is_string()) {
        bool ok = false;
        const int v = QString::fromStdString(value.get<std::string>()).trimmed().toInt(&ok);
        if (ok) return v;
    } else if (value.is_number()) {
        const double v = value.get<double>();
        if (std::isfinite(v) && std::abs(v) < 2147483647.0) return static_cast<int>(v);
    }
    throw std::runtime_error("not an integer: " + value.dump());
}

// The member key of object, or nullptr when it is absent or null.
const Json* member(const Json& object, const char* key) {
    if (!object.is_object()) return nullptr;
    const auto it = object.find(key);
    if (it == object.end() || it->is_null()) return nullptr;
    return &*it;
}

// ---- ffprobe -------------------------------------------------------------------------------

// "a/b" divides out when b > 0 (else the current rate stays); a plain number is read as such.
double frame_rate_from_text(const QString& text, double current) {
    if (!text.contains(u'/')) return number_from_text(text);
    const QStringList parts = text.split(u'/');
    if (parts.size() != 2) throw std::runtime_error("bad frame rate: '" + text.toStdString() + "'");
    const double numerator = number_from_text(parts[0]);
    const double denominator = number_from_text(parts[1]);
    return denominator > 0 ? numerator / denominator : current;
}

void read_video_stream(const Json& stream, MediaInfo& info) {
    info.set_has_video(true);
    if (const Json* w = member(stream, "width")) {
        if (const int v = int_from_json(*w); v != 0) info.set_width(v);
    }
    if (const Json* h = member(stream, "height")) {
        if (const int v = int_from_json(*h); v != 0) info.set_height(v);
    }
    QString rate = QStringLiteral("25/1");
    if (const Json* r = member(stream, "r_frame_rate")) {
        if (!r->is_string()) throw std::runtime_error("bad frame rate: " + r->dump());
        rate = QString::fromStdString(r->get<std::string>());
    }
    info.set_fps(frame_rate_from_text(rate, info.fps()));
}

// "picture_start": seconds from the file's start (its earliest stream) to its first picture
// frame, stored only when the picture starts after the sound. A sound extraction starts at the
// file's start, so a clip's offset places that instant and its first frame lies this much later.
void read_picture_start(const Json* format, const Json& stream, MediaInfo& info) {
    const Json* file_start = format ? member(*format, "start_time") : nullptr;
    const Json* picture_start = member(stream, "start_time");
    if (!file_start || !picture_start) return;
    try {
        const double lead = number_from_json(*picture_start) - number_from_json(*file_start);
        if (std::isfinite(lead) && lead > 0.0005 && lead < 60.0)
            info.json()["picture_start"] = lead;
    } catch (const std::exception&) {
        // An unreadable start time leaves the picture at the file's start, as before.
    }
}

void read_audio_stream(const Json& stream, MediaInfo& info) {
    info.set_has_audio(true);
    if (const Json* rate = member(stream, "sample_rate")) {
        if (const int v = int_from_json(*rate); v != 0) info.set_sample_rate(v);
    }
    if (const Json* channels = member(stream, "channels")) {
        if (const int v = int_from_json(*channels); v != 0) info.set_channels(v);
    }
}

// Runs ffprobe. True when its answer filled the record; false to go on with FFmpeg (a non-zero
// exit silently, every other failure after a warning).
bool probe_with_ffprobe(const QString& ffprobe, const QString& filepath, MediaInfo& info,
                        const std::atomic<bool>* cancel) {
    const QStringList arguments{
        QStringLiteral("-v"),
        QStringLiteral("error"),
        QStringLiteral("-show_entries"),
        QStringLiteral("format=duration,start_time:format_tags=timecode:stream=codec_type,"
                       "codec_tag_string,width,height,r_frame_rate,channels,sample_rate,start_time:"
                       "stream_tags=timecode"),
        QStringLiteral("-of"),
        QStringLiteral("json"),
        ffmpeg_file_arg(filepath)};
    const ProcessResult run = run_process(ffprobe, arguments, _ffprobe_timeout_ms(), cancel);
    if (run.cancelled) return false;
    if (!run.started || run.timed_out) {
        log::warning("ffprobe error %s: %s", filepath, run.error);
        return false;
    }
    if (run.exit_code != 0) return false;
    try {
        _read_ffprobe_json(run.std_out, info);
        return true;
    } catch (const std::exception& failure) {
        log::warning("ffprobe error %s: %s", filepath, failure.what());
        return false;
    }
}

Json ffprobe_json(const QByteArray& json_output) {
    Json data = Json::parse(decode_utf8_lossy(json_output).toStdString());
    if (!data.is_object()) throw std::runtime_error("ffprobe output is not a JSON object");
    return data;
}

// format.duration; an empty text counts as absent.
std::optional<double> format_duration(const Json& data) {
    const Json* format = member(data, "format");
    const Json* duration = format ? member(*format, "duration") : nullptr;
    if (!duration) return std::nullopt;
    if (duration->is_string() && duration->get_ref<const std::string&>().empty())
        return std::nullopt;
    return number_from_json(*duration);
}

// ---- FFmpeg fallback -----------------------------------------------------------------------

// FFmpeg's summary of the input (standard error), or empty when FFmpeg could not be started.
QString ffmpeg_banner(const QString& ffmpeg, const QString& filepath,
                      const std::atomic<bool>* cancel) {
    const QStringList arguments{QStringLiteral("-y"), QStringLiteral("-i"),
                                ffmpeg_file_arg(filepath), QStringLiteral("-hide_banner")};
    const ProcessResult run = run_process(ffmpeg, arguments, kFfmpegTimeoutMs, cancel);
    if (!run.started) {
        log::warning("FFmpeg error %s: %s", filepath, run.error);
        return QString();
    }
    if (run.timed_out) log::warning("FFmpeg error %s: %s", filepath, run.error);
    return decode_utf8_lossy(run.std_err);
}

QString ffmpeg_program(const QString& given) {
    if (!given.isEmpty()) return given;
    try {
        return find_ffmpeg();
    } catch (...) {
        // Any discovery failure: the bare name still works when FFmpeg turns up on the path.
        return QStringLiteral("ffmpeg");
    }
}

// The first match of pattern in text, or an invalid match.
QRegularExpressionMatch first_match(const QString& pattern, const QString& text) {
    // One compiled pattern per thread: the probe runs on several workers at once.
    thread_local QHash<QString, QRegularExpression> compiled;
    auto it = compiled.find(pattern);
    if (it == compiled.end()) it = compiled.insert(pattern, QRegularExpression(pattern));
    return it->match(text);
}

// ---- camera tag ----------------------------------------------------------------------------

struct CameraFilePattern {
    const char16_t* pattern;
    const char16_t* tag;
};

// Brand file-name patterns, tried in this order against the file name as given (the Sony row
// must come before the ARRI row: "A001C003_220101.mov" matches both).
constexpr std::array<CameraFilePattern, 10> CAMERA_FILE_PATTERNS{{
    {uR"(^(G[XH]|GOPR)\d)", u"GoPro"},
    {uR"(^MVI[_\-]?\d)", u"Canon"},
    {uR"(^[AC]\d{3,4}[CR]\d)", u"Sony"},
    {uR"(^BMPCC|^BMD)", u"Blackmagic"},
    {uR"(^DJI[_\-]?\d)", u"DJI"},
    {uR"(^[A-Z]\d{3}[_\-][CR]\d{3})", u"RED"},
    {uR"(^[A-Z]\d{3}C\d{3})", u"ARRI"},
    {uR"(^P\d{7})", u"Panasonic"},
    {uR"(^DSCF\d{4})", u"Fujifilm"},
    {uR"(^DSC_\d{4})", u"Nikon"},
}};

const std::vector<std::pair<QRegularExpression, QString>>& camera_file_patterns() {
    thread_local const std::vector<std::pair<QRegularExpression, QString>> compiled = [] {
        std::vector<std::pair<QRegularExpression, QString>> rows;
        for (const auto& row : CAMERA_FILE_PATTERNS) {
            rows.emplace_back(QRegularExpression(QString::fromUtf16(row.pattern),
                                                 QRegularExpression::CaseInsensitiveOption),
                              QString::fromUtf16(row.tag));
        }
        return rows;
    }();
    return compiled;
}

bool is_separator(QChar c) { return c == u'/' || c == u'\\'; }

// The last component of the directory part of a path; either separator counts, so a Windows
// path names its folder on every system. Empty for a bare name, a root or a drive ("C:\a.mov").
QString folder_name(const QString& file_path) {
    qsizetype end = file_path.size();
    while (end > 0 && !is_separator(file_path[end - 1])) --end;  // drop the file name
    while (end > 0 && is_separator(file_path[end - 1])) --end;   // and the separators before it
    qsizetype start = end;
    while (start > 0 && !is_separator(file_path[start - 1])) --start;
    const QString folder = file_path.mid(start, end - start);
    const bool is_drive = start == 0 && folder.size() == 2 && folder[1] == u':';
    return is_drive ? QString() : folder;
}

// "CAM_" and the marker's identifier when pattern matches text.
std::optional<QString> marker_tag(const QString& pattern, const QString& text) {
    const QRegularExpressionMatch m = first_match(pattern, text);
    if (!m.hasMatch()) return std::nullopt;
    return QStringLiteral("CAM_") + m.captured(1);
}

bool is_generic_folder(const QString& upper_folder) {
    static const QStringList generic{QString(), QStringLiteral("."), QStringLiteral("DESKTOP"),
                                     QStringLiteral("DOWNLOADS"), QStringLiteral("DOCUMENTS")};
    return generic.contains(upper_folder);
}

}  // namespace

// ---- public --------------------------------------------------------------------------------

void _read_ffprobe_json(const QByteArray& json_output, MediaInfo& info) {
    const Json data = ffprobe_json(json_output);
    if (const auto duration = format_duration(data)) info.set_duration(*duration);
    const Json* streams = member(data, "streams");
    if (!streams) return;
    if (!streams->is_array()) throw std::runtime_error("ffprobe streams is not an array");
    bool video_seen = false;
    bool audio_seen = false;
    for (const Json& stream : *streams) {
        const Json* type = member(stream, "codec_type");
        if (!type || !type->is_string()) continue;
        const std::string codec_type = type->get<std::string>();
        if (codec_type == "video" && !video_seen) {
            video_seen = true;
            read_video_stream(stream, info);
            read_picture_start(member(data, "format"), stream, info);
        } else if (codec_type == "audio" && !audio_seen) {
            audio_seen = true;
            read_audio_stream(stream, info);
        }
    }
    if (const auto tc = timecode_from_ffprobe(data, info.fps())) info.set_timecode(*tc);
}

void _parse_ffmpeg_banner(const QString& text, MediaInfo& info) {
    if (const auto duration = _banner_duration(text)) info.set_duration(*duration);
    // "." stops at line ends, so each match is one stream line.
    const QRegularExpressionMatch video =
        first_match(QStringLiteral(R"(Stream #\d+:\d+.*Video:.*)"), text);
    if (video.hasMatch()) {
        const QString line = video.captured(0);
        info.set_has_video(true);
        const auto size = first_match(QStringLiteral(R"((\d{3,5})x(\d{3,5}))"), line);
        if (size.hasMatch()) {
            info.set_width(size.captured(1).toInt());
            info.set_height(size.captured(2).toInt());
        }
        const auto fps = first_match(QStringLiteral(R"((\d+(?:\.\d+)?)\s*fps)"), line);
        if (fps.hasMatch()) info.set_fps(fps.captured(1).toDouble());
    }
    const QRegularExpressionMatch audio =
        first_match(QStringLiteral(R"(Stream #\d+:\d+.*Audio:.*)"), text);
    if (audio.hasMatch()) {
        const QString line = audio.captured(0);
        info.set_has_audio(true);
        // A whole number: "192000 Hz" is not "92000 Hz" (recorders write up to 192 kHz and more).
        const auto rate = first_match(QStringLiteral(R"((?<!\d)(\d{4,6})\s*Hz)"), line);
        if (rate.hasMatch()) info.set_sample_rate(rate.captured(1).toInt());
        if (line.contains(QStringLiteral("stereo"))) {
            info.set_channels(2);
        } else if (line.contains(QStringLiteral("mono"))) {
            info.set_channels(1);
        }
    }
}

std::optional<double> _ffprobe_duration(const QByteArray& json_output) {
    return format_duration(ffprobe_json(json_output));
}

std::optional<double> _banner_duration(const QString& text) {
    const QRegularExpressionMatch duration =
        first_match(QStringLiteral(R"(Duration:\s*(\d+):(\d+):(\d+)\.(\d+))"), text);
    if (!duration.hasMatch()) return std::nullopt;
    // The fraction's digits count as hundredths, however many FFmpeg printed.
    return duration.captured(1).toDouble() * 3600 + duration.captured(2).toDouble() * 60 +
           duration.captured(3).toDouble() + duration.captured(4).toDouble() / 100;
}

MediaInfo get_media_info(const QString& filepath, const QString& ffmpeg_path) {
    const QString ffmpeg = ffmpeg_program(ffmpeg_path);
    return get_media_info(filepath, ffmpeg, find_ffprobe());
}

MediaInfo get_media_info(const QString& filepath, const QString& ffmpeg,
                         const std::optional<QString>& ffprobe, const std::atomic<bool>* cancel) {
    return probe_media(filepath, ffmpeg, ffprobe, cancel).info;
}

ProbeOutcome probe_media(const QString& filepath, const QString& ffmpeg,
                         const std::optional<QString>& ffprobe, const std::atomic<bool>* cancel) {
    ProbeOutcome out;
    out.problem = media_file_problem(filepath);
    if (out.problem) return out;
    MediaInfo& info = out.info;
    if (!ffprobe || !probe_with_ffprobe(*ffprobe, filepath, info, cancel)) {
        if (cancel && cancel->load()) return out;
        const QString banner = ffmpeg_banner(ffmpeg, filepath, cancel);
        if (banner.isEmpty()) {
            info.set_duration(10.0);
        } else {
            _parse_ffmpeg_banner(banner, info);
            if (!banner.contains(QStringLiteral("Stream #")) && !(cancel && cancel->load())) {
                out.problem =
                    QStringLiteral("Не медиафайл или файл повреждён: формат не распознан");
                return out;
            }
        }
    }
    // A broadcast WAV's own chunks are the exact source: samples since midnight.
    if (info.has_audio() && !info.has_video()) {
        if (const auto tc = read_bwf_timecode(filepath)) info.set_timecode(*tc);
    }
    return out;
}

QString _detect_camera_tag(const QString& file_path, const QString& file_name) {
    const QString name = file_name.toUpper();
    const QString folder = file_path.isEmpty() ? QString() : folder_name(file_path).toUpper();
    const QString camera = QStringLiteral(R"(CAM(?:ERA)?[_\- ]?([A-Z0-9]+))");
    const QString angle = QStringLiteral(R"(ANGLE[_\- ]?([A-Z0-9]+))");
    for (const QString& pattern : {camera, angle}) {
        if (auto tag = marker_tag(pattern, name)) return *tag;
        if (auto tag = marker_tag(pattern, folder)) return *tag;
    }
    if (!folder.isEmpty()) {
        const QString any_marker =
            QStringLiteral(R"((?:CAM|CAMERA|ANGLE|РАКУРС)[_\- ]?([A-Z0-9]+))");
        if (auto tag = marker_tag(any_marker, folder)) return *tag;
    }
    for (const auto& [pattern, tag] : camera_file_patterns()) {
        if (pattern.match(file_name).hasMatch()) return tag;
    }
    if (!is_generic_folder(folder)) return folder;
    return QStringLiteral("CAM_A");
}

int _ffprobe_timeout_ms() { return ffprobe_timeout_ms.load(); }

void _set_ffprobe_timeout_ms(int milliseconds) { ffprobe_timeout_ms.store(milliseconds); }

}  // namespace corvalo
