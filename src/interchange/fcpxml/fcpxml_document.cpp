/*
 * Turns an edit plan into FCPXML 1.10 text. Formats and assets are collected first and given ids;
 * the event then holds the plan's clips in order, followed by a project that places the clips with
 * a recording on a timeline. Clips find their ids by lookup, so the resources must come from the
 * same plan. Times are exact fractions on a frame or sample grid, and a file's own time begins at
 * its timecode, so asset, clip and inner offsets have to share that origin. generate_fcpxml also
 * picks the channel option for the plan and stores the text in a file.
 */
#include "interchange/fcpxml/fcpxml_document.h"

#include <QHash>
#include <QStringList>
#include <QXmlStreamWriter>
#include <algorithm>
#include <cmath>
#include <map>
#include <tuple>

#include "interchange/fcpxml/rational_time.h"
#include "interchange/pathurl.h"
#include "interchange/timeline/recording_channels.h"
#include "interchange/timeline_file.h"
#include "interchange/xml_exporter.h"

namespace corvalo {
namespace {

// The same role goes on the clips, on the recorder's channels and on the switch that turns the
// camera's sound off. That switch works by role name, so the places must agree.
const QString kRole = QStringLiteral("dialogue");
const QString kUnsyncedKeyword = QStringLiteral("Corvalo: not synced");

// Rounds to the nearest sample and treats negative times as 0: 1.00001 s at 48000 Hz is 48000.48,
// so 48000 samples.
std::int64_t sample_count(double seconds, int rate) {
    return static_cast<std::int64_t>(std::llround(std::max(0.0, seconds) * rate));
}

// Where a file's own time begins: the time of day of its timecode, on its frame grid (a
// picture) or its sample grid (sound); 0 s for a file without one.
RationalTime picture_start(const PlannedClip& clip) {
    if (!clip.timecode) return {};
    const RationalTime fd = frame_duration(clip.fps);
    // Seconds divided by the length of a frame, rounded to a whole frame. With a frame of
    // 1001/30000 s, 3600 s comes to 107892.1 and so to frame 107892. Without the rounding the
    // start could fall between two frames.
    const auto frames = static_cast<std::int64_t>(std::llround(
        clip.timecode->start_seconds * static_cast<double>(fd.den) / static_cast<double>(fd.num)));
    // A negative time of day is held at 0.
    return frames_time(std::max<std::int64_t>(frames, 0), fd);
}

// Used for the asset's start and again as the origin in write_recorder. Both must give the same
// value, or the clip would point at the wrong place in the file.
RationalTime sound_start(const PlannedRecording& rec) {
    if (!rec.timecode) return {};
    return samples_time(sample_count(rec.timecode->start_seconds, rec.sample_rate),
                        rec.sample_rate);
}

// A file without timecode counts as non-drop, the same as one whose rate drops no frames.
QString tc_format(const std::optional<SourceTimecode>& tc) {
    return tc && tc->rate.drop_frame ? QStringLiteral("DF") : QStringLiteral("NDF");
}

// The length of the whole file in its own frames, not in those of the sequence.
RationalTime picture_length(const PlannedClip& clip) {
    return frames_time(clip.duration_frames, frame_duration(clip.fps));
}

// FCP's name for the common frame sizes, so it picks its own format; others go by their
// attributes alone.
QString format_name(int width, int height, double fps) {
    QString size;
    if (width == 1920 && height == 1080) size = QStringLiteral("1080p");
    if (width == 1280 && height == 720) size = QStringLiteral("720p");
    if (width == 3840 && height == 2160) size = QStringLiteral("3840x2160p");
    // An unlisted size returns an empty name, and the name attribute is then left out of the
    // format.
    if (size.isEmpty()) return {};
    const double rounded = std::round(fps * 100.0) / 100.0;
    const QString rate = rounded == std::round(rounded)
                             ? QString::number(static_cast<int>(rounded))
                             : QString::number(static_cast<int>(std::floor(fps * 100.0)));
    return "FFVideoFormat" + size + rate;
}

// The formats and assets of a plan, each named once, in the order the document meets them.
class Resources {
  public:
    // Formats and assets share one counter. For a plan whose first clip has the sequence's format
    // and a recording, the sequence format is r1, the picture r2 and the sound r3. Being the first
    // call, the sequence format is r1 in any plan.
    explicit Resources(const EditPlan& plan) {
        sequence_format_ = format(plan.width, plan.height, plan.fps);
        for (const PlannedClip& clip : plan.clips) {
            // Must come before picture_asset, which looks this format up and would throw if it
            // were not there yet.
            format(clip.width, clip.height, clip.fps);
            picture_asset(clip);
            if (clip.recording) sound_asset(*clip.recording);
        }
    }

    const QString& sequence_format() const { return sequence_format_; }
    // The lookup throws std::out_of_range for a size and rate that no clip of the plan had, so
    // pass only clips of the plan this object was built from.
    QString format_of(const PlannedClip& clip) const {
        return formats_.at(key(clip.width, clip.height, clip.fps));
    }
    // An unknown path gives an empty id here instead of an exception, which would end up as an
    // empty reference in the document.
    QString asset_of(const QString& path) const { return asset_ids_.value(path); }

    void write(QXmlStreamWriter& xml) const {
        xml.writeStartElement(QStringLiteral("resources"));
        // All formats go out before the assets that refer to them, so ids need not rise through
        // the text: if a second clip brings a new format r4, the order is r1, r4, r2, r3.
        for (const Format& f : format_list_) {
            // An empty element still takes the attributes written right after it and closes
            // itself, so it has no writeEndElement of its own.
            xml.writeEmptyElement(QStringLiteral("format"));
            xml.writeAttribute(QStringLiteral("id"), f.id);
            if (!f.name.isEmpty()) xml.writeAttribute(QStringLiteral("name"), f.name);
            xml.writeAttribute(QStringLiteral("frameDuration"), f.frame.text());
            xml.writeAttribute(QStringLiteral("width"), QString::number(f.width));
            xml.writeAttribute(QStringLiteral("height"), QString::number(f.height));
        }
        for (const Asset& a : asset_list_) {
            xml.writeStartElement(QStringLiteral("asset"));
            xml.writeAttribute(QStringLiteral("id"), a.id);
            xml.writeAttribute(QStringLiteral("name"), a.name);
            xml.writeAttribute(QStringLiteral("start"), a.start.text());
            xml.writeAttribute(QStringLiteral("duration"), a.duration.text());
            // The format id doubles as the sign of a picture: a recording has none and gets no
            // video attributes.
            if (!a.format.isEmpty()) {
                xml.writeAttribute(QStringLiteral("hasVideo"), QStringLiteral("1"));
                xml.writeAttribute(QStringLiteral("format"), a.format);
                xml.writeAttribute(QStringLiteral("videoSources"), QStringLiteral("1"));
            }
            if (a.has_audio) {
                xml.writeAttribute(QStringLiteral("hasAudio"), QStringLiteral("1"));
                xml.writeAttribute(QStringLiteral("audioSources"), QStringLiteral("1"));
                xml.writeAttribute(QStringLiteral("audioChannels"), QString::number(a.channels));
                xml.writeAttribute(QStringLiteral("audioRate"), QString::number(a.rate));
            }
            xml.writeEmptyElement(QStringLiteral("media-rep"));
            xml.writeAttribute(QStringLiteral("kind"), QStringLiteral("original-media"));
            xml.writeAttribute(QStringLiteral("src"), _fcpxml_url(a.path));
            // Closes the asset; the media-rep before it was an empty element.
            xml.writeEndElement();
        }
        xml.writeEndElement();
    }

  private:
    using Key = std::tuple<int, int, std::int64_t, std::int64_t>;
    struct Format {
        QString id;
        QString name;
        RationalTime frame;
        int width = 0;
        int height = 0;
    };
    struct Asset {
        QString id;
        QString path;
        QString name;
        QString format;  // empty: no picture
        RationalTime start;
        RationalTime duration;
        bool has_audio = false;
        int channels = 2;
        int rate = 48000;
    };

    // Keyed by the exact frame duration instead of the fps number, so two fps values that lead to
    // the same fraction share one format.
    static Key key(int width, int height, double fps) {
        const RationalTime fd = frame_duration(fps);
        return {width, height, fd.num, fd.den};
    }

    // Returns the existing id for a known size and rate, else registers a new one. The map serves
    // the lookup and the list keeps the order of first use, which the map's sorting would lose;
    // both need the new entry.
    QString format(int width, int height, double fps) {
        const Key k = key(width, height, fps);
        if (const auto it = formats_.find(k); it != formats_.end()) return it->second;
        const QString id = next_id();
        formats_.emplace(k, id);
        format_list_.push_back(
            {id, format_name(width, height, fps), frame_duration(fps), width, height});
        return id;
    }

    void picture_asset(const PlannedClip& clip) {
        // The first clip with a path defines its asset. A later clip of the same file adds nothing
        // and refers to that one.
        if (asset_ids_.contains(clip.path)) return;
        Asset a;
        a.path = clip.path;
        a.name = clip.name;
        a.format = format_of(clip);
        a.start = picture_start(clip);
        a.duration = picture_length(clip);
        a.has_audio = clip.has_audio;
        a.channels = clip.channels;
        a.rate = clip.sample_rate;
        add(std::move(a));
    }

    void sound_asset(const PlannedRecording& rec) {
        // Several clips can lie over one long recording; they all refer to the single asset made
        // for the first of them.
        if (asset_ids_.contains(rec.path)) return;
        Asset a;
        a.path = rec.path;
        a.name = rec.name;
        a.rate = rec.sample_rate;
        a.start = sound_start(rec);
        // Covers the whole file, not the stretch one clip uses, because other clips may refer to
        // other parts of it. The rate has to be set before this line.
        a.duration = samples_time(sample_count(rec.file_duration, a.rate), a.rate);
        a.has_audio = true;
        a.channels = rec.channels;
        add(std::move(a));
    }

    QString next_id() { return QStringLiteral("r%1").arg(++counter_); }
    void add(Asset a) {
        // The id is set and indexed before the asset is moved into the list, as the moved-from
        // object may no longer hold its path.
        a.id = next_id();
        asset_ids_.insert(a.path, a.id);
        asset_list_.push_back(std::move(a));
    }

    int counter_ = 0;
    QString sequence_format_;
    std::map<Key, QString> formats_;
    std::vector<Format> format_list_;
    QHash<QString, QString> asset_ids_;
    std::vector<Asset> asset_list_;
};

// A constant speed from the recording's first sample: retimed time A + t plays media time
// A + t x speed, A the asset's start.
void write_time_map(QXmlStreamWriter& xml, const PlannedRecording& rec, RationalTime origin) {
    // Both ends of the map are counted in samples of the recording. For 100 s at 48000 Hz and a
    // speed of 1.0001, 4800000 retimed samples play 4800480 samples of media.
    const std::int64_t retimed = sample_count(rec.file_duration, rec.sample_rate);
    const auto media =
        static_cast<std::int64_t>(std::llround(static_cast<double>(retimed) * rec.speed));
    xml.writeStartElement(QStringLiteral("timeMap"));
    // The pitch follows the speed, as it does in plain resampling.
    xml.writeAttribute(QStringLiteral("preservesPitch"), QStringLiteral("0"));
    // Two points are enough for a constant speed, since the values between them are linear. Both
    // are moved by the origin because media time starts at the file's timecode, not at 0.
    for (const auto& [time, value] :
         {std::pair(origin, origin), std::pair(origin + samples_time(retimed, rec.sample_rate),
                                               origin + samples_time(media, rec.sample_rate))}) {
        xml.writeEmptyElement(QStringLiteral("timept"));
        xml.writeAttribute(QStringLiteral("time"), time.text());
        xml.writeAttribute(QStringLiteral("value"), value.text());
        xml.writeAttribute(QStringLiteral("interp"), QStringLiteral("linear"));
    }
    xml.writeEndElement();
}

// The plan counts channels from 0 and the document from 1, so channels 0 and 1 give "1, 2".
QString channel_list(const std::vector<int>& channels) {
    QStringList numbers;
    for (const int c : channels) numbers << QString::number(c + 1);
    return numbers.join(QStringLiteral(", "));
}

// The channels the timeline plays, each item of recorder_items as one component; the others
// (timecode, silent channels) switched off.
void write_channel_sources(QXmlStreamWriter& xml, const PlannedRecording& rec) {
    // An empty list carries no choice of channels, so nothing is switched off and no sources are
    // written.
    if (rec.channels_used.empty()) return;
    std::vector<int> unused;
    // With four channels of which 0 and 1 are used, this collects 2 and 3, which are written below
    // as "3" and "4", each disabled.
    for (int c = 0; c < rec.channels; ++c) {
        if (std::find(rec.channels_used.begin(), rec.channels_used.end(), c) ==
            rec.channels_used.end())
            unused.push_back(c);
    }
    // When the timeline plays all channels there is nothing to turn off, and the clip goes without
    // channel sources.
    if (unused.empty()) return;
    for (const auto& item : recorder_items(rec)) {
        xml.writeEmptyElement(QStringLiteral("audio-channel-source"));
        xml.writeAttribute(QStringLiteral("srcCh"), channel_list(item));
        xml.writeAttribute(QStringLiteral("role"), kRole);
    }
    for (const int c : unused) {
        xml.writeEmptyElement(QStringLiteral("audio-channel-source"));
        xml.writeAttribute(QStringLiteral("srcCh"), channel_list({c}));
        xml.writeAttribute(QStringLiteral("role"), kRole);
        xml.writeAttribute(QStringLiteral("enabled"), QStringLiteral("0"));
    }
}

// The recorder's stretch connected under the picture: at its place in clip time (picture time
// `at` is the picture's first frame), to the sample, never past the picture's end.
void write_recorder(QXmlStreamWriter& xml, const PlannedClip& clip, RationalTime at,
                    RationalTime picture_duration, const Resources& resources) {
    // The recording must be present: both callers of write_sync_clip check it before they call.
    const PlannedRecording& rec = *clip.recording;
    const int rate = rec.sample_rate;
    const RationalTime origin = sound_start(rec);
    // The distance between the two starts, rounded to a sample: a recording that starts at 12.5 s
    // under a clip that starts at 10 s lies 120000 samples in at 48000 Hz. A recording start
    // before the clip's counts as no distance.
    const RationalTime offset = at + samples_time(sample_count(rec.start - clip.start, rate), rate);
    // With a time map the start counts retimed time: media time = origin + (start - origin) x
    // speed.
    const RationalTime start =
        origin + samples_time(sample_count(rec.source_in / rec.speed, rate), rate);
    // What is left of the picture after the recorder's start. Reducing the fraction keeps the
    // numbers small for the multiplication that follows.
    const RationalTime room = (at + picture_duration - offset).reduced();
    // The product of numerator and rate can exceed 64 bits, hence the wider type. The division
    // drops the remainder, so the sound never runs past the picture: a room of 1001/30000 s at
    // 48000 Hz is 1601.6 and gives 1601 samples.
    const auto room_samples =
        static_cast<std::int64_t>(static_cast<__int128>(room.num) * rate / room.den);
    // A start behind the picture's end makes the room negative, which becomes a length of 0
    // instead of a negative duration.
    const std::int64_t length =
        std::min(sample_count(rec.length, rate), std::max<std::int64_t>(room_samples, 0));
    xml.writeStartElement(QStringLiteral("asset-clip"));
    xml.writeAttribute(QStringLiteral("ref"), resources.asset_of(rec.path));
    // A negative lane connects the clip below the picture that encloses it.
    xml.writeAttribute(QStringLiteral("lane"), QStringLiteral("-1"));
    xml.writeAttribute(QStringLiteral("offset"), offset.text());
    xml.writeAttribute(QStringLiteral("name"), rec.name);
    xml.writeAttribute(QStringLiteral("start"), start.text());
    xml.writeAttribute(QStringLiteral("duration"), samples_time(length, rate).text());
    xml.writeAttribute(QStringLiteral("tcFormat"), tc_format(rec.timecode));
    xml.writeAttribute(QStringLiteral("audioRole"), kRole);
    // The time map must precede the channel sources, because the format fixes the order of an
    // element's children.
    if (rec.drift_corrected) write_time_map(xml, rec, origin);
    write_channel_sources(xml, rec);
    xml.writeEndElement();
}

// Where a clip stands in its container: on a lane of the project, or alone in the event.
struct Placement {
    // Absent for a clip in the event. The offset is then not written, and write_sync_clip adds the
    // note and keyword that the timeline copy goes without.
    std::optional<int> lane;
    RationalTime offset;
    RationalTime duration;
};

// The picture with the recorder connected below it; the camera's sound is kept, switched off.
void write_sync_clip(QXmlStreamWriter& xml, const PlannedClip& clip, const Placement& where,
                     const Resources& resources) {
    const QString format = resources.format_of(clip);
    // One value serves four purposes: the start of the sync clip, the offset and start of the
    // picture inside it, and the zero point from which the recorder is placed. If they differed,
    // picture and sound would move within the clip.
    const RationalTime start = picture_start(clip);
    xml.writeStartElement(QStringLiteral("sync-clip"));
    if (where.lane) {
        xml.writeAttribute(QStringLiteral("lane"), QString::number(*where.lane));
        xml.writeAttribute(QStringLiteral("offset"), where.offset.text());
    }
    xml.writeAttribute(QStringLiteral("name"), clip.name);
    xml.writeAttribute(QStringLiteral("start"), start.text());
    xml.writeAttribute(QStringLiteral("duration"), where.duration.text());
    xml.writeAttribute(QStringLiteral("format"), format);
    xml.writeAttribute(QStringLiteral("tcFormat"), tc_format(clip.timecode));
    // Only the event's copy describes how the clip was synced; the copy on the timeline has no
    // note.
    const QString note = where.lane ? QString() : sync_description(clip);
    if (!note.isEmpty()) xml.writeTextElement(QStringLiteral("note"), note);
    xml.writeStartElement(QStringLiteral("spine"));
    xml.writeStartElement(QStringLiteral("asset-clip"));
    xml.writeAttribute(QStringLiteral("ref"), resources.asset_of(clip.path));
    // Inside the sync clip time runs from its own start, so an offset equal to that start puts the
    // picture at its very beginning.
    xml.writeAttribute(QStringLiteral("offset"), start.text());
    xml.writeAttribute(QStringLiteral("name"), clip.name);
    xml.writeAttribute(QStringLiteral("start"), start.text());
    xml.writeAttribute(QStringLiteral("duration"), where.duration.text());
    xml.writeAttribute(QStringLiteral("format"), format);
    xml.writeAttribute(QStringLiteral("tcFormat"), tc_format(clip.timecode));
    xml.writeAttribute(QStringLiteral("audioRole"), kRole);
    // Written while the picture's element is still open: being its child is what connects the
    // sound to the picture.
    write_recorder(xml, clip, start, where.duration, resources);
    xml.writeEndElement();  // asset-clip
    xml.writeEndElement();  // spine
    const QString keyword = sync_method_label(clip.sync_method);
    // The keyword spans the whole clip. A sync method without a label gets none, as an empty
    // keyword would say nothing.
    if (!where.lane && !keyword.isEmpty()) {
        xml.writeEmptyElement(QStringLiteral("keyword"));
        xml.writeAttribute(QStringLiteral("start"), start.text());
        xml.writeAttribute(QStringLiteral("duration"), where.duration.text());
        xml.writeAttribute(QStringLiteral("value"), keyword);
    }
    if (clip.has_audio) {
        // The storyline source means the sound inside the spine, here the camera's. The recorder
        // has the same role but is a connected clip, so it goes on playing. The format wants this
        // element after the keyword.
        xml.writeStartElement(QStringLiteral("sync-source"));
        xml.writeAttribute(QStringLiteral("sourceID"), QStringLiteral("storyline"));
        xml.writeEmptyElement(QStringLiteral("audio-role-source"));
        xml.writeAttribute(QStringLiteral("role"), kRole);
        xml.writeAttribute(QStringLiteral("active"), QStringLiteral("0"));
        xml.writeEndElement();
    }
    xml.writeEndElement();  // sync-clip
}

// A clip the run did not synchronise (or synchronised without a recording): the camera file
// alone, unsynced ones marked so the editor finds them in one keyword collection.
void write_plain_clip(QXmlStreamWriter& xml, const PlannedClip& clip, const Resources& resources) {
    // There is no offset or lane here, because the clip stands in the event and not on a timeline.
    // Its full native length is used.
    const RationalTime start = picture_start(clip);
    const RationalTime duration = picture_length(clip);
    xml.writeStartElement(QStringLiteral("asset-clip"));
    xml.writeAttribute(QStringLiteral("ref"), resources.asset_of(clip.path));
    xml.writeAttribute(QStringLiteral("name"), clip.name);
    xml.writeAttribute(QStringLiteral("start"), start.text());
    xml.writeAttribute(QStringLiteral("duration"), duration.text());
    xml.writeAttribute(QStringLiteral("format"), resources.format_of(clip));
    xml.writeAttribute(QStringLiteral("tcFormat"), tc_format(clip.timecode));
    if (clip.has_audio) xml.writeAttribute(QStringLiteral("audioRole"), kRole);
    // A clip that was synced but has no recording skips this block and so stays out of the keyword
    // collection.
    if (!clip.synced) {
        xml.writeTextElement(QStringLiteral("note"), clip.message);
        xml.writeEmptyElement(QStringLiteral("keyword"));
        xml.writeAttribute(QStringLiteral("start"), start.text());
        xml.writeAttribute(QStringLiteral("duration"), duration.text());
        xml.writeAttribute(QStringLiteral("value"), kUnsyncedKeyword);
    }
    xml.writeEndElement();
}

// The sequence: one gap as long as the timeline, every synchronized clip connected above it at
// its frame, on the lane of its video track.
void write_project(QXmlStreamWriter& xml, const EditPlan& plan, const QString& name,
                   const Resources& resources) {
    const RationalTime fd = frame_duration(plan.fps);
    // At least one frame long, so that a plan without placed clips still yields a gap and a
    // sequence of valid length.
    const RationalTime total = frames_time(std::max<std::int64_t>(plan.duration_frames, 1), fd);
    xml.writeStartElement(QStringLiteral("project"));
    xml.writeAttribute(QStringLiteral("name"), name);
    xml.writeStartElement(QStringLiteral("sequence"));
    xml.writeAttribute(QStringLiteral("format"), resources.sequence_format());
    xml.writeAttribute(QStringLiteral("duration"), total.text());
    xml.writeAttribute(QStringLiteral("tcStart"), QStringLiteral("0s"));
    xml.writeAttribute(QStringLiteral("tcFormat"), QStringLiteral("NDF"));
    xml.writeAttribute(QStringLiteral("audioLayout"), QStringLiteral("stereo"));
    xml.writeAttribute(QStringLiteral("audioRate"), QStringLiteral("48k"));
    xml.writeStartElement(QStringLiteral("spine"));
    // Connected clips need something in the main storyline to hang on. The gap starts at 0, so a
    // clip's offset from it is the same as its place on the timeline.
    xml.writeStartElement(QStringLiteral("gap"));
    xml.writeAttribute(QStringLiteral("name"), QStringLiteral("Gap"));
    xml.writeAttribute(QStringLiteral("offset"), QStringLiteral("0s"));
    xml.writeAttribute(QStringLiteral("start"), QStringLiteral("0s"));
    xml.writeAttribute(QStringLiteral("duration"), total.text());
    // Points into the plan's clips, so sorting leaves the plan in its own order. Clips without a
    // recording are not placed; they appear in the event alone.
    std::vector<const PlannedClip*> placed;
    for (const PlannedClip& clip : plan.clips) {
        if (clip.recording) placed.push_back(&clip);
    }
    // Stable, so clips that start on the same frame keep the order of the plan and the text is the
    // same on each run.
    std::stable_sort(placed.begin(), placed.end(),
                     [](const auto* a, const auto* b) { return a->start_frame < b->start_frame; });
    for (const PlannedClip* clip : placed) {
        // Place and length count sequence frames here, unlike the event's copy with its native
        // length. Frames 250 to 350 at 25 fps give an offset of 10 s and a duration of 4 s.
        write_sync_clip(xml, *clip,
                        {clip->video_track, frames_time(clip->start_frame, fd),
                         frames_time(clip->end_frame - clip->start_frame, fd)},
                        resources);
    }
    xml.writeEndElement();  // gap
    xml.writeEndElement();  // spine
    xml.writeEndElement();  // sequence
    xml.writeEndElement();  // project
}

// The event: every clip of the run in its order, then the project.
void write_event(QXmlStreamWriter& xml, const EditPlan& plan, const QString& name,
                 const Resources& resources) {
    xml.writeStartElement(QStringLiteral("event"));
    xml.writeAttribute(QStringLiteral("name"), name);
    for (const PlannedClip& clip : plan.clips) {
        if (clip.recording) {
            // Without a lane this is the event's copy: full length, with the note and the keyword.
            write_sync_clip(xml, clip, {std::nullopt, {}, picture_length(clip)}, resources);
        } else {
            write_plain_clip(xml, clip, resources);
        }
    }
    write_project(xml, plan, name, resources);
    xml.writeEndElement();
}

}  // namespace

QString _fcpxml_url(const QString& path) {
    QString url = get_pathurl(path);
    const QString localhost = QStringLiteral("file://localhost");
    // Takes out just the host name and keeps the path's leading slash, so the result has three
    // slashes after the scheme. A URL without that host passes unchanged.
    if (url.startsWith(localhost)) url = "file://" + url.mid(localhost.size());
    return url;
}

QString _format_fcpxml(const EditPlan& plan, const QString& sequence_name) {
    // Built before any output, so all ids exist when the first clip refers to one.
    const Resources resources(plan);
    QByteArray bytes;  // written as UTF-8, which the declaration then names
    // The writer escapes attribute values and element text itself, so names go in raw; escaping
    // them beforehand would show the entities in the editor.
    QXmlStreamWriter xml(&bytes);
    xml.setAutoFormatting(true);
    xml.setAutoFormattingIndent(2);
    xml.writeStartDocument();
    xml.writeDTD(QStringLiteral("<!DOCTYPE fcpxml>"));
    xml.writeStartElement(QStringLiteral("fcpxml"));
    xml.writeAttribute(QStringLiteral("version"), QStringLiteral("1.10"));
    resources.write(xml);
    write_event(xml, plan, sequence_name, resources);
    xml.writeEndElement();
    xml.writeEndDocument();
    // Decodes the bytes back to text and cuts the white space at both ends, including a line break
    // the writer may leave after the root element.
    return QString::fromUtf8(bytes).trimmed();
}

// Plans with the default options and writes no file, so its channel choice can differ from what
// generate_fcpxml stores for the same results.
QString _format_fcpxml(const std::vector<SyncResultEntry>& sync_results,
                       const QString& sequence_name) {
    return _format_fcpxml(build_edit_plan(sync_results), sequence_name);
}

QString generate_fcpxml(const QString& sequence_name,
                        const std::vector<SyncResultEntry>& sync_results,
                        const QString& output_path, const QString& ffmpeg_path) {
    EditPlanOptions options;
    // Has to be set before the plan is built, since build_edit_plan receives it with the options.
    options.channels_used = live_channels_of_stretch(ffmpeg_path);
    const QString text = _format_fcpxml(build_edit_plan(sync_results, options), sequence_name);
    // Comes after the text is complete, so a failure while planning or formatting does not touch
    // the output file. An exception from the write passes on to the caller, and no text is
    // returned then.
    write_timeline_file(output_path, text);
    return text;
}

}  // namespace corvalo
