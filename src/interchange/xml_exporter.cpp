/*
 * Turns an edit plan into the clip records of an FCP7 document and has them written. Each planned
 * clip yields a picture item, the items of its matched recording if it has one, and a camera sound
 * item if it has audio; these are gathered in three flat lists and then dealt into numbered
 * tracks. Recorder tracks come first in the sound numbering and camera tracks follow them. In a
 * full export with FFmpeg, the corrected sound files are made while the layout is being built, so
 * they exist before the document naming them is written.
 */
#include "interchange/xml_exporter.h"

#include <QFileInfo>
#include <QHash>
#include <algorithm>
#include <cmath>
#include <functional>

#include "engine/media_probe.h"
#include "interchange/frame_rates.h"
#include "interchange/timeline/drift_corrected_sound.h"
#include "interchange/timeline/recording_channels.h"
#include "shared/log.h"

namespace corvalo {
namespace {

// Gives each distinct path one id, numbered in order of first request, so items that play the same
// file share it. Paths are compared as exact strings.
class FileIds {
  public:
    QString of(const QString& path) {
        auto it = ids_.find(path);
        if (it == ids_.end())
            it = ids_.insert(path, QStringLiteral("file-%1").arg(ids_.size() + 1));
        return *it;
    }

  private:
    QHash<QString, QString> ids_;
};

// Orders by start, then end; the stable sort leaves items with equal spans in the order they
// arrived.
void sort_track(Track& track) {
    std::stable_sort(track.begin(), track.end(), [](const auto& a, const auto& b) {
        return std::pair(a.start_frame, a.end_frame) < std::pair(b.start_frame, b.end_frame);
    });
}

ClipPlacement picture_of(const PlannedClip& clip, const QString& file_id, double sequence_rate) {
    ClipPlacement picture;
    picture.clip_id = "video-clip-" + QString::number(clip.number);
    picture.file_path = clip.path;
    picture.file_id = file_id;
    picture.name = clip.name;
    picture.start_frame = clip.start_frame;
    picture.end_frame = clip.end_frame;
    picture.in_frame = 0;
    // The item plays from the clip's first frame, so its out point equals its length on the
    // timeline: frames 100 to 350 give in 0 and out 250.
    picture.out_frame = clip.end_frame - clip.start_frame;
    // The media's length under the item's rate; never shorter than the stretch the item plays.
    picture.duration_frames = std::max(frames_at(clip.duration, sequence_rate), picture.out_frame);
    picture.file_duration_frames = clip.duration_frames;
    picture.fps = clip.fps;
    picture.width = clip.width;
    picture.height = clip.height;
    picture.has_video = true;
    picture.has_audio = clip.has_audio;
    picture.channels = clip.channels;
    picture.sample_rate = clip.sample_rate;
    picture.synced = clip.synced;
    picture.track_num = clip.video_track;
    picture.group = clip.number;
    picture.timecode = clip.timecode;
    if (clip.recording) {
        picture.sync_label = sync_method_label(clip.sync_method);
        picture.sync_note = sync_description(clip);
    }
    return picture;
}

// The clip items of a stretch of recording: one per entry of recorder_items, on adjacent
// tracks. A drift-corrected stretch plays its own file (corrected_path) from its start.
Track recorders_of(const PlannedClip& clip, FileIds& file_ids, double sequence_fps,
                   const QString& corrected_path) {
    // Precondition: the clip has a recording, since the optional is dereferenced unchecked.
    const PlannedRecording& rec = *clip.recording;
    const auto items = recorder_items(rec);
    const bool corrected = rec.drift_corrected && !corrected_path.isEmpty();
    const QString path = corrected ? corrected_path : rec.path;
    const QString file_id = file_ids.of(path);
    Track out;
    for (std::size_t i = 0; i < items.size(); ++i) {
        ClipPlacement item;
        item.clip_id = "audio-rec-clip-" + QString::number(clip.number);
        // Items of one clip would otherwise share an id. Channels 1 and 3 of clip 4, each its own
        // item, become audio-rec-clip-4-2 and audio-rec-clip-4-4.
        if (items.size() > 1) item.clip_id += "-" + QString::number(items[i].front() + 1);
        item.linked_video_id = "video-clip-" + QString::number(clip.number);
        item.file_path = path;
        item.file_id = file_id;
        item.name = QFileInfo(path).fileName();
        item.start_frame = rec.start_frame;
        item.end_frame = rec.end_frame;
        if (corrected) {
            // The corrected file holds the used channels only, in order, and lasts the stretch.
            item.in_frame = 0;
            item.out_frame = rec.end_frame - rec.start_frame;
            item.duration_frames = item.out_frame;
            item.channels = static_cast<int>(rec.channels_used.empty() ? rec.channels
                                                                       : rec.channels_used.size());
            // Source tracks count from 1 and follow the position in the corrected file, not the
            // original channel. With channels 1 and 3 in use as single items, they are tracks 1
            // and 2 here but 2 and 4 in the original recording below.
            item.source_track = items[i].size() == 1 ? static_cast<int>(i) + 1 : 1;
        } else {
            item.in_frame = rec.in_frame;
            item.out_frame = rec.out_frame;
            item.duration_frames = rec.duration_frames;
            item.channels = rec.channels;
            item.source_track = items[i].size() == 1 ? items[i].front() + 1 : 1;
        }
        item.file_duration_frames = item.duration_frames;
        item.fps = sequence_fps;
        item.has_audio = true;
        item.sample_rate = rec.sample_rate;
        item.synced = true;
        // rec.track is the first of the adjacent tracks this stretch occupies: three items from
        // track 2 land on 2, 3 and 4.
        item.track_num = rec.track + static_cast<int>(i);
        item.group = clip.number;
        // A corrected copy starts where its stretch does: the recording's timecode is not its.
        if (!corrected) item.timecode = rec.timecode;
        out.push_back(std::move(item));
    }
    return out;
}

// Items placed into their numbered tracks (numbers from first_number on), each track sorted and
// each item's clip_index set.
std::vector<Track> into_tracks(Track items, int tracks, int first_number) {
    std::vector<Track> out(static_cast<std::size_t>(tracks));
    for (auto& item : items) {
        // Every track_num must lie in [first_number, first_number + tracks), as the index is not
        // checked. With first_number 4, an item numbered 5 goes to out[1].
        out[static_cast<std::size_t>(item.track_num - first_number)].push_back(std::move(item));
    }
    for (auto& track : out) {
        sort_track(track);
        // Indices can be given only after sorting, because they state the item's place within its
        // track, from 1.
        for (std::size_t i = 0; i < track.size(); ++i)
            track[i].clip_index = static_cast<int>(i) + 1;
    }
    return out;
}

}  // namespace

std::int64_t _frames(double seconds, double rate) { return frames_at(seconds, rate); }

std::vector<Track> distribute_clips_to_tracks(std::vector<ClipPlacement> clips) {
    std::vector<std::pair<std::int64_t, std::int64_t>> spans;
    for (const auto& clip : clips) spans.emplace_back(clip.start_frame, clip.end_frame);
    const std::vector<int> lanes = pack_first_fit(spans);
    // Lanes count from 0, so the highest plus one is the number of tracks; max_element must not be
    // dereferenced for an empty list.
    const int count = lanes.empty() ? 0 : *std::max_element(lanes.begin(), lanes.end()) + 1;
    for (std::size_t i = 0; i < clips.size(); ++i) clips[i].track_num = lanes[i] + 1;
    return into_tracks(std::move(clips), count, 1);
}

ExportLayout _layout_of_plan(const EditPlan& plan,
                             const std::function<QString(const PlannedClip&)>& corrected_path) {
    ExportLayout layout;
    layout.fps = plan.fps;
    layout.exact_fps = plan.exact_fps;
    layout.timebase = plan.timebase;
    layout.ntsc = plan.ntsc;
    layout.width = plan.width;
    layout.height = plan.height;
    layout.duration_frames = plan.duration_frames;

    FileIds file_ids;
    Track pictures, recorders, cameras;
    for (const PlannedClip& clip : plan.clips) {
        // The picture's file id is requested before the recording's, which fixes the numbering: a
        // first clip takes file-1 and its recording file-2.
        ClipPlacement picture = picture_of(clip, file_ids.of(clip.path), plan.exact_fps);
        if (clip.recording) {
            picture.linked_audio_id = "audio-rec-clip-" + QString::number(clip.number);
            // The callback may do slow work such as writing a file, so it is called once per
            // drift-corrected clip. An empty path makes recorders_of play the original recording.
            const QString corrected = clip.recording->drift_corrected && corrected_path
                                          ? corrected_path(clip)
                                          : QString();
            for (auto& item : recorders_of(clip, file_ids, plan.fps, corrected))
                recorders.push_back(std::move(item));
        }
        if (clip.has_audio) {
            // Copied before the picture is moved away below. The copy also takes over the link to
            // the recording, which belongs to the picture alone and is reset.
            ClipPlacement camera = picture;
            camera.linked_audio_id.reset();
            camera.muted = clip.camera_sound_muted;
            // Camera sound is numbered after the recorder tracks: with 3 of those, camera track 1
            // becomes 4. into_tracks below gets the matching first number.
            camera.track_num = plan.recorder_tracks + clip.camera_sound_track;
            cameras.push_back(std::move(camera));
        }
        pictures.push_back(std::move(picture));
    }
    layout.video_tracks = into_tracks(std::move(pictures), plan.video_tracks, 1);
    layout.recorder_tracks = into_tracks(std::move(recorders), plan.recorder_tracks, 1);
    layout.camera_tracks =
        into_tracks(std::move(cameras), plan.camera_sound_tracks, plan.recorder_tracks + 1);
    // The ids copied from the pictures are replaced only now, since they are built from the track
    // and the index that into_tracks assigned.
    for (std::size_t t = 0; t < layout.camera_tracks.size(); ++t) {
        for (auto& item : layout.camera_tracks[t]) {
            item.clip_id =
                QStringLiteral("camera-audio-clip-%1-%2").arg(t + 1).arg(item.clip_index);
        }
    }
    return layout;
}

ExportLayout _build_export_layout(const std::vector<SyncResultEntry>& sync_results, bool auto_mute,
                                  bool multicam) {
    EditPlanOptions options;
    // channels_used stays unset and no corrected_path is passed, so this route writes no corrected
    // sound.
    options.auto_mute = auto_mute;
    options.multicam = multicam;
    return _layout_of_plan(build_edit_plan(sync_results, options));
}

QString generate_fcp7_xml(const QString& sequence_name,
                          const std::vector<SyncResultEntry>& sync_results,
                          const QString& output_xml_path, const QString& ffmpeg_path,
                          bool auto_mute, bool multicam) {
    EditPlanOptions options{auto_mute, multicam, live_channels_of_stretch(ffmpeg_path)};
    const EditPlan plan = build_edit_plan(sync_results, options);
    std::function<QString(const PlannedClip&)> corrected;
    if (!ffmpeg_path.isEmpty()) {
        // Captures by reference, which holds because the callback is used only within this call.
        // Any standard exception from the sound writer is rethrown as XmlExportError, the type
        // callers of the export expect.
        corrected = [&](const PlannedClip& clip) {
            const QString path = drift_corrected_sound_path(output_xml_path, clip);
            try {
                write_drift_corrected_sound(*clip.recording, path, ffmpeg_path);
            } catch (const std::exception& failure) {
                throw XmlExportError(failure.what());
            }
            return path;
        };
    } else {
        // Only warns: corrected stays empty, so the layout uses the uncorrected recordings.
        for (const PlannedClip& clip : plan.clips) {
            if (clip.recording && clip.recording->drift_corrected) {
                log::warning("XML: без FFmpeg дрейф клипа %s не исправлен", clip.name);
            }
        }
    }
    return write_fcp7_document(_layout_of_plan(plan, corrected), sequence_name, output_xml_path);
}

}  // namespace corvalo
