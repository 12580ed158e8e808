#include "interchange/mlt/mlt_document.h"

#include <QDir>
#include <QFileInfo>
#include <QStringList>
#include <QXmlStreamWriter>
#include <algorithm>
#include <cmath>
#include <numeric>

#include "interchange/fcpxml/rational_time.h"
#include "interchange/frame_rates.h"
#include "interchange/timeline/drift_corrected_sound.h"
#include "interchange/timeline/recording_channels.h"
#include "interchange/timeline_file.h"
#include "interchange/xml_exporter.h"

namespace corvalo {
namespace {

// One clip on a track, in sequence frames.
struct Item {
    QString path{};
    QString name{};
    bool sound_only = false;
    std::int64_t start = 0;
    std::int64_t length = 0;
    std::int64_t in = 0;           // first frame used of the file (of the retimed file)
    std::int64_t file_length = 0;  // the whole file (retimed)
    // Recorder seconds per timeline second: the plan's speed for a drift-corrected stretch,
    // played through MLT's timewarp; else 1.
    double speed = 1.0;
    // The file's channels (0-based) heard on the left and the right, when it does not play as
    // it is (a timecode or silent channel left out of a stereo file); empty: as it is.
    std::vector<int> channel_map{};
};

struct MltTrack {
    QString name{};
    bool video = true;
    bool muted = false;  // the camera's sound, replaced by the recorder's
    std::vector<Item> items;
};

Item picture_item(const PlannedClip& clip, double rate) {
    Item item{.path = clip.path,
              .name = clip.name,
              .start = clip.start_frame,
              .length = clip.end_frame - clip.start_frame};
    item.file_length = std::max(item.length, frames_at(clip.duration, rate));
    return item;
}

// Whether MLT can pick the channels itself: it mixes a file of more than two channels down to
// the project's two before any filter sees it, so only a mono or stereo file can be mapped.
bool mappable(const PlannedRecording& rec) { return rec.channels <= 2; }

bool plays_every_channel(const PlannedRecording& rec) {
    return rec.channels_used.empty() || static_cast<int>(rec.channels_used.size()) == rec.channels;
}

// The recorder's stretch as it plays from the file itself: from the recorder's frame under the
// start frame, retimed when the plan corrects its drift, its channels mapped when some are left
// out.
Item recording_item(const PlannedRecording& rec, const std::vector<int>& channels, double rate) {
    Item item{.path = rec.path,
              .name = rec.name,
              .sound_only = true,
              .start = rec.start_frame,
              .length = rec.end_frame - rec.start_frame,
              .in = rec.in_frame,
              .file_length = rec.duration_frames};
    if (rec.drift_corrected) {
        item.speed = rec.speed;
        const double start_error = static_cast<double>(rec.start_frame) / rate - rec.start;
        const double first = std::max(0.0, rec.source_in + start_error * rec.speed);
        item.in = frames_at(first / rec.speed, rate);
        item.file_length = frames_at(rec.file_duration / rec.speed, rate);
    }
    if (!plays_every_channel(rec)) {
        item.channel_map =
            channels.size() == 1 ? std::vector<int>{channels[0], channels[0]} : channels;
    }
    item.file_length = std::max(item.file_length, item.in + item.length);
    return item;
}

// The sound the timeline plays for one item of a stretch written beside the document: the
// item's channels from the recorder's time under the start frame, resampled at the plan's
// speed, as long as the item stands.
Item written_item(const PlannedClip& clip, const std::vector<int>& channels, double rate,
                  const MltSoundWriter& write_sound) {
    const PlannedRecording& rec = *clip.recording;
    PlannedRecording stretch = rec;
    const double start_error = static_cast<double>(rec.start_frame) / rate - rec.start;
    stretch.source_in = std::max(0.0, rec.source_in + start_error * rec.speed);
    stretch.length = static_cast<double>(rec.end_frame - rec.start_frame) / rate;
    stretch.channels_used = channels;
    const QString path = write_sound(clip, stretch, _channels_part(channels));
    const std::int64_t length = rec.end_frame - rec.start_frame;
    return {.path = path,
            .name = QFileInfo(path).fileName(),
            .sound_only = true,
            .start = rec.start_frame,
            .length = length,
            .file_length = length};
}

// Every video track of the plan with its synced pictures (sound muted), the unsynced clips on
// a track of their own with their sound, then the recorder tracks, one item of a stretch per
// track as recorder_items gives them.
std::vector<MltTrack> tracks_of(const EditPlan& plan, const MltSoundWriter& write_sound) {
    const double rate = plan.exact_fps;
    std::vector<MltTrack> video(static_cast<std::size_t>(plan.video_tracks));
    for (std::size_t t = 0; t < video.size(); ++t)
        video[t] = {QStringLiteral("V%1").arg(t + 1), true, true, {}};
    MltTrack unsynced{QStringLiteral("Unsynced"), true, false, {}};
    std::vector<MltTrack> sound(static_cast<std::size_t>(plan.recorder_tracks));
    for (std::size_t t = 0; t < sound.size(); ++t)
        sound[t] = {QStringLiteral("A%1").arg(t + 1), false, false, {}};
    for (const PlannedClip& clip : plan.clips) {
        if (!clip.synced) {
            unsynced.items.push_back(picture_item(clip, rate));
            continue;
        }
        video[static_cast<std::size_t>(clip.video_track - 1)].items.push_back(
            picture_item(clip, rate));
        if (!clip.recording) continue;
        const PlannedRecording& rec = *clip.recording;
        const auto items = recorder_items(rec);
        // MLT's timewarp keeps the speed only to a few ms over seconds; a written stretch is
        // exact, as is a channel MLT cannot pick.
        const bool write =
            write_sound && (rec.drift_corrected || (!plays_every_channel(rec) && !mappable(rec)));
        for (std::size_t i = 0; i < items.size(); ++i) {
            sound[static_cast<std::size_t>(rec.track - 1) + i].items.push_back(
                write ? written_item(clip, items[i], rate, write_sound)
                      : recording_item(rec, items[i], rate));
        }
    }
    std::vector<MltTrack> tracks;
    for (auto* group : {&video, &sound}) {
        if (group == &sound && !unsynced.items.empty()) tracks.push_back(std::move(unsynced));
        for (MltTrack& track : *group) {
            if (track.items.empty()) continue;
            std::stable_sort(track.items.begin(), track.items.end(),
                             [](const Item& a, const Item& b) { return a.start < b.start; });
            tracks.push_back(std::move(track));
        }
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

    void profile(const EditPlan& layout) {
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
        if (!item.channel_map.empty()) {
            xml_.writeStartElement(QStringLiteral("filter"));
            property(QStringLiteral("mlt_service"), QStringLiteral("audiomap"));
            for (std::size_t c = 0; c < item.channel_map.size(); ++c)
                property(QString::number(c), item.channel_map[c]);
            xml_.writeEndElement();
        }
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

QString _channels_part(const std::vector<int>& channels) {
    if (channels.empty()) return {};
    QStringList numbers;
    for (const int c : channels) numbers << QString::number(c + 1);
    return "_ch" + numbers.join(u'-');
}

QString _format_mlt(const EditPlan& plan, const QString& title, const MltSoundWriter& write_sound) {
    const std::vector<MltTrack> tracks = tracks_of(plan, write_sound);
    std::int64_t length = std::max<std::int64_t>(plan.duration_frames, 1);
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
    out.profile(plan);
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

QString _format_mlt(const std::vector<SyncResultEntry>& sync_results, const QString& title) {
    return _format_mlt(build_edit_plan(sync_results), title, {});
}

QString generate_mlt(const QString& title, const std::vector<SyncResultEntry>& sync_results,
                     const QString& output_path, const QString& ffmpeg_path) {
    EditPlanOptions options;
    options.channels_used = live_channels_of_stretch(ffmpeg_path);
    const EditPlan plan = build_edit_plan(sync_results, options);
    MltSoundWriter write_sound;
    if (!ffmpeg_path.isEmpty()) {
        write_sound = [&](const PlannedClip& clip, const PlannedRecording& stretch,
                          const QString& part) {
            const QString path =
                drift_corrected_sound_path(output_path, clip, QStringLiteral("_sound"), part);
            try {
                write_drift_corrected_sound(stretch, path, ffmpeg_path);
            } catch (const std::exception& failure) {
                throw XmlExportError(failure.what());
            }
            return path;
        };
    }
    const QString text = _format_mlt(plan, title, write_sound);
    write_timeline_file(output_path, text);
    return text;
}

}  // namespace corvalo
