/*
 * Places the clips of a sync run, and the recording stretches under them, on one timeline.
 * build_edit_plan checks the input, fixes the sequence rate and the shift, then turns each result
 * in order into a PlannedClip, with a PlannedRecording where there is one. Unsynced clips get
 * their place only after that pass, because their tail starts behind the latest end it found.
 * Tracks are packed last, because packing compares final frame positions. Seconds become frames
 * only through frames_at, so one rounding rule holds throughout.
 */
#include "interchange/timeline/edit_plan.h"

#include <QFileInfo>
#include <QStringList>
#include <algorithm>
#include <cmath>
#include <limits>
#include <map>
#include <numeric>

#include "engine/media_probe.h"
#include "interchange/frame_rates.h"
#include "shared/log.h"

namespace corvalo {
namespace {

constexpr double kMinimumRecordingEnd = 10.0;  // seconds: the shortest sequence
constexpr double kTailGap = 5.0;               // before the first unsynced clip
constexpr double kUnsyncedGap = 2.0;           // between unsynced clips
// Used when the duration is absent from the recording's info. It also moves the unsynced tail:
// with no shift and nothing longer, the first unsynced clip then starts at 3605 s.
constexpr double kUnknownRecordingLength = 3600.0;

// `flag` selects the type wanted: true a boolean, false a number. A key that is present but null
// or of another type is reported as missing. `n` is the 1-based clip number shown in the message.
void require_field(const SyncResultEntry& entry, std::size_t n, const char* key, bool flag) {
    const auto& fields = entry.video_info.json();
    const auto it = fields.find(key);
    const bool present =
        it != fields.end() && (flag ? it->is_boolean() : (it->is_number() && !it->is_boolean()));
    if (!present) {
        throw EditPlanInputError(QStringLiteral("Клип %1 (%2): в video_info нет поля \"%3\"")
                                     .arg(n)
                                     .arg(entry.video_path, QString::fromLatin1(key))
                                     .toStdString());
    }
}

// Stops at the first bad entry, so the exception names one clip and one field. It has to run
// before planning, which reads these fields without checking them again.
void check_entries(const std::vector<SyncResultEntry>& entries) {
    for (std::size_t i = 0; i < entries.size(); ++i) {
        const SyncResultEntry& entry = entries[i];
        if (entry.video_path.isEmpty()) {
            throw EditPlanInputError(QStringLiteral("Клип %1: нет пути к видеофайлу (video_path)")
                                         .arg(i + 1)
                                         .toStdString());
        }
        for (const char* key : {"duration", "fps", "width", "height", "channels"}) {
            require_field(entry, i + 1, key, false);
        }
        require_field(entry, i + 1, "has_audio", true);
    }
}

// plan_recording dereferences audio_path unchecked and relies on this test. An unsynced entry gets
// no recording even when it names one.
bool has_recording(const SyncResultEntry& entry) {
    return entry.synced && entry.audio_path && !entry.audio_path->isEmpty();
}

// The most frequent rate of the clips with picture; on a tie the one met first.
double sequence_rate(const std::vector<SyncResultEntry>& entries) {
    std::vector<std::pair<double, int>> counts;  // in order of first appearance
    for (const auto& entry : entries) {
        if (!entry.video_info.has_video()) continue;
        const double fps = entry.video_info.fps();
        // Rates are compared exactly, so 23.976 and 23.98 would be counted as two different rates.
        auto it = std::find_if(counts.begin(), counts.end(),
                               [&](const auto& count) { return count.first == fps; });
        if (it == counts.end()) {
            counts.emplace_back(fps, 1);
        } else {
            ++it->second;
        }
    }
    // Stays at 25 when no entry has picture.
    double best = 25.0;
    int best_count = 0;
    for (const auto& [fps, count] : counts) {
        // The strict comparison keeps the earlier rate on a tie: 25, 50, 50, 25 counts two of each
        // and gives 25.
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

// For optional fields: check_entries does not demand picture_start, and a file without it counts
// as having its picture at 0.
double number_of(const nlohmann::ordered_json& fields, const char* key) {
    const auto it = fields.find(key);
    return it != fields.end() && it->is_number() ? it->get<double>() : 0.0;
}

// Fills in only what the entry and its file decide. Timeline position, tracks, muting and the
// recording are left at their defaults for the later steps.
PlannedClip plan_clip(const SyncResultEntry& entry, int number) {
    const MediaInfo& info = entry.video_info;
    PlannedClip clip;
    clip.number = number;
    clip.path = entry.video_path;
    clip.name = QFileInfo(entry.video_path).fileName();
    clip.synced = entry.synced;
    clip.sync_method = entry.sync_method;
    clip.message = entry.message;
    clip.offset = entry.offset;
    clip.timecode = entry.video_timecode ? entry.video_timecode : info.timecode();
    clip.fps = info.fps();
    clip.exact_fps = get_exact_fps(clip.fps);
    clip.width = info.width();
    clip.height = info.height();
    clip.has_audio = info.has_audio();
    clip.channels = info.channels();
    clip.sample_rate = info.sample_rate();
    clip.picture_start = std::max(0.0, number_of(info.json(), "picture_start"));
    // The file's duration counts from its start, so the part before the picture is taken off: 10 s
    // with a picture start of 0.4 leaves 9.6 s.
    clip.duration = std::max(0.0, info.duration() - clip.picture_start);
    // Counted at the clip's own rate, unlike start_frame and end_frame: 10 s at 50 fps are 500
    // source frames but 250 frames of a 25 fps sequence.
    clip.duration_frames = frames_at(clip.duration, clip.exact_fps);
    clip.out_frame = clip.duration_frames;
    return clip;
}

// The part of the clip that the recording covers (nothing when they do not meet), placed at
// recorder time + shift. The recorder time of the clip's time t is o + t (1 + drift rate); the
// stretch is played at that speed when the drift over it reaches half a sequence frame.
PlannedRecording plan_recording(const SyncResultEntry& entry, const PlannedClip& clip, double R) {
    // The entry must have passed has_recording and clip.start must already be set, since the
    // stretch is placed relative to it.
    PlannedRecording rec;
    rec.path = *entry.audio_path;
    rec.name = QFileInfo(rec.path).fileName();
    rec.file_duration = number_or(entry.audio_info, "duration", kUnknownRecordingLength);
    rec.channels = static_cast<int>(number_or(entry.audio_info, "channels", 2));
    rec.sample_rate = static_cast<int>(number_or(entry.audio_info, "sample_rate", 48000));
    rec.timecode = entry.audio_timecode;
    if (!rec.timecode && entry.audio_info) rec.timecode = entry.audio_info->timecode();
    // Recorder time of the first picture frame; negative when the picture starts before the
    // recording.
    const double o = entry.offset + clip.picture_start;
    const double d = clip.duration;
    // The clamp keeps the rate between 0.5 and 1.5, so the divisions below cannot meet zero or a
    // negative speed.
    const double rate = 1.0 + std::clamp(entry.drift_rate, -0.5, 0.5);
    // With o = -3 and no drift the recording begins 3 s into the clip: source_in is 0 and start is
    // clip.start + 3.
    const double head = o < 0 ? -o / rate : 0.0;  // clip time at which the recording begins
    rec.source_in = std::max(0.0, o);
    rec.start = clip.start + head;
    // The shorter of what is left of the clip and what is left of the file, the latter converted
    // to timeline seconds. A 10 s clip at o = 95 in a 100 s file gets 5 s without drift; a clip
    // that ends before the recording begins gets 0.
    rec.length =
        std::max(0.0, std::min(d - head, std::max(0.0, rec.file_duration - rec.source_in) / rate));
    // At 25 fps the threshold is 0.02 s: a drift rate of 0.0001 adds up to 0.03 s over 300 s and
    // is corrected, but only to 0.01 s over 100 s and is not.
    rec.drift_corrected = std::abs(rate - 1.0) * rec.length > 0.5 / R;
    rec.speed = rec.drift_corrected ? rate : 1.0;

    rec.duration_frames = frames_at(rec.file_duration, R);
    rec.start_frame = frames_at(rec.start, R);
    // The recorder's frame under the start frame: the stretch's lead over the recorder (the
    // plan's shift) rounded once for every stretch, so rounding moves picture and sound alike
    // instead of each by its own half frame.
    rec.in_frame =
        std::max<std::int64_t>(0, rec.start_frame - frames_at(rec.start - rec.source_in, R));
    // Rounded once from their exact ends, so the stretch never runs past the file's last frame.
    rec.out_frame =
        std::min(frames_at(rec.source_in + rec.length * rec.speed, R), rec.duration_frames);
    // A corrected stretch has different lengths on the two sides: 1000 s at speed 1.001 and 25 fps
    // take 25025 source frames but fill 25000 on the timeline. At speed 1 the timeline length is
    // copied from the source frames so that the two agree, and never goes below zero.
    rec.end_frame = rec.drift_corrected
                        ? rec.start_frame + frames_at(rec.length, R)
                        : rec.start_frame + std::max<std::int64_t>(0, rec.out_frame - rec.in_frame);
    return rec;
}

using Span = std::pair<std::int64_t, std::int64_t>;

// Packs the clips picked by `take` into lanes numbered from first_lane, writing each lane number
// through `lane_of`.
template <typename Take, typename Lane>
int pack_into(std::vector<PlannedClip>& clips, Take take, Lane lane_of, int first_lane) {
    // Parallel lists: spans[i] belongs to picked[i]. A clip for which `take` returns nothing keeps
    // its lane number. The pointers stay valid because `clips` is not resized here.
    std::vector<PlannedClip*> picked;
    std::vector<Span> spans;
    for (auto& clip : clips) {
        if (const auto span = take(clip)) {
            picked.push_back(&clip);
            spans.push_back(*span);
        }
    }
    const std::vector<int> lanes = pack_first_fit(spans);
    int used = 0;
    for (std::size_t i = 0; i < picked.size(); ++i) {
        lane_of(*picked[i]) = first_lane + lanes[i];
        // Counts the lanes used, without first_lane, so that a caller can add the result to a
        // running total.
        used = std::max(used, lanes[i] + 1);
    }
    return used;
}

// Video tracks: with multicam each camera tag (in ascending code-point order) its own run of
// tracks; unsynced pictures on the first track.
int assign_video_tracks(std::vector<PlannedClip>& clips, bool multicam) {
    // Serves as an ordered set of tags. The keys are UTF-32 because comparing UTF-16 units would
    // sort characters beyond the basic plane differently from their code points.
    std::map<std::u32string, bool> tags;
    const auto tag_of = [](const PlannedClip& clip) {
        return _detect_camera_tag(clip.path, clip.name).toStdU32String();
    };
    const bool any_synced =
        std::any_of(clips.begin(), clips.end(), [](const auto& c) { return c.synced; });
    int tracks = 0;
    const auto video_lane = [](PlannedClip& c) -> int& { return c.video_track; };
    if (multicam && any_synced) {
        for (const auto& clip : clips) {
            if (clip.synced) tags[tag_of(clip)] = true;
        }
        for (const auto& [tag, unused] : tags) {
            const auto take = [&](const PlannedClip& c) -> std::optional<Span> {
                if (!c.synced || tag_of(c) != tag) return std::nullopt;
                return Span{c.start_frame, c.end_frame};
            };
            // Each tag starts on the track after those already used: if the first camera overlaps
            // itself and needs tracks 1 and 2, the second starts on 3.
            tracks += pack_into(clips, take, video_lane, tracks + 1);
        }
    } else {
        const auto take = [](const PlannedClip& c) -> std::optional<Span> {
            if (!c.synced) return std::nullopt;
            return Span{c.start_frame, c.end_frame};
        };
        tracks = pack_into(clips, take, video_lane, 1);
    }
    // Track 1 can be shared without a collision, because build_edit_plan puts unsynced clips
    // behind the last synced one and apart from each other.
    for (auto& clip : clips) {
        if (!clip.synced) clip.video_track = 1;
    }
    const bool any_unsynced =
        std::any_of(clips.begin(), clips.end(), [](const auto& c) { return !c.synced; });
    return std::max(tracks, any_unsynced ? 1 : 0);
}

// Recorder stretches packed into lanes; a lane is as many tracks wide as the most items one of
// its stretches has (one per channel played), so the channels of a stretch sit on adjacent tracks.
int assign_recorder_tracks(std::vector<PlannedClip>& clips) {
    // `track` first holds a 0-based lane and is rewritten below as a 1-based track. The widths can
    // be known only once all stretches have their lanes.
    const auto take = [](const PlannedClip& c) -> std::optional<Span> {
        if (!c.recording) return std::nullopt;
        return Span{c.recording->start_frame, c.recording->end_frame};
    };
    const int lanes = pack_into(
        clips, take, [](PlannedClip& c) -> int& { return c.recording->track; }, 0);
    std::vector<int> width(static_cast<std::size_t>(lanes), 1);
    for (const auto& clip : clips) {
        if (!clip.recording) continue;
        auto& w = width[static_cast<std::size_t>(clip.recording->track)];
        w = std::max(w, static_cast<int>(recorder_items(*clip.recording).size()));
    }
    // Running sum of the widths: lanes 2, 1 and 3 tracks wide start on tracks 1, 3 and 4, and the
    // last track is 4 + 3 - 1 = 6.
    std::vector<int> first(width.size(), 1);
    for (std::size_t lane = 1; lane < width.size(); ++lane)
        first[lane] = first[lane - 1] + width[lane - 1];
    for (auto& clip : clips) {
        if (clip.recording)
            clip.recording->track = first[static_cast<std::size_t>(clip.recording->track)];
    }
    return width.empty() ? 0 : first.back() + width.back() - 1;
}

// Packs camera sound without regard to camera tags, so a clip's sound track number can differ from
// its video track number. Unsynced sound shares track 1, as the pictures do, and clips without
// sound keep 0.
int assign_camera_sound_tracks(std::vector<PlannedClip>& clips) {
    const auto take = [](const PlannedClip& c) -> std::optional<Span> {
        if (!c.has_audio || !c.synced) return std::nullopt;
        return Span{c.start_frame, c.end_frame};
    };
    int tracks = pack_into(
        clips, take, [](PlannedClip& c) -> int& { return c.camera_sound_track; }, 1);
    for (auto& clip : clips) {
        if (clip.has_audio && !clip.synced) {
            clip.camera_sound_track = 1;
            tracks = std::max(tracks, 1);
        }
    }
    return tracks;
}

void log_plan(const EditPlan& plan) {
    int synced = 0, recorders = 0, cameras = 0;
    for (const auto& clip : plan.clips) {
        synced += clip.synced ? 1 : 0;
        recorders += clip.recording ? 1 : 0;
        cameras += clip.has_audio ? 1 : 0;
    }
    log::info(
        "=== XML EXPORT: %d видео (%d synced), %d recorder audio, %d camera audio, "
        "fps=%.3f ===",
        static_cast<int>(plan.clips.size()), synced, recorders, cameras, plan.fps);
    for (const auto& clip : plan.clips) {
        if (!clip.recording) continue;
        const PlannedRecording& r = *clip.recording;
        log::info("  RECORDER AUDIO: %s start=%d end=%d in=%d out=%d", r.name,
                  static_cast<int>(r.start_frame), static_cast<int>(r.end_frame),
                  static_cast<int>(r.in_frame), static_cast<int>(r.out_frame));
    }
}

}  // namespace

QString sync_method_label(const QString& sync_method) {
    if (sync_method == QLatin1String("timecode"))
        return QStringLiteral("Corvalo: synced by timecode");
    if (sync_method == QLatin1String("ltc")) return QStringLiteral("Corvalo: synced by LTC");
    if (sync_method == QLatin1String("sound")) return QStringLiteral("Corvalo: synced by sound");
    return {};
}

// The parts come in a fixed order: label, offset, camera timecode, recorder timecode, message. An
// absent timecode or an empty message is left out with its separator.
QString sync_description(const PlannedClip& clip) {
    const QString label = sync_method_label(clip.sync_method);
    if (label.isEmpty()) return {};
    QStringList parts{label, QStringLiteral("offset %1 s").arg(clip.offset, 0, 'f', 6)};
    const auto add = [&](const char* whose, const std::optional<SourceTimecode>& tc) {
        if (!tc) return;
        parts << QStringLiteral("%1 TC %2 @ %3 (%4)")
                     .arg(QLatin1String(whose), QString::fromStdString(tc->timecode),
                          QString::fromStdString(rate_name(tc->rate)),
                          QString::fromStdString(tc->source));
    };
    add("camera", clip.timecode);
    if (clip.recording) add("recorder", clip.recording->timecode);
    // The run's own words: where timecode and sound disagreed, which one it took.
    if (!clip.message.isEmpty()) parts << clip.message;
    return parts.join(QStringLiteral("; "));
}

std::int64_t frames_at(double seconds, double rate) {
    // Halves go to the even neighbour: 0.5 gives 0, while 1.5 and 2.5 both give 2.
    const double frames = std::nearbyint(seconds * rate);  // ties to even in the default mode
    // NaN and infinity become 0 and huge values are clamped, because casting a double outside the
    // integer's range is undefined.
    if (!std::isfinite(frames)) return 0;
    constexpr double kLimit = static_cast<double>(std::numeric_limits<std::int64_t>::max() / 2);
    return static_cast<std::int64_t>(std::clamp(frames, -kLimit, kLimit));
}

// Returns at least one item; an empty list inside it means all channels. Channels {0, 1} of a
// stereo file stay one item, but {0, 2} of a four-channel file become {0} and {2}.
// assign_recorder_tracks reserves one track per item.
std::vector<std::vector<int>> recorder_items(const PlannedRecording& recording) {
    const auto& used = recording.channels_used;
    const bool whole = used.empty() || (recording.channels == 2 && used == std::vector<int>{0, 1});
    if (whole) return {used};
    std::vector<std::vector<int>> items;
    for (const int channel : used) items.push_back({channel});
    return items;
}

std::vector<int> pack_first_fit(const std::vector<std::pair<std::int64_t, std::int64_t>>& spans) {
    // Indices are sorted instead of the spans, so that each lane can be written back at its input
    // position.
    std::vector<std::size_t> order(spans.size());
    std::iota(order.begin(), order.end(), 0);
    std::stable_sort(order.begin(), order.end(),
                     [&](std::size_t a, std::size_t b) { return spans[a] < spans[b]; });
    std::vector<std::int64_t> lane_ends;  // end frame of each lane's last interval
    std::vector<int> lanes(spans.size(), 0);
    for (const std::size_t i : order) {
        // An overlap of one frame is accepted, since neighbours rounded separately can meet that
        // way. [0, 101) and [100, 200) share a lane; a second interval starting at 99 opens
        // another.
        const auto fits = [&](std::int64_t end) { return end - 1 <= spans[i].first; };
        auto it = std::find_if(lane_ends.begin(), lane_ends.end(), fits);
        // The 0 is a placeholder that the next line overwrites. The iterator returned by insert is
        // used because growing the vector invalidates older ones.
        if (it == lane_ends.end()) it = lane_ends.insert(lane_ends.end(), 0);
        *it = spans[i].second;
        lanes[i] = static_cast<int>(it - lane_ends.begin());
    }
    return lanes;
}

EditPlan build_edit_plan(const std::vector<SyncResultEntry>& sync_results,
                         const EditPlanOptions& options) {
    check_entries(sync_results);
    EditPlan plan;
    plan.fps = sequence_rate(sync_results);
    plan.exact_fps = get_exact_fps(plan.fps);
    std::tie(plan.timebase, plan.ntsc) = get_timebase_and_ntsc(plan.fps);
    const double R = plan.exact_fps;
    // The frame size comes from the first clip with picture, not from the clips that decided the
    // rate. Without one the plan keeps its default size.
    const auto first_picture =
        std::find_if(sync_results.begin(), sync_results.end(),
                     [](const auto& entry) { return entry.video_info.has_video(); });
    if (first_picture != sync_results.end()) {
        plan.width = first_picture->video_info.width();
        plan.height = first_picture->video_info.height();
    }

    // Nothing synced may start before frame 0: the earliest negative offset moves all of it.
    for (const auto& entry : sync_results) {
        // Offsets of -3.2 and 5 give a shift of 3.2 and put the files' starts at 0 and 8.2. The
        // shift starts at 0, so positive offsets alone move nothing, and offsets of unsynced
        // entries are ignored.
        if (entry.synced) plan.shift = std::max(plan.shift, -entry.offset);
    }
    double longest_recording_end = kMinimumRecordingEnd;
    double latest_clip_end = 0.0;
    for (std::size_t i = 0; i < sync_results.size(); ++i) {
        const SyncResultEntry& entry = sync_results[i];
        PlannedClip clip = plan_clip(entry, static_cast<int>(i) + 1);
        if (clip.synced) {
            clip.start = entry.offset + clip.picture_start + plan.shift;
            clip.start_frame = frames_at(clip.start, R);
            // Rounded from the exact end, not from start_frame plus a rounded length: a clip
            // starting at frame 0.4 and lasting 10.4 ends at 10.8, so at 11 and not 10. Clips that
            // abut in time therefore share their boundary frame number.
            clip.end_frame = frames_at(clip.start + clip.duration, R);
            clip.camera_sound_muted = options.auto_mute;
            latest_clip_end = std::max(latest_clip_end, clip.start + clip.duration);
        }
        // Comes after the placement above because plan_recording reads clip.start.
        if (has_recording(entry)) {
            clip.recording = plan_recording(entry, clip, R);
            // The callback sees a stretch that is already placed, and its answer has to be in
            // before the recorder tracks are assigned, as it decides how many a stretch needs.
            if (options.channels_used)
                clip.recording->channels_used = options.channels_used(*clip.recording);
            // The whole file counts, not just the stretch under this clip, so the tail starts
            // behind the full recording. Recorder time 0 lies at plan.shift, which is why the
            // shift is added.
            longest_recording_end =
                std::max(longest_recording_end, clip.recording->file_duration + plan.shift);
        }
        plan.clips.push_back(std::move(clip));
    }

    // Unsynced clips follow the synced material and the recordings, two seconds apart.
    double cursor = std::max(longest_recording_end, latest_clip_end) + kTailGap;
    std::int64_t tail_end = 0;
    for (auto& clip : plan.clips) {
        if (clip.synced) continue;
        const std::int64_t length = frames_at(clip.duration, R);
        clip.start = cursor;
        clip.start_frame = frames_at(cursor, R);
        clip.end_frame = clip.start_frame + length;
        tail_end = std::max(tail_end, clip.end_frame);
        // Advances by the rounded length, so that rounding does not alter the gap: at 25 fps a
        // clip of 3.01 s takes 75 frames, and the cursor moves 3 + 2 = 5 s.
        cursor += static_cast<double>(length) / R + kUnsyncedGap;
    }

    // Synced and unsynced clips must both have their frames by now, as the packing reads
    // start_frame and end_frame.
    plan.video_tracks = assign_video_tracks(plan.clips, options.multicam);
    plan.recorder_tracks = assign_recorder_tracks(plan.clips);
    plan.camera_sound_tracks = assign_camera_sound_tracks(plan.clips);

    // The sequence reaches the last recording, the last synced clip and the unsynced tail.
    plan.duration_frames =
        std::max(frames_at(std::max(longest_recording_end, latest_clip_end), R), tail_end);
    // Taken back from the whole frame count, so that seconds and frames describe the same length.
    // With no results at all the sequence still lasts the minimum of ten seconds.
    plan.duration = static_cast<double>(plan.duration_frames) / R;
    log_plan(plan);
    return plan;
}

}  // namespace corvalo
