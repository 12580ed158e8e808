#include "interchange/fcpxml/fcpxml_document.h"

#include <QFileInfo>
#include <QHash>
#include <QXmlStreamWriter>
#include <algorithm>
#include <cmath>
#include <map>
#include <tuple>

#include "interchange/fcpxml/rational_time.h"
#include "interchange/pathurl.h"
#include "interchange/timeline_file.h"
#include "interchange/xml_exporter.h"

namespace corvalo {
namespace {

const QString kRole = QStringLiteral("dialogue");
const QString kUnsyncedKeyword = QStringLiteral("Corvalo: not synced");
constexpr double kUnknownRecordingLength = 3600.0;  // as the FCP7 timeline assumes

double info_number(const std::optional<MediaInfo>& info, const char* key, double fallback) {
    if (!info) return fallback;
    const auto it = info->json().find(key);
    return it != info->json().end() && it->is_number() ? it->get<double>() : fallback;
}

std::int64_t sample_count(double seconds, int rate) {
    return static_cast<std::int64_t>(std::llround(std::max(0.0, seconds) * rate));
}

// The recorder's part of one clip, in clip time and recording time, to the sample.
struct RecorderPart {
    QString path;
    RationalTime at;      // from the clip's first frame
    RationalTime in;      // in the recording
    RationalTime length;  // the stretch both cover
    int channels = 2;
    int rate = 48000;
    // Recorder seconds per clip second: 1 + the drift rate when the drift over the stretch
    // exceeds half a sequence frame (as the FCP7 timeline corrects it), else exactly 1.
    double speed = 1.0;
    RationalTime file_length;  // the whole recording
};

struct Shot {
    const SyncResultEntry* entry = nullptr;
    const ClipPlacement* picture = nullptr;
    int lane = 1;  // the FCP7 timeline's video track
    std::optional<RecorderPart> recorder;
};

std::optional<RecorderPart> recorder_part(const SyncResultEntry& entry, double sequence_fps) {
    if (!entry.synced || !entry.audio_path || entry.audio_path->isEmpty()) return std::nullopt;
    const int rate = static_cast<int>(info_number(entry.audio_info, "sample_rate", 48000));
    const double recording = info_number(entry.audio_info, "duration", kUnknownRecordingLength);
    const double d = entry.video_info.duration();
    const double o = entry.offset;
    const double drift_over_clip = std::abs(entry.drift_rate * d);
    const double speed = drift_over_clip > 0.5 * frame_duration(sequence_fps).seconds()
                             ? std::clamp(1.0 + entry.drift_rate, 0.5, 2.0)
                             : 1.0;
    const double covered = std::min(d - std::max(0.0, -o), (recording - std::max(0.0, o)) / speed);
    const std::int64_t length = sample_count(covered, rate);
    if (length <= 0) return std::nullopt;
    RecorderPart part;
    part.path = *entry.audio_path;
    part.at = samples_time(sample_count(-o, rate), rate);
    // With a time map the start counts retimed seconds: media time = start x speed.
    part.in = samples_time(sample_count(std::max(0.0, o) / speed, rate), rate);
    part.length = samples_time(length, rate);
    part.channels = static_cast<int>(info_number(entry.audio_info, "channels", 2));
    part.rate = rate;
    part.speed = speed;
    part.file_length = samples_time(sample_count(recording, rate), rate);
    return part;
}

// The entry a picture record stands for: its clip id ends in the entry's 1-based position.
const SyncResultEntry* entry_of(const ClipPlacement& picture,
                                const std::vector<SyncResultEntry>& entries) {
    const qsizetype dash = picture.clip_id.lastIndexOf(u'-');
    bool ok = false;
    const int n = picture.clip_id.mid(dash + 1).toInt(&ok);
    return ok && n >= 1 && n <= static_cast<int>(entries.size()) ? &entries[n - 1] : nullptr;
}

std::vector<Shot> shots_of(const ExportLayout& layout,
                           const std::vector<SyncResultEntry>& entries) {
    const double fps = layout.fps;
    std::vector<Shot> shots;
    for (std::size_t t = 0; t < layout.video_tracks.size(); ++t) {
        for (const ClipPlacement& picture : layout.video_tracks[t]) {
            const SyncResultEntry* entry = entry_of(picture, entries);
            if (!entry) continue;
            shots.push_back({entry, &picture, static_cast<int>(t) + 1, recorder_part(*entry, fps)});
        }
    }
    // The event lists clips in the order of the run, as the window does.
    std::sort(shots.begin(), shots.end(),
              [](const Shot& a, const Shot& b) { return a.entry < b.entry; });
    return shots;
}

// FCP's name for the common frame sizes, so it picks its own format; others go by their
// attributes alone.
QString format_name(int width, int height, double fps) {
    QString size;
    if (width == 1920 && height == 1080) size = QStringLiteral("1080p");
    if (width == 1280 && height == 720) size = QStringLiteral("720p");
    if (width == 3840 && height == 2160) size = QStringLiteral("3840x2160p");
    if (size.isEmpty()) return {};
    const double rounded = std::round(fps * 100.0) / 100.0;
    const QString rate = rounded == std::round(rounded)
                             ? QString::number(static_cast<int>(rounded))
                             : QString::number(static_cast<int>(std::floor(fps * 100.0)));
    return "FFVideoFormat" + size + rate;
}

class Resources {
  public:
    QString format(int width, int height, double fps) {
        const RationalTime fd = frame_duration(fps);
        const auto key = std::tuple(width, height, fd.num, fd.den);
        auto it = formats_.find(key);
        if (it != formats_.end()) return it->second;
        const QString id = next_id();
        formats_.emplace(key, id);
        Format f{id, format_name(width, height, fps), fd, width, height};
        format_list_.push_back(f);
        return id;
    }

    QString video_asset(const ClipPlacement& picture) {
        if (const auto it = asset_ids_.constFind(picture.file_path); it != asset_ids_.cend())
            return *it;
        Asset a;
        a.path = picture.file_path;
        a.name = picture.name;
        a.format = format(picture.width, picture.height, picture.fps);
        a.duration = frames_time(picture.file_duration_frames, frame_duration(picture.fps));
        a.has_audio = picture.has_audio;
        a.channels = picture.channels;
        a.rate = picture.sample_rate;
        return add(std::move(a));
    }

    QString sound_asset(const SyncResultEntry& entry) {
        const QString& path = *entry.audio_path;
        if (const auto it = asset_ids_.constFind(path); it != asset_ids_.cend()) return *it;
        Asset a;
        a.path = path;
        a.name = QFileInfo(path).fileName();
        a.rate = static_cast<int>(info_number(entry.audio_info, "sample_rate", 48000));
        a.duration = samples_time(
            sample_count(info_number(entry.audio_info, "duration", kUnknownRecordingLength),
                         a.rate),
            a.rate);
        a.has_audio = true;
        a.channels = static_cast<int>(info_number(entry.audio_info, "channels", 2));
        return add(std::move(a));
    }

    void write(QXmlStreamWriter& xml) const {
        xml.writeStartElement(QStringLiteral("resources"));
        for (const Format& f : format_list_) {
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
            xml.writeAttribute(QStringLiteral("start"), QStringLiteral("0s"));
            xml.writeAttribute(QStringLiteral("duration"), a.duration.text());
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
            xml.writeEndElement();
        }
        xml.writeEndElement();
    }

  private:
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
        RationalTime duration;
        bool has_audio = false;
        int channels = 2;
        int rate = 48000;
    };

    QString next_id() { return QStringLiteral("r%1").arg(++counter_); }
    QString add(Asset a) {
        a.id = next_id();
        asset_ids_.insert(a.path, a.id);
        asset_list_.push_back(std::move(a));
        return asset_list_.back().id;
    }

    int counter_ = 0;
    std::map<std::tuple<int, int, std::int64_t, std::int64_t>, QString> formats_;
    std::vector<Format> format_list_;
    QHash<QString, QString> asset_ids_;
    std::vector<Asset> asset_list_;
};

// A constant speed over the whole recording: the retimed time t plays media time t x speed.
void write_time_map(QXmlStreamWriter& xml, const RecorderPart& part) {
    const RationalTime retimed = part.file_length;
    const RationalTime media = samples_time(
        static_cast<std::int64_t>(std::llround(retimed.seconds() * part.speed * part.rate)),
        part.rate);
    xml.writeStartElement(QStringLiteral("timeMap"));
    xml.writeAttribute(QStringLiteral("preservesPitch"), QStringLiteral("0"));
    for (const auto& [time, value] :
         {std::pair(RationalTime{}, RationalTime{}), std::pair(retimed, media)}) {
        xml.writeEmptyElement(QStringLiteral("timept"));
        xml.writeAttribute(QStringLiteral("time"), time.text());
        xml.writeAttribute(QStringLiteral("value"), value.text());
        xml.writeAttribute(QStringLiteral("interp"), QStringLiteral("linear"));
    }
    xml.writeEndElement();
}

void write_recorder(QXmlStreamWriter& xml, const RecorderPart& part, const QString& asset) {
    xml.writeStartElement(QStringLiteral("asset-clip"));
    xml.writeAttribute(QStringLiteral("ref"), asset);
    xml.writeAttribute(QStringLiteral("lane"), QStringLiteral("-1"));
    xml.writeAttribute(QStringLiteral("offset"), part.at.text());
    xml.writeAttribute(QStringLiteral("name"), QFileInfo(part.path).fileName());
    xml.writeAttribute(QStringLiteral("start"), part.in.text());
    xml.writeAttribute(QStringLiteral("duration"), part.length.text());
    xml.writeAttribute(QStringLiteral("audioRole"), kRole);
    if (part.speed != 1.0) write_time_map(xml, part);
    xml.writeEndElement();
}

// Where and how long a clip stands in its container.
struct Placement {
    std::optional<int> lane;
    RationalTime offset;
    RationalTime duration;
};

void write_placement(QXmlStreamWriter& xml, const Placement& p) {
    if (!p.lane) return;  // a clip of the event stands on its own
    xml.writeAttribute(QStringLiteral("lane"), QString::number(*p.lane));
    xml.writeAttribute(QStringLiteral("offset"), p.offset.text());
}

// The picture with the recorder connected below it; the camera's sound is kept, switched off.
void write_sync_clip(QXmlStreamWriter& xml, const Shot& shot, const Placement& where,
                     Resources& resources) {
    const ClipPlacement& picture = *shot.picture;
    const QString format = resources.format(picture.width, picture.height, picture.fps);
    const QString asset = resources.video_asset(picture);
    const QString sound = resources.sound_asset(*shot.entry);
    xml.writeStartElement(QStringLiteral("sync-clip"));
    write_placement(xml, where);
    xml.writeAttribute(QStringLiteral("name"), picture.name);
    xml.writeAttribute(QStringLiteral("start"), QStringLiteral("0s"));
    xml.writeAttribute(QStringLiteral("duration"), where.duration.text());
    xml.writeAttribute(QStringLiteral("format"), format);
    xml.writeAttribute(QStringLiteral("tcFormat"), QStringLiteral("NDF"));
    xml.writeStartElement(QStringLiteral("spine"));
    xml.writeStartElement(QStringLiteral("asset-clip"));
    xml.writeAttribute(QStringLiteral("ref"), asset);
    xml.writeAttribute(QStringLiteral("offset"), QStringLiteral("0s"));
    xml.writeAttribute(QStringLiteral("name"), picture.name);
    xml.writeAttribute(QStringLiteral("start"), QStringLiteral("0s"));
    xml.writeAttribute(QStringLiteral("duration"), where.duration.text());
    xml.writeAttribute(QStringLiteral("format"), format);
    xml.writeAttribute(QStringLiteral("tcFormat"), QStringLiteral("NDF"));
    xml.writeAttribute(QStringLiteral("audioRole"), kRole);
    // The recorder never runs past the picture (whose length is whole frames).
    RecorderPart recorder = *shot.recorder;
    const RationalTime room = (where.duration - recorder.at).reduced();
    const auto room_samples =
        static_cast<std::int64_t>(static_cast<__int128>(room.num) * recorder.rate / room.den);
    if (room_samples < recorder.length.num * recorder.rate / recorder.length.den)
        recorder.length = samples_time(std::max<std::int64_t>(room_samples, 0), recorder.rate);
    write_recorder(xml, recorder, sound);
    xml.writeEndElement();  // asset-clip
    xml.writeEndElement();  // spine
    if (picture.has_audio) {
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
void write_plain_clip(QXmlStreamWriter& xml, const Shot& shot, Resources& resources) {
    const ClipPlacement& picture = *shot.picture;
    const QString format = resources.format(picture.width, picture.height, picture.fps);
    const QString asset = resources.video_asset(picture);
    const RationalTime duration =
        frames_time(picture.file_duration_frames, frame_duration(picture.fps));
    xml.writeStartElement(QStringLiteral("asset-clip"));
    xml.writeAttribute(QStringLiteral("ref"), asset);
    xml.writeAttribute(QStringLiteral("name"), picture.name);
    xml.writeAttribute(QStringLiteral("start"), QStringLiteral("0s"));
    xml.writeAttribute(QStringLiteral("duration"), duration.text());
    xml.writeAttribute(QStringLiteral("format"), format);
    xml.writeAttribute(QStringLiteral("tcFormat"), QStringLiteral("NDF"));
    if (picture.has_audio) xml.writeAttribute(QStringLiteral("audioRole"), kRole);
    if (!shot.entry->synced) {
        xml.writeTextElement(QStringLiteral("note"), shot.entry->message);
        xml.writeEmptyElement(QStringLiteral("keyword"));
        xml.writeAttribute(QStringLiteral("start"), QStringLiteral("0s"));
        xml.writeAttribute(QStringLiteral("duration"), duration.text());
        xml.writeAttribute(QStringLiteral("value"), kUnsyncedKeyword);
    }
    xml.writeEndElement();
}

// The sequence: one gap as long as the timeline, every synchronized clip connected above it at
// its absolute frame, on the lane of its FCP7 video track.
void write_project(QXmlStreamWriter& xml, const ExportLayout& layout,
                   const std::vector<Shot>& shots, const QString& name, Resources& resources,
                   const QString& sequence_format) {
    const RationalTime fd = frame_duration(layout.fps);
    const RationalTime total = frames_time(std::max<std::int64_t>(layout.duration_frames, 1), fd);
    xml.writeStartElement(QStringLiteral("project"));
    xml.writeAttribute(QStringLiteral("name"), name);
    xml.writeStartElement(QStringLiteral("sequence"));
    xml.writeAttribute(QStringLiteral("format"), sequence_format);
    xml.writeAttribute(QStringLiteral("duration"), total.text());
    xml.writeAttribute(QStringLiteral("tcStart"), QStringLiteral("0s"));
    xml.writeAttribute(QStringLiteral("tcFormat"), QStringLiteral("NDF"));
    xml.writeAttribute(QStringLiteral("audioLayout"), QStringLiteral("stereo"));
    xml.writeAttribute(QStringLiteral("audioRate"), QStringLiteral("48k"));
    xml.writeStartElement(QStringLiteral("spine"));
    xml.writeStartElement(QStringLiteral("gap"));
    xml.writeAttribute(QStringLiteral("name"), QStringLiteral("Gap"));
    xml.writeAttribute(QStringLiteral("offset"), QStringLiteral("0s"));
    xml.writeAttribute(QStringLiteral("start"), QStringLiteral("0s"));
    xml.writeAttribute(QStringLiteral("duration"), total.text());
    std::vector<const Shot*> placed;
    for (const Shot& shot : shots) {
        if (shot.recorder) placed.push_back(&shot);
    }
    std::stable_sort(placed.begin(), placed.end(), [](const Shot* a, const Shot* b) {
        return a->picture->start_frame < b->picture->start_frame;
    });
    for (const Shot* shot : placed) {
        const ClipPlacement& p = *shot->picture;
        write_sync_clip(xml, *shot,
                        {shot->lane, frames_time(p.start_frame, fd),
                         frames_time(p.end_frame - p.start_frame, fd)},
                        resources);
    }
    xml.writeEndElement();  // gap
    xml.writeEndElement();  // spine
    xml.writeEndElement();  // sequence
    xml.writeEndElement();  // project
}

// The event: every clip of the run in its order, then the project.
void write_event(QXmlStreamWriter& xml, const ExportLayout& layout, const std::vector<Shot>& shots,
                 const QString& name, Resources& resources, const QString& sequence_format) {
    xml.writeStartElement(QStringLiteral("event"));
    xml.writeAttribute(QStringLiteral("name"), name);
    for (const Shot& shot : shots) {
        if (shot.recorder) {
            const RationalTime length =
                frames_time(shot.picture->file_duration_frames, frame_duration(shot.picture->fps));
            write_sync_clip(xml, shot, {std::nullopt, {}, length}, resources);
        } else {
            write_plain_clip(xml, shot, resources);
        }
    }
    write_project(xml, layout, shots, name, resources, sequence_format);
    xml.writeEndElement();
}

}  // namespace

QString _fcpxml_url(const QString& path) {
    QString url = get_pathurl(path);
    const QString localhost = QStringLiteral("file://localhost");
    if (url.startsWith(localhost)) url = "file://" + url.mid(localhost.size());
    return url;
}

QString _format_fcpxml(const std::vector<SyncResultEntry>& sync_results,
                       const QString& sequence_name) {
    const ExportLayout layout = _build_export_layout(sync_results, true, true);
    const std::vector<Shot> shots = shots_of(layout, sync_results);
    Resources resources;
    const QString sequence_format = resources.format(layout.width, layout.height, layout.fps);
    {
        // The resources stand first but are only known once the clips are written: a first
        // pass names them all, the second writes the document with the same ids.
        QString scratch;
        QXmlStreamWriter dry_run(&scratch);
        write_event(dry_run, layout, shots, sequence_name, resources, sequence_format);
    }
    QByteArray bytes;  // written as UTF-8, which the declaration then names
    QXmlStreamWriter xml(&bytes);
    xml.setAutoFormatting(true);
    xml.setAutoFormattingIndent(2);
    xml.writeStartDocument();
    xml.writeDTD(QStringLiteral("<!DOCTYPE fcpxml>"));
    xml.writeStartElement(QStringLiteral("fcpxml"));
    xml.writeAttribute(QStringLiteral("version"), QStringLiteral("1.10"));
    resources.write(xml);
    write_event(xml, layout, shots, sequence_name, resources, sequence_format);
    xml.writeEndElement();
    xml.writeEndDocument();
    return QString::fromUtf8(bytes).trimmed();
}

QString generate_fcpxml(const QString& sequence_name,
                        const std::vector<SyncResultEntry>& sync_results,
                        const QString& output_path) {
    const QString text = _format_fcpxml(sync_results, sequence_name);
    write_timeline_file(output_path, text);
    return text;
}

}  // namespace corvalo
