/*
 * Turns a packed export layout into xmeml text by appending indented lines to a list and joining
 * them once at the end. The items are first indexed by clip group; then the sequence header, the
 * picture tracks, the recorder tracks and the camera tracks are written in that order, each item
 * with its timing, its file element and the links to its group. The index and the context only
 * point into the layout, which must stay alive and unchanged until the text is joined. The line
 * writer escapes nothing, so names, paths and labels go through _xml_escape before they reach it.
 * The file is written last, from the finished text.
 */
#include "interchange/fcp7_document.h"

#include <QDir>
#include <QFileInfo>
#include <QHash>
#include <QStringList>

#include "interchange/frame_rates.h"
#include "interchange/pathurl.h"
#include "interchange/timeline_file.h"

namespace corvalo {
namespace {

// Flags go out as these words because the layout's ntsc value is already such a string and lands
// in the same kind of element unconverted.
const QString kTrue = QStringLiteral("TRUE");
const QString kFalse = QStringLiteral("FALSE");

// The document's lines, indented two spaces per level.
class Lines {
  public:
    // Two spaces per level: level 6 starts its text after 12 spaces. The text goes in as it is, so
    // the caller escapes it.
    void line(int level, const QString& text) { lines_ << QString(level * 2, u' ') + text; }
    // The attribute text must bring its own leading space, as id_attribute does, or it would run
    // into the tag name.
    void open(int level, const QString& tag, const QString& attributes = QString()) {
        line(level, u'<' + tag + attributes + u'>');
    }
    // Nothing checks that elements pair up: each open needs a close with the same tag and level,
    // in reverse order.
    void close(int level, const QString& tag) { line(level, "</" + tag + u'>'); }
    void leaf(int level, const QString& tag, const QString& text) {
        line(level, u'<' + tag + u'>' + text + "</" + tag + u'>');
    }
    // Plain int values such as the timebase or -1 also come here, widened to 64 bits.
    void leaf(int level, const QString& tag, std::int64_t value) {
        leaf(level, tag, QString::number(value));
    }
    // The timebase is a whole number and the flag carries the fraction: 30 with TRUE stands for
    // 29.97 frames per second, 30 with FALSE for exactly 30.
    void rate(int level, int timebase, const QString& ntsc) {
        open(level, QStringLiteral("rate"));
        leaf(level + 1, QStringLiteral("timebase"), timebase);
        leaf(level + 1, QStringLiteral("ntsc"), ntsc);
        close(level, QStringLiteral("rate"));
    }
    // A block already formatted elsewhere (its own lines carry their indentation).
    void block(const QString& text) { lines_ << text; }
    // No line break follows the last line. That lets a file element's joined text be added as a
    // block without leaving an empty line behind it.
    QString joined() const { return lines_.join(u'\n'); }

  private:
    QStringList lines_;
};

// The id is placed between the quotes unescaped, so it must hold no quote or markup character. The
// sequence name meets this by being percent-encoded first.
QString id_attribute(const QString& id) { return " id=\"" + id + u'"'; }

// A file's own timecode as editors read it from its file element: the label of its first frame
// at the timecode's rate, that frame counted from midnight, and drop-frame or not.
void write_file_timecode(Lines& out, const SourceTimecode& tc) {
    const auto parsed = parse_timecode(tc.timecode);
    // The frame count depends on the rate as well as the label, so either a label that does not
    // parse or a count that cannot be made leaves this empty.
    const auto frame = parsed ? frames_since_midnight(parsed->first, tc.rate) : std::nullopt;
    // The element is dropped as a whole rather than written with some of its fields; the file
    // element is complete without it.
    if (!frame) return;
    out.open(7, QStringLiteral("timecode"));
    out.rate(8, tc.rate.nominal, tc.rate.ntsc ? kTrue : kFalse);
    // The label is formatted anew from the parsed value instead of copied, so its form follows the
    // same drop-frame flag as the displayformat below.
    out.leaf(8, QStringLiteral("string"),
             QString::fromStdString(format_timecode(parsed->first, tc.rate.drop_frame)));
    out.leaf(8, QStringLiteral("frame"), *frame);
    out.leaf(8, QStringLiteral("displayformat"),
             tc.rate.drop_frame ? QStringLiteral("DF") : QStringLiteral("NDF"));
    out.close(7, QStringLiteral("timecode"));
}

// How a picture was synced: a marker on its first frame, which editors list with the clip.
void write_sync_marker(Lines& out, const ClipPlacement& item) {
    // The label alone decides: a note without a label writes no marker.
    if (item.sync_label.isEmpty()) return;
    out.open(6, QStringLiteral("marker"));
    out.leaf(7, QStringLiteral("name"), _xml_escape(item.sync_label));
    out.leaf(7, QStringLiteral("comment"), _xml_escape(item.sync_note));
    // The position counts in the source, like the item's own in point, and not along the timeline.
    // An item trimmed to begin at source frame 40 has its marker at 40.
    out.leaf(7, QStringLiteral("in"), item.in_frame);
    // An out of -1 makes it a marker at a single point, without a length.
    out.leaf(7, QStringLiteral("out"), -1);
    out.close(6, QStringLiteral("marker"));
}

// The items of each clip, by its number: picture first, then recorder sound, then camera sound.
using Groups = QHash<int, std::vector<const ClipPlacement*>>;

// The stored pointers lead into the layout's own track vectors. Adding, removing or moving items
// while the index is in use would leave them dangling.
Groups group_items(const ExportLayout& layout) {
    Groups groups;
    for (const auto* tracks :
         {&layout.video_tracks, &layout.recorder_tracks, &layout.camera_tracks}) {
        for (const Track& track : *tracks) {
            for (const ClipPlacement& item : track) {
                // Group 0, the default, means the item belongs to no clip. Collecting such items
                // would link unrelated ones to each other.
                if (item.group > 0) groups[item.group].push_back(&item);
            }
        }
    }
    return groups;
}

// Links to every item of the clip's group (the item itself included, as editors write them).
// Recorder sound is link group 1, camera sound group 2. An item alone links to nothing.
void write_links(Lines& out, const ClipPlacement& item, const Groups& groups) {
    const auto it = groups.find(item.group);
    // Covers both an item outside any group, which is never in the index, and an item whose group
    // has no second member.
    if (it == groups.end() || it->size() < 2) return;
    for (const ClipPlacement* member : *it) {
        // The kind is read from the start of the id, and whatever is neither picture nor camera
        // counts as recorder sound. A change to these prefixes where the ids are made has to be
        // repeated here.
        const bool picture = member->clip_id.startsWith(QLatin1String("video-"));
        const bool camera = member->clip_id.startsWith(QLatin1String("camera-"));
        out.open(6, QStringLiteral("link"));
        out.leaf(7, QStringLiteral("linkclipid"), member->clip_id);
        out.leaf(7, QStringLiteral("mediatype"),
                 picture ? QStringLiteral("video") : QStringLiteral("audio"));
        // Track and clip numbers are set only after packing and are 0 before it, so the layout
        // must be packed before the document is formatted.
        out.leaf(7, QStringLiteral("trackindex"), member->track_num);
        out.leaf(7, QStringLiteral("clipindex"), member->clip_index);
        if (!picture) out.leaf(7, QStringLiteral("groupindex"), camera ? 2 : 1);
        out.close(6, QStringLiteral("link"));
    }
}

// The kind comes from the track list an item stands in, passed down by write_video and
// write_audio, not from the item's own fields.
enum class ItemKind { Picture, Recorder, CameraSound };

// Holds references only, so the layout and the index must outlive it.
struct DocumentContext {
    const ExportLayout& layout;
    const Groups& groups;
};

void write_clip_item(Lines& out, const DocumentContext& context, const ClipPlacement& item,
                     ItemKind kind) {
    const ExportLayout& layout = context.layout;
    out.open(5, QStringLiteral("clipitem"), id_attribute(item.clip_id));
    out.leaf(6, QStringLiteral("name"), _xml_escape(item.name));
    // Muting applies to camera sound alone; a muted flag on a picture or a recorder item has no
    // effect here.
    const bool enabled = kind != ItemKind::CameraSound || !item.muted;
    out.leaf(6, QStringLiteral("enabled"), enabled ? kTrue : kFalse);
    out.leaf(6, QStringLiteral("duration"), item.duration_frames);
    out.rate(6, layout.timebase, layout.ntsc);
    // Start and end are places on the timeline, in and out places in the source, all in sequence
    // frames. A 100-frame clip put at frame 250 and played from its beginning has start 250, end
    // 350, in 0 and out 100.
    out.leaf(6, QStringLiteral("start"), item.start_frame);
    out.leaf(6, QStringLiteral("end"), item.end_frame);
    out.leaf(6, QStringLiteral("in"), item.in_frame);
    out.leaf(6, QStringLiteral("out"), item.out_frame);
    const bool is_audio = kind != ItemKind::Picture;
    // A camera sound item still declares a picture, because its file is the camera's own.
    const bool has_video = kind != ItemKind::Recorder;
    const bool has_audio = kind == ItemKind::Picture ? item.has_audio : true;
    // Every item declares its file in full: importers that read each item on its own (OpenShot)
    // skip an item whose file is only a reference to an earlier declaration.
    // The camera's sound is in the picture's file: the same declaration, at the file's own rate.
    const bool file_is_audio = kind == ItemKind::Recorder;
    // The null set is what makes the element come out in full: each call then starts with no file
    // declared. Name and URL are passed raw, as format_file_element escapes them.
    out.block(format_file_element(
        item.file_id, item.name, get_pathurl(item.file_path), file_is_audio, item.fps,
        item.file_duration_frames, item.width, item.height, has_video, has_audio, item.channels,
        item.sample_rate, layout.timebase, layout.ntsc, nullptr, item.timecode));
    // Tells which channel of the file this sound item plays: an item for channel 2 of a recording
    // gets track index 2. A picture item needs no such choice.
    if (is_audio) {
        out.open(6, QStringLiteral("sourcetrack"));
        out.leaf(7, QStringLiteral("mediatype"), QStringLiteral("audio"));
        out.leaf(7, QStringLiteral("trackindex"), item.source_track);
        out.close(6, QStringLiteral("sourcetrack"));
    }
    write_links(out, item, context.groups);
    // A label on a sound item would be ignored, so one clip does not list the same marker several
    // times.
    if (kind == ItemKind::Picture) write_sync_marker(out, item);
    out.close(5, QStringLiteral("clipitem"));
}

// A track's items, then its state: enabled and unlocked.
void write_track(Lines& out, const DocumentContext& context, const Track& track, ItemKind kind) {
    // A track without items still comes out, holding just its two state flags, so the numbers of
    // the tracks after it stay right.
    out.open(4, QStringLiteral("track"));
    for (const ClipPlacement& item : track) write_clip_item(out, context, item, kind);
    out.leaf(5, QStringLiteral("enabled"), kTrue);
    out.leaf(5, QStringLiteral("locked"), kFalse);
    out.close(4, QStringLiteral("track"));
}

void write_video(Lines& out, const DocumentContext& context) {
    const ExportLayout& layout = context.layout;
    out.open(3, QStringLiteral("video"));
    out.open(4, QStringLiteral("format"));
    out.open(5, QStringLiteral("samplecharacteristics"));
    out.leaf(6, QStringLiteral("width"), layout.width);
    out.leaf(6, QStringLiteral("height"), layout.height);
    out.leaf(6, QStringLiteral("pixelaspectratio"), QStringLiteral("square"));
    // This rate stands on a single line, so it goes through line() instead of the rate() helper,
    // which spreads it over four.
    out.line(6, QStringLiteral("<rate><timebase>%1</timebase><ntsc>%2</ntsc></rate>")
                    .arg(layout.timebase)
                    .arg(layout.ntsc));
    out.close(5, QStringLiteral("samplecharacteristics"));
    out.close(4, QStringLiteral("format"));
    for (const Track& track : layout.video_tracks)
        write_track(out, context, track, ItemKind::Picture);
    out.close(3, QStringLiteral("video"));
}

// The sequence's sound format is fixed at two outputs, 16 bits and 48000 Hz, whatever the
// recordings have; their own rates stand in their file elements.
void write_audio(Lines& out, const DocumentContext& context) {
    const ExportLayout& layout = context.layout;
    out.open(3, QStringLiteral("audio"));
    out.leaf(4, QStringLiteral("numOutputChannels"), 2);
    out.open(4, QStringLiteral("format"));
    out.open(5, QStringLiteral("samplecharacteristics"));
    out.leaf(6, QStringLiteral("depth"), 16);
    out.leaf(6, QStringLiteral("samplerate"), 48000);
    out.close(5, QStringLiteral("samplecharacteristics"));
    out.close(4, QStringLiteral("format"));
    // Recorder tracks go before camera tracks. Links name a track by its number, so this order
    // must agree with the numbers the items carry.
    for (const Track& track : layout.recorder_tracks)
        write_track(out, context, track, ItemKind::Recorder);
    for (const Track& track : layout.camera_tracks)
        write_track(out, context, track, ItemKind::CameraSound);
    out.close(3, QStringLiteral("audio"));
}

}  // namespace

// Call it once per value: text that is already escaped has its ampersands escaped again. The loop
// goes by UTF-16 units, and both halves of a character outside the basic plane pass through
// unchanged.
QString _xml_escape(const QString& text) {
    QString escaped;
    escaped.reserve(text.size());
    for (const QChar c : text) {
        if (c == u'&') {
            escaped += QStringLiteral("&amp;");
        } else if (c == u'<') {
            escaped += QStringLiteral("&lt;");
        } else if (c == u'>') {
            escaped += QStringLiteral("&gt;");
        } else if (c == u'\r') {
            // A raw carriage return is read back as a line feed (XML's line-end rule).
            escaped += QStringLiteral("&#13;");
        } else if (c.unicode() < 0x20 && c != u'\t' && c != u'\n') {
            // Control characters cannot stand in an XML 1.0 document at all, not even escaped;
            // a file name holding one would make the whole document unreadable.
            escaped += QChar(QChar::ReplacementCharacter);
        } else {
            escaped += c;
        }
    }
    return escaped;
}

// Works on the UTF-8 bytes, so "Day 1" becomes "Day%201" and a Cyrillic letter becomes two
// escapes. The result is plain ASCII without quotes, which the Latin-1 conversion keeps exactly
// and an attribute can hold.
QString _sequence_id(const QString& sequence_name) {
    return QString::fromLatin1(sequence_name.toUtf8().toPercentEncoding(QByteArrayLiteral("/")));
}

QString format_file_element(const QString& file_id, const QString& name, const QString& pathurl,
                            bool is_audio, double fps, std::int64_t duration_frames, int width,
                            int height, bool has_video, bool has_audio, int channels,
                            int sample_rate, int seq_timebase, const QString& seq_ntsc,
                            QSet<QString>* declared_files,
                            const std::optional<SourceTimecode>& timecode) {
    // Stands in when the caller gives no set. It lives for this call only, so the file always
    // counts as new then.
    QSet<QString> fresh;
    QSet<QString>& declared = declared_files ? *declared_files : fresh;
    Lines out;
    if (declared.contains(file_id)) {
        out.line(6, "<file" + id_attribute(file_id) + "/>");
        return out.joined();
    }
    declared.insert(file_id);
    out.open(6, QStringLiteral("file"), id_attribute(file_id));
    out.leaf(7, QStringLiteral("name"), _xml_escape(name));
    out.leaf(7, QStringLiteral("pathurl"), _xml_escape(pathurl));
    // A sound file has no frame rate of its own, so its length is given at the sequence's rate; a
    // picture file uses the rate derived from its fps.
    if (is_audio) {
        out.rate(7, seq_timebase, seq_ntsc);
    } else {
        const auto [timebase, ntsc] = get_timebase_and_ntsc(fps);
        out.rate(7, timebase, ntsc);
    }
    // Must count frames of the rate written just above: 10 seconds of a 50 fps picture are 500
    // here, even in a 25 fps sequence.
    out.leaf(7, QStringLiteral("duration"), duration_frames);
    if (timecode) write_file_timecode(out, *timecode);
    out.open(7, QStringLiteral("media"));
    // The is_audio flag outranks both others: it suppresses the picture part even with has_video
    // set, and below it forces the sound part even without has_audio.
    if (!is_audio && has_video) {
        out.open(8, QStringLiteral("video"));
        out.open(9, QStringLiteral("samplecharacteristics"));
        out.leaf(10, QStringLiteral("width"), width);
        out.leaf(10, QStringLiteral("height"), height);
        out.leaf(10, QStringLiteral("pixelaspectratio"), QStringLiteral("square"));
        out.leaf(10, QStringLiteral("anamorphic"), kFalse);
        out.leaf(10, QStringLiteral("fielddominance"), QStringLiteral("none"));
        out.close(9, QStringLiteral("samplecharacteristics"));
        out.close(8, QStringLiteral("video"));
    }
    if (is_audio || has_audio) {
        out.open(8, QStringLiteral("audio"));
        out.open(9, QStringLiteral("samplecharacteristics"));
        out.leaf(10, QStringLiteral("depth"), 16);
        out.leaf(10, QStringLiteral("samplerate"), sample_rate);
        out.close(9, QStringLiteral("samplecharacteristics"));
        // Stands beside the sample characteristics, not inside them, hence one level less than the
        // rate above.
        out.leaf(9, QStringLiteral("channelcount"), channels);
        out.close(8, QStringLiteral("audio"));
    }
    out.close(7, QStringLiteral("media"));
    out.close(6, QStringLiteral("file"));
    return out.joined();
}

QString _format_fcp7_document(const ExportLayout& layout, const QString& sequence_name) {
    // The index must be complete before the first item is written, since a picture links forward
    // to sound items that come later in the text.
    const Groups groups = group_items(layout);
    const DocumentContext context{layout, groups};
    Lines out;
    out.line(0, QStringLiteral(R"(<?xml version="1.0" encoding="UTF-8"?>)"));
    out.line(0, QStringLiteral("<!DOCTYPE xmeml>"));
    out.line(0, QStringLiteral(R"(<xmeml version="5">)"));
    // The name appears twice in different forms: percent-encoded as the id and escaped as the
    // readable name below.
    out.open(1, QStringLiteral("sequence"), id_attribute(_sequence_id(sequence_name)));
    out.leaf(2, QStringLiteral("name"), _xml_escape(sequence_name));
    out.leaf(2, QStringLiteral("duration"), layout.duration_frames);
    out.rate(2, layout.timebase, layout.ntsc);
    // The sequence's own timecode starts at zero and counts without dropped frames, independent of
    // the timecodes of its files.
    out.open(2, QStringLiteral("timecode"));
    out.rate(3, layout.timebase, layout.ntsc);
    out.leaf(3, QStringLiteral("string"), QStringLiteral("00:00:00:00"));
    out.leaf(3, QStringLiteral("frame"), 0);
    out.leaf(3, QStringLiteral("displayformat"), QStringLiteral("NDF"));
    out.close(2, QStringLiteral("timecode"));
    out.open(2, QStringLiteral("media"));
    write_video(out, context);
    write_audio(out, context);
    out.close(2, QStringLiteral("media"));
    out.close(1, QStringLiteral("sequence"));
    out.close(0, QStringLiteral("xmeml"));
    return out.joined();
}

QString write_fcp7_document(const ExportLayout& layout, const QString& sequence_name,
                            const QString& output_xml_path) {
    // The whole text is built before the disk is touched, so an exception while formatting leaves
    // an existing output file as it was.
    const QString text = _format_fcp7_document(layout, sequence_name);
    write_timeline_file(output_xml_path, text);
    return text;
}

}  // namespace corvalo
