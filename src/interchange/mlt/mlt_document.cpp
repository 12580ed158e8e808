#include "interchange/mlt/mlt_document.h"

#include <QDir>
#include <QFileInfo>
#include <QXmlStreamWriter>
#include <algorithm>
#include <cmath>
#include <numeric>

#include "interchange/fcpxml/rational_time.h"
#include "interchange/frame_rates.h"
#include "interchange/timeline_file.h"
#include "interchange/xml_exporter.h"

namespace corvalo {
namespace {

// One clip on a track, in sequence frames.
struct Item {
    QString path;
    QString name;
    bool sound_only = false;
    std::int64_t start = 0;
    std::int64_t length = 0;
    std::int64_t in = 0;           // first frame used of the file (of the retimed file)
    std::int64_t file_length = 0;  // the whole file (retimed)
    // Recorder seconds per timeline second: 1 + the clip's drift rate when the drift over the
    // clip exceeds half a frame, played through MLT's timewarp; else 1.
    double speed = 1.0;
};

struct MltTrack {
    QString name;
    bool video = true;
    bool muted = false;  // the camera's sound, replaced by the recorder's
    std::vector<Item> items;
};

// A picture's file length in sequence frames (its own records count native frames).
std::int64_t sequence_length_of(const ClipPlacement& picture, double sequence_rate) {
    const double native_rate = get_exact_fps(picture.fps);
    if (!(native_rate > 0.0)) return picture.end_frame - picture.start_frame;
    return _frames(static_cast<double>(picture.file_duration_frames) / native_rate, sequence_rate);
}

Item picture_item(const ClipPlacement& picture, double sequence_rate) {
    Item item{picture.file_path,
              picture.name,
              false,
              picture.start_frame,
              picture.end_frame - picture.start_frame,
              0,
              0};
    item.file_length = std::max(item.length, sequence_length_of(picture, sequence_rate));
    return item;
}

// The entry a record stands for: the number after "clip-" in its id ("video-clip-3",
// "audio-rec-clip-3", or "audio-rec-clip-3-2" for one channel of it) is its 1-based position.
const SyncResultEntry* entry_of(const ClipPlacement& record,
                                const std::vector<SyncResultEntry>& entries) {
    bool ok = false;
    const qsizetype at = record.clip_id.indexOf(QLatin1String("clip-"));
    const int n = at < 0 ? 0 : record.clip_id.mid(at + 5).section(u'-', 0, 0).toInt(&ok);
    return ok && n >= 1 && n <= static_cast<int>(entries.size()) ? &entries[n - 1] : nullptr;
}

Item recorder_item(const ClipPlacement& recorder, const SyncResultEntry* entry, double rate) {
    Item item{recorder.file_path,
              recorder.name,
              true,
              recorder.start_frame,
              recorder.end_frame - recorder.start_frame,
              recorder.in_frame,
              recorder.duration_frames};
    if (entry && std::abs(entry->drift_rate * entry->video_info.duration()) > 0.5 / rate) {
        item.speed = std::clamp(1.0 + entry->drift_rate, 0.5, 2.0);
        item.in = _frames(std::max(0.0, entry->offset) / item.speed, rate);
        item.file_length =
            _frames(static_cast<double>(recorder.duration_frames) / rate / item.speed, rate);
    }
    item.file_length = std::max(item.file_length, item.in + item.length);
    return item;
}

std::vector<MltTrack> tracks_of(const ExportLayout& layout,
                                const std::vector<SyncResultEntry>& entries) {
    std::vector<MltTrack> tracks;
    MltTrack unsynced{QStringLiteral("Unsynced"), true, false, {}};
    for (const Track& track : layout.video_tracks) {
        MltTrack synced{QStringLiteral("V%1").arg(tracks.size() + 1), true, true, {}};
        for (const ClipPlacement& picture : track) {
            (picture.synced ? synced : unsynced)
                .items.push_back(picture_item(picture, layout.exact_fps));
        }
        if (!synced.items.empty()) tracks.push_back(std::move(synced));
    }
    if (!unsynced.items.empty()) tracks.push_back(std::move(unsynced));
    int n = 0;
    for (const Track& track : layout.recorder_tracks) {
        MltTrack sound{QStringLiteral("A%1").arg(++n), false, false, {}};
        for (const ClipPlacement& recorder : track) {
            sound.items.push_back(
                recorder_item(recorder, entry_of(recorder, entries), layout.exact_fps));
        }
        tracks.push_back(std::move(sound));
    }
    return tracks;
}

class Writer {
  public:
    explicit Writer(QByteArray* bytes) : xml_(bytes) {
        xml_.setAutoFormatting(true);
        xml_.setAutoFormattingIndent(2);
    }

    void property(const QString& name, const QString& value) {
        xml_.writeStartElement(QStringLiteral("property"));
        xml_.writeAttribute(QStringLiteral("name"), name);
        xml_.writeCharacters(value);
        xml_.writeEndElement();
    }
    void property(const QString& name, std::int64_t value) {
        property(name, QString::number(value));
    }

    void profile(const ExportLayout& layout) {
        const RationalTime fd = frame_duration(layout.fps);
        const int g = std::gcd(layout.width, layout.height);
        xml_.writeEmptyElement(QStringLiteral("profile"));
        attribute("description", QStringLiteral("%1x%2 %3 fps")
                                     .arg(layout.width)
                                     .arg(layout.height)
                                     .arg(layout.exact_fps, 0, 'f', 3));
        attribute("width", layout.width);
        attribute("height", layout.height);
        attribute("progressive", 1);
        attribute("sample_aspect_num", 1);
        attribute("sample_aspect_den", 1);
        attribute("display_aspect_num", g > 0 ? layout.width / g : 16);
        attribute("display_aspect_den", g > 0 ? layout.height / g : 9);
        attribute("frame_rate_num", fd.den);
        attribute("frame_rate_den", fd.num);
        attribute("colorspace", 709);
    }

    void background(std::int64_t length) {
        xml_.writeStartElement(QStringLiteral("producer"));
        attribute("id", QStringLiteral("black"));
        attribute("in", 0);
        attribute("out", length - 1);
        property(QStringLiteral("length"), length);
        property(QStringLiteral("eof"), QStringLiteral("pause"));
        property(QStringLiteral("resource"), QStringLiteral("0"));
        property(QStringLiteral("aspect_ratio"), 1);
        property(QStringLiteral("mlt_service"), QStringLiteral("color"));
        property(QStringLiteral("mlt_image_format"), QStringLiteral("rgba"));
        property(QStringLiteral("set.test_audio"), 0);
        xml_.writeEndElement();
        xml_.writeStartElement(QStringLiteral("playlist"));
        attribute("id", QStringLiteral("background"));
        entry(QStringLiteral("black"), 0, length);
        xml_.writeEndElement();
    }

    void producer(const QString& id, const Item& item) {
        xml_.writeStartElement(QStringLiteral("producer"));
        attribute("id", id);
        attribute("in", 0);
        attribute("out", item.file_length - 1);
        property(QStringLiteral("length"), item.file_length);
        property(QStringLiteral("eof"), QStringLiteral("pause"));
        const QString file = QDir::toNativeSeparators(QFileInfo(item.path).absoluteFilePath());
        if (item.speed != 1.0) {
            // Frame n of the warped file plays its time n / rate x speed.
            const QString speed = QString::number(item.speed, 'g', 12);
            property(QStringLiteral("resource"), speed + u':' + file);
            property(QStringLiteral("mlt_service"), QStringLiteral("timewarp"));
            property(QStringLiteral("warp_speed"), speed);
            property(QStringLiteral("warp_resource"), file);
            property(QStringLiteral("warp_pitch"), 0);
        } else {
            property(QStringLiteral("resource"), file);
            property(QStringLiteral("mlt_service"), QStringLiteral("avformat-novalidate"));
        }
        property(QStringLiteral("seekable"), 1);
        if (item.sound_only) property(QStringLiteral("video_index"), -1);
        property(QStringLiteral("shotcut:caption"), item.name);
        xml_.writeEndElement();
    }

    // A track's playlist: a blank up to each clip, then the clip. A clip that starts on the
    // frame where the previous one ends (the packing lets them overlap by one) loses that frame.
    void playlist(const QString& id, const MltTrack& track, const QString& producer_prefix) {
        xml_.writeStartElement(QStringLiteral("playlist"));
        attribute("id", id);
        property(track.video ? QStringLiteral("shotcut:video") : QStringLiteral("shotcut:audio"),
                 1);
        property(QStringLiteral("shotcut:name"), track.name);
        std::int64_t cursor = 0;
        for (std::size_t i = 0; i < track.items.size(); ++i) {
            const Item& item = track.items[i];
            const std::int64_t skip = std::max<std::int64_t>(0, cursor - item.start);
            if (item.length - skip <= 0) continue;
            if (item.start > cursor) {
                xml_.writeEmptyElement(QStringLiteral("blank"));
                attribute("length", item.start - cursor);
            }
            entry(producer_prefix + QString::number(i), item.in + skip, item.length - skip);
            cursor = item.start + item.length;
        }
        xml_.writeEndElement();
    }

    void transition(int index, const QString& service, int b_track) {
        xml_.writeStartElement(QStringLiteral("transition"));
        attribute("id", QStringLiteral("transition%1").arg(index));
        property(QStringLiteral("a_track"), 0);
        property(QStringLiteral("b_track"), b_track);
        property(QStringLiteral("mlt_service"), service);
        property(QStringLiteral("always_active"), 1);
        property(QStringLiteral("sum"), 1);
        xml_.writeEndElement();
    }

    QXmlStreamWriter& xml() { return xml_; }
    void attribute(const char* name, const QString& value) {
        xml_.writeAttribute(QLatin1String(name), value);
    }
    void attribute(const char* name, std::int64_t value) {
        attribute(name, QString::number(value));
    }

  private:
    void entry(const QString& producer, std::int64_t in, std::int64_t length) {
        xml_.writeEmptyElement(QStringLiteral("entry"));
        attribute("producer", producer);
        attribute("in", in);
        attribute("out", in + length - 1);  // MLT's out is the last frame played
    }

    QXmlStreamWriter xml_;
};

}  // namespace

QString _format_mlt(const std::vector<SyncResultEntry>& sync_results, const QString& title) {
    const ExportLayout layout = _build_export_layout(sync_results, true, true);
    const std::vector<MltTrack> tracks = tracks_of(layout, sync_results);
    std::int64_t length = std::max<std::int64_t>(layout.duration_frames, 1);
    for (const MltTrack& track : tracks) {
        for (const Item& item : track.items) length = std::max(length, item.start + item.length);
    }

    QByteArray bytes;  // written as UTF-8, which the declaration then names
    Writer out(&bytes);
    QXmlStreamWriter& xml = out.xml();
    xml.writeStartDocument();
    xml.writeStartElement(QStringLiteral("mlt"));
    out.attribute("LC_NUMERIC", QStringLiteral("C"));
    out.attribute("version", QStringLiteral("7.12.0"));
    out.attribute("title", title);
    out.attribute("producer", QStringLiteral("main_bin"));
    out.profile(layout);
    xml.writeStartElement(QStringLiteral("playlist"));
    out.attribute("id", QStringLiteral("main_bin"));
    out.property(QStringLiteral("xml_retain"), 1);
    xml.writeEndElement();
    out.background(length);
    for (std::size_t t = 0; t < tracks.size(); ++t) {
        const QString prefix = QStringLiteral("producer%1_").arg(t);
        for (std::size_t i = 0; i < tracks[t].items.size(); ++i)
            out.producer(prefix + QString::number(i), tracks[t].items[i]);
        out.playlist(QStringLiteral("playlist%1").arg(t), tracks[t], prefix);
    }
    xml.writeStartElement(QStringLiteral("tractor"));
    out.attribute("id", QStringLiteral("tractor0"));
    out.attribute("title", title);
    out.attribute("in", 0);
    out.attribute("out", length - 1);
    out.property(QStringLiteral("shotcut"), 1);
    out.property(QStringLiteral("shotcut:projectAudioChannels"), 2);
    xml.writeEmptyElement(QStringLiteral("track"));
    out.attribute("producer", QStringLiteral("background"));
    for (std::size_t t = 0; t < tracks.size(); ++t) {
        xml.writeEmptyElement(QStringLiteral("track"));
        out.attribute("producer", QStringLiteral("playlist%1").arg(t));
        if (!tracks[t].video) {
            out.attribute("hide", QStringLiteral("video"));
        } else if (tracks[t].muted) {
            out.attribute("hide", QStringLiteral("audio"));
        }
    }
    // Sound of every track summed. Pictures are not blended: the upper track covers the lower,
    // and Shotcut adds its own blend transitions on opening.
    int n = 0;
    for (std::size_t t = 0; t < tracks.size(); ++t) {
        const int b_track = static_cast<int>(t) + 1;
        out.transition(n++, QStringLiteral("mix"), b_track);
    }
    xml.writeEndElement();  // tractor
    xml.writeEndElement();  // mlt
    xml.writeEndDocument();
    return QString::fromUtf8(bytes).trimmed();
}

QString generate_mlt(const QString& title, const std::vector<SyncResultEntry>& sync_results,
                     const QString& output_path) {
    const QString text = _format_mlt(sync_results, title);
    write_timeline_file(output_path, text);
    return text;
}

}  // namespace corvalo
