#include "interchange/xml_exporter.h"

#include <QFileInfo>
#include <QHash>
#include <algorithm>
#include <cmath>
#include <limits>
#include <map>

#include "engine/media_probe.h"
#include "interchange/frame_rates.h"
#include "shared/log.h"

namespace corvalo {
namespace {

constexpr double kMinimumRecordingEnd = 10.0;  // seconds: the shortest sequence
constexpr double kTailGap = 5.0;               // before the first unsynced clip
constexpr double kUnsyncedGap = 2.0;           // between unsynced clips
constexpr double kUnknownRecordingLength = 3600.0;

void require_field(const SyncResultEntry& entry, std::size_t n, const char* key, bool flag) {
    const auto& fields = entry.video_info.json();
    const auto it = fields.find(key);
    const bool present =
        it != fields.end() && (flag ? it->is_boolean() : (it->is_number() && !it->is_boolean()));
    if (!present) {
        throw XmlExportInputError(QStringLiteral("Клип %1 (%2): в video_info нет поля \"%3\"")
                                      .arg(n)
                                      .arg(entry.video_path, QString::fromLatin1(key))
                                      .toStdString());
    }
}

void check_entries(const std::vector<SyncResultEntry>& entries) {
    for (std::size_t i = 0; i < entries.size(); ++i) {
        const SyncResultEntry& entry = entries[i];
        if (entry.video_path.isEmpty()) {
            throw XmlExportInputError(QStringLiteral("Клип %1: нет пути к видеофайлу (video_path)")
                                          .arg(i + 1)
                                          .toStdString());
        }
        for (const char* key : {"duration", "fps", "width", "height", "channels"}) {
            require_field(entry, i + 1, key, false);
        }
        require_field(entry, i + 1, "has_audio", true);
    }
}

bool has_recording(const SyncResultEntry& entry) {
    return entry.synced && entry.audio_path && !entry.audio_path->isEmpty();
}

// The most frequent rate of the clips with picture; on a tie the one met first.
double sequence_rate(const std::vector<SyncResultEntry>& entries) {
    std::vector<std::pair<double, int>> counts;  // in order of first appearance
    for (const auto& entry : entries) {
        if (!entry.video_info.has_video()) continue;
        const double fps = entry.video_info.fps();
        auto it = std::find_if(counts.begin(), counts.end(),
                               [&](const auto& count) { return count.first == fps; });
        if (it == counts.end()) {
            counts.emplace_back(fps, 1);
        } else {
            ++it->second;
        }
    }
    double best = 25.0;
    int best_count = 0;
    for (const auto& [fps, count] : counts) {
        if (count > best_count) {
            best = fps;
            best_count = count;
        }
    }
    return best;
}

double number_or(const std::optional<MediaInfo>& info, const char* key, double fallback) {
    if (!info) return fallback;
    const auto it = info->json().find(key);
    return it != info->json().end() && it->is_number() ? it->get<double>() : fallback;
}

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

void sort_track(Track& track) {
    std::stable_sort(track.begin(), track.end(), [](const auto& a, const auto& b) {
        return std::pair(a.start_frame, a.end_frame) < std::pair(b.start_frame, b.end_frame);
    });
}

// Synced items packed first fit; unsynced ones appended to the first track (or forming the only
// one); each track sorted; track numbers from first_number on.
std::vector<Track> assemble_tracks(std::vector<Track> packed, Track unsynced, int first_number) {
    if (!unsynced.empty()) {
        if (packed.empty()) packed.emplace_back();
        for (auto& item : unsynced) packed.front().push_back(std::move(item));
    }
    for (std::size_t t = 0; t < packed.size(); ++t) {
        sort_track(packed[t]);
        for (auto& item : packed[t]) item.track_num = first_number + static_cast<int>(t);
    }
    return packed;
}

// Each camera tag its own run of tracks, tags in ascending code-point order.
std::vector<Track> pack_by_camera(Track synced) {
    std::map<std::u32string, Track> groups;
    for (auto& item : synced) {
        const QString tag = _detect_camera_tag(item.file_path, item.name);
        groups[tag.toStdU32String()].push_back(std::move(item));
    }
    std::vector<Track> tracks;
    for (auto& [tag, items] : groups) {
        for (auto& track : distribute_clips_to_tracks(std::move(items))) {
            tracks.push_back(std::move(track));
        }
    }
    return tracks;
}

std::pair<Track, Track> split_synced(Track items) {
    Track synced;
    Track unsynced;
    for (auto& item : items) (item.synced ? synced : unsynced).push_back(std::move(item));
    return {std::move(synced), std::move(unsynced)};
}

void log_layout(const Track& pictures, const Track& recorders, const Track& cameras, double fps) {
    const auto synced = std::count_if(pictures.begin(), pictures.end(),
                                      [](const auto& item) { return item.synced; });
    log::info(
        "=== XML EXPORT: %d видео (%d synced), %d recorder audio, %d camera audio, "
        "fps=%.3f ===",
        static_cast<int>(pictures.size()), static_cast<int>(synced),
        static_cast<int>(recorders.size()), static_cast<int>(cameras.size()), fps);
    for (const auto& r : recorders) {
        log::info("  RECORDER AUDIO: %s start=%d end=%d in=%d out=%d", r.name,
                  static_cast<int>(r.start_frame), static_cast<int>(r.end_frame),
                  static_cast<int>(r.in_frame), static_cast<int>(r.out_frame));
    }
}

}  // namespace

std::int64_t _frames(double seconds, double rate) {
    const double frames = std::nearbyint(seconds * rate);  // ties to even in the default mode
    if (!std::isfinite(frames)) return 0;
    constexpr double kLimit = static_cast<double>(std::numeric_limits<std::int64_t>::max() / 2);
    return static_cast<std::int64_t>(std::clamp(frames, -kLimit, kLimit));
}

std::vector<Track> distribute_clips_to_tracks(std::vector<ClipPlacement> clips) {
    sort_track(clips);
    std::vector<Track> tracks;
    for (auto& clip : clips) {
        auto fits = [&](const Track& track) {
            return track.back().end_frame - 1 <= clip.start_frame;
        };
        auto it = std::find_if(tracks.begin(), tracks.end(), fits);
        if (it == tracks.end()) {
            tracks.emplace_back();
            it = std::prev(tracks.end());
        }
        it->push_back(std::move(clip));
    }
    return tracks;
}

ExportLayout _build_export_layout(const std::vector<SyncResultEntry>& sync_results, bool auto_mute,
                                  bool multicam) {
    check_entries(sync_results);
    ExportLayout layout;
    layout.fps = sequence_rate(sync_results);
    layout.exact_fps = get_exact_fps(layout.fps);
    std::tie(layout.timebase, layout.ntsc) = get_timebase_and_ntsc(layout.fps);
    const double R = layout.exact_fps;
    const auto first_picture =
        std::find_if(sync_results.begin(), sync_results.end(),
                     [](const auto& entry) { return entry.video_info.has_video(); });
    if (first_picture != sync_results.end()) {
        layout.width = first_picture->video_info.width();
        layout.height = first_picture->video_info.height();
    }

    // Nothing synced may start before frame 0: the earliest negative offset moves all of it.
    double shift = 0.0;
    for (const auto& entry : sync_results) {
        if (entry.synced) shift = std::max(shift, -entry.offset);
    }
    double longest_recording_end = kMinimumRecordingEnd;
    double latest_clip_end = 0.0;

    FileIds file_ids;
    Track pictures;
    Track recorders;
    for (std::size_t i = 0; i < sync_results.size(); ++i) {
        const SyncResultEntry& entry = sync_results[i];
        const MediaInfo& info = entry.video_info;
        const QString n = QString::number(i + 1);
        const double d = info.duration();
        const double o = entry.offset;
        const std::int64_t native_length = _frames(d, get_exact_fps(info.fps()));

        ClipPlacement picture;
        picture.clip_id = "video-clip-" + n;
        picture.file_path = entry.video_path;
        picture.file_id = file_ids.of(entry.video_path);
        picture.name = QFileInfo(entry.video_path).fileName();
        picture.out_frame = native_length;
        picture.duration_frames = native_length;
        picture.fps = info.fps();
        picture.width = info.width();
        picture.height = info.height();
        picture.has_video = true;
        picture.has_audio = info.has_audio();
        picture.channels = info.channels();
        picture.sample_rate = info.sample_rate();
        picture.synced = entry.synced;
        if (entry.synced) {
            const double s = o + shift;
            picture.start_frame = _frames(s, R);
            picture.end_frame = _frames(s + d, R);
            latest_clip_end = std::max(latest_clip_end, s + d);
        } else {
            picture.end_frame = _frames(d, R);  // its length; placed after the synced material
        }

        if (has_recording(entry)) {
            const QString& path = *entry.audio_path;
            const double D = number_or(entry.audio_info, "duration", kUnknownRecordingLength);
            longest_recording_end = std::max(longest_recording_end, D + shift);
            // The part of the clip that the recording covers (nothing when they do not meet).
            const double a = std::max(0.0, o);
            const double covered =
                std::max(0.0, std::min(d - std::max(0.0, -o), std::max(0.0, D - a)));
            ClipPlacement recorder;
            recorder.clip_id = "audio-rec-clip-" + n;
            recorder.linked_video_id = picture.clip_id;
            picture.linked_audio_id = recorder.clip_id;
            recorder.file_path = path;
            recorder.file_id = file_ids.of(path);
            recorder.name = QFileInfo(path).fileName();
            recorder.start_frame = _frames(std::max(o, 0.0) + shift, R);
            recorder.end_frame = recorder.start_frame + _frames(covered, R);
            recorder.in_frame = _frames(a, R);
            recorder.out_frame = recorder.in_frame + _frames(covered, R);
            recorder.duration_frames = _frames(D, R);
            recorder.fps = layout.fps;
            recorder.has_audio = true;
            recorder.channels = static_cast<int>(number_or(entry.audio_info, "channels", 2));
            recorder.sample_rate =
                static_cast<int>(number_or(entry.audio_info, "sample_rate", 48000));
            recorder.synced = true;
            recorders.push_back(std::move(recorder));
        }
        pictures.push_back(std::move(picture));
    }

    // Unsynced clips follow the synced material and the recordings, two seconds apart.
    double cursor = std::max(longest_recording_end, latest_clip_end) + kTailGap;
    std::int64_t tail_end = 0;
    for (auto& picture : pictures) {
        if (picture.synced) continue;
        const std::int64_t length = picture.end_frame;
        picture.start_frame = _frames(cursor, R);
        picture.end_frame = picture.start_frame + length;
        tail_end = std::max(tail_end, picture.end_frame);
        cursor += static_cast<double>(length) / R + kUnsyncedGap;
    }

    Track cameras;
    for (const auto& picture : pictures) {
        if (!picture.has_audio) continue;
        ClipPlacement camera = picture;
        camera.clip_id.clear();
        camera.linked_audio_id.reset();
        camera.muted = auto_mute && picture.synced;
        cameras.push_back(std::move(camera));
    }
    log_layout(pictures, recorders, cameras, layout.fps);

    auto [synced_pictures, unsynced_pictures] = split_synced(std::move(pictures));
    std::vector<Track> packed = multicam && !synced_pictures.empty()
                                    ? pack_by_camera(std::move(synced_pictures))
                                    : distribute_clips_to_tracks(std::move(synced_pictures));
    layout.video_tracks = assemble_tracks(std::move(packed), std::move(unsynced_pictures), 1);
    layout.recorder_tracks =
        assemble_tracks(distribute_clips_to_tracks(std::move(recorders)), {}, 1);
    auto [synced_cameras, unsynced_cameras] = split_synced(std::move(cameras));
    layout.camera_tracks = assemble_tracks(distribute_clips_to_tracks(std::move(synced_cameras)),
                                           std::move(unsynced_cameras),
                                           static_cast<int>(layout.recorder_tracks.size()) + 1);

    // The sequence reaches the last recording, the last synced clip and the unsynced tail.
    layout.duration_frames =
        std::max(_frames(std::max(longest_recording_end, latest_clip_end), R), tail_end);
    return layout;
}

QString generate_fcp7_xml(const QString& sequence_name,
                          const std::vector<SyncResultEntry>& sync_results,
                          const QString& output_xml_path, const QString& /*ffmpeg_path*/,
                          bool auto_mute, bool multicam) {
    const ExportLayout layout = _build_export_layout(sync_results, auto_mute, multicam);
    return write_fcp7_document(layout, sequence_name, output_xml_path);
}

}  // namespace corvalo
