#pragma once
// The FCP7 XML ("xmeml" version 5) document: the export layout that the exporter builds (clip
// placement records packed into tracks) and the writer that turns it into the document's exact
// text and stores it. Pure functions of their arguments apart from the file write; any thread,
// no shared state. The window calls them on the UI thread through generate_fcp7_xml.
#include <QSet>
#include <QString>
#include <cstdint>
#include <optional>
#include <stdexcept>
#include <vector>

#include "engine/timecode/timecode.h"

namespace corvalo {

// One clip item of the timeline: a picture, a stretch of recorder sound (one channel of it, or
// all), or the camera's own sound. Every frame value of an item counts sequence frames (the
// item's rate is the sequence's), so out - in = end - start; only file_duration_frames counts
// the file's own rate (a picture's native frames).
struct ClipPlacement {
    // "video-clip-N", "audio-rec-clip-N" (or "audio-rec-clip-N-K" for channel K of several),
    // "camera-audio-clip-T-I" (track T among the camera tracks, item I)
    QString clip_id;
    std::optional<QString>
        linked_audio_id;  // picture: its recorder item, when synced with a recording
    std::optional<QString> linked_video_id;  // recorder: its picture item
    QString file_path;
    QString file_id;  // "file-N", one per distinct path
    QString name;     // base name of the file
    std::int64_t start_frame = 0;
    std::int64_t end_frame = 0;
    std::int64_t in_frame = 0;
    std::int64_t out_frame = 0;
    std::int64_t duration_frames = 0;
    double fps = 25.0;  // nominal rate: the clip's own, or the sequence's for recorder sound
    int width = 1920;
    int height = 1080;
    bool has_video = false;
    bool has_audio = false;
    int channels = 2;
    int sample_rate = 48000;
    bool muted = false;
    bool synced = false;
    int track_num = 0;  // 1-based number of the holding track, set after packing
    std::int64_t file_duration_frames = 0;  // the file's length at its own rate
    int source_track = 1;  // sound items: the file's channel (1-based) played, 1 for all
    int group = 0;         // items of one clip share its 1-based number and link to each other
    int clip_index = 0;    // 1-based position in its track, set after packing
    // The file's own timecode, written into its file element.
    std::optional<SourceTimecode> timecode;
    // Pictures: how the clip was synced, written as a marker at its first frame (empty: none).
    QString sync_label;
    QString sync_note;
};

using Track = std::vector<ClipPlacement>;

// Everything the document is written from.
struct ExportLayout {
    double fps = 25.0;        // nominal sequence rate
    double exact_fps = 25.0;  // get_exact_fps(fps)
    int timebase = 25;
    QString ntsc = QStringLiteral("FALSE");
    int width = 1920;
    int height = 1080;
    std::int64_t duration_frames = 0;
    std::vector<Track> video_tracks;     // picture items
    std::vector<Track> recorder_tracks;  // recorder sound, linked to its picture
    std::vector<Track> camera_tracks;    // camera sound, after the recorder tracks
};

// Writing the document failed (folder not creatable, file not writable). The message is the
// Russian text the window shows after "Не удалось экспортировать XML:".
class XmlExportError : public std::runtime_error {
  public:
    using std::runtime_error::runtime_error;
};

// The document text of a layout: lines joined by "\n", no line break after the last. Pure.
QString _format_fcp7_document(const ExportLayout& layout, const QString& sequence_name);

// Builds the text, creates the output folder (with parents) when missing and writes the file as
// UTF-8 text without BOM (CR LF line ends on Windows), replacing an existing one. The file is
// written beside the target and moved into place, so a failure never leaves a partial file.
// Returns the text (single "\n" line ends). Throws XmlExportError. Blocks on the file write.
QString write_fcp7_document(const ExportLayout& layout, const QString& sequence_name,
                            const QString& output_xml_path);

// The `file` element of one clip item, its lines indented for their place inside a clip item
// and joined by "\n". When file_id is already in declared_files the element is the one-line
// reference `<file id="..."/>`; otherwise it is written in full and the id is added. With no set
// given, a fresh empty one is used. A file with a timecode gets a `timecode` element after its
// duration (its rate, label, frame since midnight and DF/NDF). Pure.
QString format_file_element(const QString& file_id, const QString& name, const QString& pathurl,
                            bool is_audio, double fps, std::int64_t duration_frames,
                            int width = 1920, int height = 1080, bool has_video = false,
                            bool has_audio = false, int channels = 2, int sample_rate = 48000,
                            int seq_timebase = 25,
                            const QString& seq_ntsc = QStringLiteral("FALSE"),
                            QSet<QString>* declared_files = nullptr,
                            const std::optional<SourceTimecode>& timecode = std::nullopt);

// Element-text escaping: "&", "<", ">", and a carriage return as "&#13;" (quotes and non-ASCII
// letters stay as they are); other control characters, which XML 1.0 cannot hold, become U+FFFD.
QString _xml_escape(const QString& text);

// The sequence's id attribute: UTF-8 percent-encoding, "A-Za-z0-9_.-~/" kept.
QString _sequence_id(const QString& sequence_name);

}  // namespace corvalo
