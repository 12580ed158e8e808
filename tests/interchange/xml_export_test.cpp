// The FCP7 XML export: placement and track packing as a table of layouts, the document against
// golden files, the writer's pieces (file element, escaping, sequence id), bad entries and
// failed writes. Every written document goes through xmllint.
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <ostream>
#include <pugixml.hpp>

#include "interchange/xml_entries.h"
#include "interchange/xml_exporter.h"
#include "shared/log.h"

namespace corvalo {
namespace {

using test::Clip;
using test::entries_of;
using test::expect_well_formed;
using test::TempDir;

// Opens without the text flag, so line ends arrive as they are on disk. A failed open is recorded
// as a test failure but does not stop the test: the text is then empty, and the comparison that
// follows fails as well.
QString read_text(const QString& path) {
    QFile file(path);
    EXPECT_TRUE(file.open(QIODevice::ReadOnly)) << path.toStdString();
    return QString::fromUtf8(file.readAll());
}

// ---- placement and packing ------------------------------------------------------------------

// One line for the sequence, then one per track: "V1:" picture, "R1:" recorder, "C2:" camera
// sound (its number follows the recorder tracks); items as id (or file name) start-end in-out.
QString summary(const ExportLayout& layout) {
    // The rate goes through Qt's default number format, which drops trailing zeros: 25.0 shows as
    // "25" and 29.97 as "29.97". The expected strings in the table rely on that.
    QStringList lines{QStringLiteral("seq %1 %2/%3 %4x%5 dur %6")
                          .arg(layout.fps)
                          .arg(layout.timebase)
                          .arg(layout.ntsc)
                          .arg(layout.width)
                          .arg(layout.height)
                          .arg(layout.duration_frames)};
    // Adds one line per track, so a group without tracks leaves no line at all. That is how the
    // expected text of "nothing_synced" can go straight from V1 to C1.
    const auto add = [&](const char* letter, const std::vector<Track>& tracks) {
        for (const Track& track : tracks) {
            QStringList items;
            for (const ClipPlacement& c : track) {
                // Camera sound is shown by file name, everything else by clip id. Each chained
                // arg() fills the lowest marker left in the string, text just inserted included,
                // so a file name in the table must not contain something like "%3".
                items << QStringLiteral("%1 %2-%3 in %4-%5%6")
                             .arg(c.clip_id.startsWith("camera-") ? c.name : c.clip_id)
                             .arg(c.start_frame)
                             .arg(c.end_frame)
                             .arg(c.in_frame)
                             .arg(c.out_frame)
                             .arg(c.muted ? " muted" : "");
            }
            // The track's number is read from its first item, so a track must hold at least one
            // item. The other items' numbers are not compared here.
            lines << QStringLiteral("%1%2: ").arg(letter).arg(track.front().track_num) +
                         items.join(" | ");
        }
    };
    add("V", layout.video_tracks);
    add("R", layout.recorder_tracks);
    add("C", layout.camera_tracks);
    return lines.join('\n');
}

// The cases fill this by position. A lone trailing "false" turns multicam off, while switching
// auto_mute off needs "true, false". Both flags default to true.
struct LayoutCase {
    const char* name;
    std::vector<Clip> clips;
    const char* expected;
    bool multicam = true;
    bool auto_mute = true;
};

// GoogleTest finds this overload through the argument's namespace and uses it to print the
// parameter. Without it a failure would show the struct as raw bytes.
void PrintTo(const LayoutCase& c, std::ostream* os) { *os << c.name; }

class Layout : public ::testing::TestWithParam<LayoutCase> {};

// Runs each case twice: once through the layout alone, compared as text, and once through the full
// export with the same flags, where the returned text must equal the file's content. Both
// functions take auto_mute before multicam, the reverse of the order in LayoutCase.
TEST_P(Layout, PlacesAndPacksClips) {
    const LayoutCase& c = GetParam();
    const auto entries = entries_of(c.clips);
    const ExportLayout layout = _build_export_layout(entries, c.auto_mute, c.multicam);
    EXPECT_EQ(summary(layout).toStdString(), c.expected);

    TempDir dir;
    const QString out = dir.file("timeline.xml");
    const QString text =
        generate_fcp7_xml(DEFAULT_SEQUENCE_NAME, entries, out, QString(), c.auto_mute, c.multicam);
    EXPECT_EQ(read_text(out), text);
    expect_well_formed(out);
}

// Shared by many cases. With Clip's default recording length of 60 s it lasts 1500 frames at 25
// fps, which is where many of the expected durations come from.
const QString kRec = QStringLiteral("/shoot/sound/R1.wav");

// Frames are seconds times the sequence rate, rounded: 20 s at 29.97 is 599.4, so 599. The
// sequence ends with the later of its last clip and its recordings. In the first case the
// 1500-frame recording starts at frame 50 after the shift, so the duration is 1550 although the
// last clip ends at 800; the second clip's in point is 550 - 50 = 500. In the second case the clip
// outlasts the recording, 1625 against 1500. The case name becomes part of the test name, so it
// must be unique and hold only letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(
    Cases, Layout,
    ::testing::Values(
        // The earliest offset, -2 s, moves everything 2 s right; the recorder item covers the
        // 8 s of the clip that the recording holds.
        LayoutCase{"negative_offset_shift",
                   {{.path = "/shoot/day/A001.mov", .offset = -2.0, .recording = kRec},
                    {.path = "/shoot/day/A002.mov", .offset = 20.0, .recording = kRec}},
                   "seq 25 25/FALSE 1920x1080 dur 1550\n"
                   "V1: video-clip-1 0-250 in 0-250 | video-clip-2 550-800 in 0-250\n"
                   "R1: audio-rec-clip-1 50-250 in 0-200 | audio-rec-clip-2 550-800 in 500-750\n"
                   "C2: A001.mov 0-250 in 0-250 muted | A002.mov 550-800 in 0-250 muted"},
        LayoutCase{"recorder_item_stops_at_recording_end",
                   {{.path = "/shoot/day/A001.mov", .offset = 55.0, .recording = kRec}},
                   "seq 25 25/FALSE 1920x1080 dur 1625\n"
                   "V1: video-clip-1 1375-1625 in 0-250\n"
                   "R1: audio-rec-clip-1 1375-1500 in 1375-1500\n"
                   "C2: A001.mov 1375-1625 in 0-250 muted"},
        // CAM B's clip would fit into CAM A's first track but gets a track of its own.
        LayoutCase{
            "multicam_track_groups",
            {{.path = "/shoot/CAM A/A1.mov", .recording = kRec, .has_audio = false},
             {.path = "/shoot/CAM B/B1.mov", .offset = 20.0, .recording = kRec, .has_audio = false},
             {.path = "/shoot/CAM A/A2.mov", .offset = 5.0, .recording = kRec, .has_audio = false}},
            "seq 25 25/FALSE 1920x1080 dur 1500\n"
            "V1: video-clip-1 0-250 in 0-250\n"
            "V2: video-clip-3 125-375 in 0-250\n"
            "V3: video-clip-2 500-750 in 0-250\n"
            "R1: audio-rec-clip-1 0-250 in 0-250 | audio-rec-clip-2 500-750 in 500-750\n"
            "R2: audio-rec-clip-3 125-375 in 125-375"},
        LayoutCase{
            "multicam_off_packs_all_cameras_together",
            {{.path = "/shoot/CAM A/A1.mov", .recording = kRec, .has_audio = false},
             {.path = "/shoot/CAM B/B1.mov", .offset = 20.0, .recording = kRec, .has_audio = false},
             {.path = "/shoot/CAM A/A2.mov", .offset = 5.0, .recording = kRec, .has_audio = false}},
            "seq 25 25/FALSE 1920x1080 dur 1500\n"
            "V1: video-clip-1 0-250 in 0-250 | video-clip-2 500-750 in 0-250\n"
            "V2: video-clip-3 125-375 in 0-250\n"
            "R1: audio-rec-clip-1 0-250 in 0-250 | audio-rec-clip-2 500-750 in 500-750\n"
            "R2: audio-rec-clip-3 125-375 in 125-375",
            false},
        // Abutting clips and a one-frame overlap share a track; two frames of overlap do not.
        LayoutCase{"one_frame_tolerance",
                   {{.path = "/shoot/day/c1.mov", .has_audio = false},
                    {.path = "/shoot/day/c2.mov", .offset = 10.0, .has_audio = false},
                    {.path = "/shoot/day/c3.mov", .offset = 19.96, .has_audio = false},
                    {.path = "/shoot/day/c4.mov", .offset = 29.88, .has_audio = false}},
                   "seq 25 25/FALSE 1920x1080 dur 997\n"
                   "V1: video-clip-1 0-250 in 0-250 | video-clip-2 250-500 in 0-250 | "
                   "video-clip-3 499-749 in 0-250\n"
                   "V2: video-clip-4 747-997 in 0-250"},
        // Every item counts the sequence's frames: the 50 fps clip's out - in equals end - start.
        LayoutCase{
            "fifty_fps_clip_in_25_fps_sequence",
            {{.path = "/shoot/day/c1.mov", .has_audio = false},
             {.path = "/shoot/day/B.mov", .fps = 50.0, .offset = 20.0},
             {.path = "/shoot/day/c3.mov", .duration = 4.0, .offset = 40.0, .has_audio = false}},
            "seq 25 25/FALSE 1920x1080 dur 1100\n"
            "V1: video-clip-1 0-250 in 0-250 | video-clip-2 500-750 in 0-250 | "
            "video-clip-3 1000-1100 in 0-100\n"
            "C1: B.mov 500-750 in 0-250 muted"},
        // From 15 s on (10 s minimum + 5 s), 2 s apart, camera sound enabled under each picture.
        LayoutCase{
            "nothing_synced",
            {{.path = "/shoot/day/c1.mov", .synced = false},
             {.path = "/shoot/day/c2.mov", .duration = 4.0, .synced = false},
             {.path = "/shoot/day/c3.mov", .duration = 6.0, .synced = false}},
            "seq 25 25/FALSE 1920x1080 dur 975\n"
            "V1: video-clip-1 375-625 in 0-250 | video-clip-2 675-775 in 0-100 | "
            "video-clip-3 825-975 in 0-150\n"
            "C1: c1.mov 375-625 in 0-250 | c2.mov 675-775 in 0-100 | c3.mov 825-975 in 0-150"},
        // The tail starts 5 s after the longest recording; the sequence reaches its end.
        LayoutCase{"unsynced_tail_after_recordings_without_auto_mute",
                   {{.path = "/shoot/day/c1.mov",
                     .offset = 100.0,
                     .recording = kRec,
                     .recording_duration = 200.0},
                    {.path = "/shoot/day/c2.mov", .synced = false}},
                   "seq 25 25/FALSE 1920x1080 dur 5375\n"
                   "V1: video-clip-1 2500-2750 in 0-250 | video-clip-2 5125-5375 in 0-250\n"
                   "R1: audio-rec-clip-1 2500-2750 in 2500-2750\n"
                   "C2: c1.mov 2500-2750 in 0-250 | c2.mov 5125-5375 in 0-250",
                   true,
                   false},
        // Equally frequent rates: the first met wins; the frame size is the first clip's.
        LayoutCase{"ntsc_rate_wins_a_tie",
                   {{.path = "/shoot/day/c1.mov",
                     .fps = 29.97,
                     .has_audio = false,
                     .width = 1280,
                     .height = 720},
                    {.path = "/shoot/day/c2.mov", .offset = 20.0, .has_audio = false}},
                   "seq 29.97 30/TRUE 1280x720 dur 899\n"
                   "V1: video-clip-1 0-300 in 0-300 | video-clip-2 599-899 in 0-300"},
        LayoutCase{"empty_input", {}, "seq 25 25/FALSE 1920x1080 dur 250"}),
    [](const auto& param) { return std::string(param.param.name); });

// The recording's live channels as the plan gets them: a poly file's channels one mono item
// each on adjacent tracks, a single channel of a quad file one item, a stereo pair one item.
TEST(Layout, RecorderItemsPerLiveChannelWithTheirSourceTrack) {
    // The clips are 10 s long and start 20 s apart, so items of different recordings never compete
    // for a track. How many tracks there are depends only on how many items a single recording
    // needs, here three for the six-channel file.
    auto entries = entries_of({{.path = "/s/a.mov", .offset = 0.0, .recording = "/s/poly6.wav"},
                               {.path = "/s/b.mov", .offset = 20.0, .recording = "/s/quad.wav"},
                               {.path = "/s/c.mov", .offset = 40.0, .recording = "/s/pair.wav"}});
    // audio_info is filled by entry_of only when the clip names a recording. All three do, so it
    // can be dereferenced without a check.
    entries[0].audio_info->set_channels(6);
    entries[1].audio_info->set_channels(4);
    entries[2].audio_info->set_channels(2);
    EditPlanOptions options;
    // The callback answers with zero-based channel numbers, while source tracks and id suffixes
    // count from one: channel 3 of poly6.wav comes out as "audio-rec-clip-1-4" with source track
    // 4. The quad file's single channel 2 becomes source track 3 and gets no suffix, since there
    // is only one item.
    options.channels_used = [](const PlannedRecording& rec) {
        if (rec.name == "poly6.wav") return std::vector<int>{0, 1, 3};
        if (rec.name == "quad.wav") return std::vector<int>{2};
        return std::vector<int>{0, 1};
    };
    // Goes through the edit plan directly, because the options with the channel callback are given
    // to build_edit_plan and the layout is then made from the finished plan.
    const ExportLayout layout = _layout_of_plan(build_edit_plan(entries, options));
    QStringList got;
    for (const Track& track : layout.recorder_tracks) {
        for (const ClipPlacement& c : track) {
            got << QStringLiteral("%1 t%2 s%3").arg(c.clip_id).arg(c.track_num).arg(c.source_track);
        }
    }
    // Items are listed track by track, not clip by clip. Track 1 holds the first item of each
    // recording; tracks 2 and 3 hold only the remaining two channels of the poly file.
    EXPECT_EQ(got.join(", ").toStdString(),
              "audio-rec-clip-1-1 t1 s1, audio-rec-clip-2 t1 s3, audio-rec-clip-3 t1 s1, "
              "audio-rec-clip-1-2 t2 s2, audio-rec-clip-1-4 t3 s4");
    EXPECT_EQ(layout.camera_tracks.front().front().track_num, 4);  // after the recorder tracks
}

// Drift beyond half a frame over the clip is played at the clip's speed; the recorder item
// never ends past the file's last frame; a picture that starts after the sound sits that much
// later, its recording with it.
TEST(Layout, DriftPictureStartAndTheRecordingsEnd) {
    // Every clip keeps the default 25 fps, so a frame is 40 ms and half a frame 20 ms. The last
    // recording ends at 147.889 s, which is frame 3697.225, and its clip begins at frame 3596.75.
    // Both fall between frames, so rounding decides whether the item stays inside the file.
    auto entries = entries_of({{.path = "/s/long.mp4",
                                .duration = 600.0,
                                .offset = 5.0,
                                .recording = "/s/r.wav",
                                .recording_duration = 700.0},
                               {.path = "/s/short.mp4",
                                .duration = 20.0,
                                .offset = 10.0,
                                .recording = "/s/r.wav",
                                .recording_duration = 700.0},
                               {.path = "/s/late.mkv",
                                .duration = 10.064,
                                .offset = 30.0,
                                .recording = "/s/r.wav",
                                .recording_duration = 700.0},
                               {.path = "/s/tail.mov",
                                .duration = 10.0,
                                .offset = 143.87,
                                .recording = "/s/t.wav",
                                .recording_duration = 143.87 + 4.0 + 0.5 / 25 - 0.001}});
    entries[0].drift_rate = 2e-4;  // 120 ms over the clip: three frames
    entries[1].drift_rate = 5e-4;  // 10 ms over the clip: a quarter of a frame
    // The picture starts 64 ms into a clip of 10.064 s, which leaves exactly 10 s of picture, or
    // 250 frames.
    entries[2].video_info.json()["picture_start"] = 0.064;
    const EditPlan plan = build_edit_plan(entries);
    // A reference into the plan, which must outlive it. The clip has a recording, so the
    // dereference needs no check.
    const PlannedRecording& drifting = *plan.clips[0].recording;
    EXPECT_TRUE(drifting.drift_corrected);
    // The speed is one plus the drift rate. Over 15000 picture frames that takes 15000 * 1.0002 =
    // 15003 frames of the recording, which the next two checks count on the sequence side and on
    // the source side.
    EXPECT_DOUBLE_EQ(drifting.speed, 1.0002);
    EXPECT_EQ(drifting.end_frame - drifting.start_frame, 15000);  // the picture's length
    EXPECT_EQ(drifting.out_frame - drifting.in_frame, 15003);     // the recorder's
    EXPECT_FALSE(plan.clips[1].recording->drift_corrected);
    EXPECT_DOUBLE_EQ(plan.clips[1].recording->speed, 1.0);

    // The late picture moves the clip's start from 30 s to 30.064 s. The recording's in point has
    // to move by the same 64 ms; otherwise picture and sound would be that far apart.
    const PlannedClip& late = plan.clips[2];
    EXPECT_DOUBLE_EQ(late.start, 30.064);
    EXPECT_EQ(late.end_frame - late.start_frame, 250);
    EXPECT_DOUBLE_EQ(late.recording->source_in, 30.064);

    // This clip has no drift, so cutting the item at the end of the file must shorten its place in
    // the sequence and its source range by the same number of frames.
    const PlannedRecording& tail = *plan.clips[3].recording;
    EXPECT_LE(tail.out_frame, tail.duration_frames);
    EXPECT_EQ(tail.end_frame - tail.start_frame, tail.out_frame - tail.in_frame);
}

TEST(Layout, OneFileIdPerDistinctPathInTheOrderMet) {
    const auto entries = entries_of({{.path = "/s/a.mov", .recording = kRec},
                                     {.path = "/s/b.mov", .offset = 15.0, .recording = kRec},
                                     {.path = "/s/a.mov", .offset = 30.0, .recording = kRec}});
    const ExportLayout layout = _build_export_layout(entries);
    QStringList ids;
    // Walks both groups through pointers, so the track lists are not copied. Camera sound is left
    // out of the comparison.
    for (const auto* tracks : {&layout.video_tracks, &layout.recorder_tracks}) {
        for (const Track& track : *tracks) {
            for (const ClipPlacement& c : track) ids << c.clip_id + "=" + c.file_id;
        }
    }
    EXPECT_EQ(ids.join(' ').toStdString(),
              "video-clip-1=file-1 video-clip-2=file-3 video-clip-3=file-1 "
              "audio-rec-clip-1=file-2 audio-rec-clip-2=file-2 audio-rec-clip-3=file-2");
}

// Only the log matters here, so the returned layout is dropped. The lines must have reached the
// log file by the time the call returns. The file may hold lines from other tests too, hence the
// search for substrings rather than a comparison of the whole text.
TEST(Layout, LogsCountsAndRecorderItems) {
    _build_export_layout(entries_of({{.path = "/s/a.mov", .offset = 3.0, .recording = kRec},
                                     {.path = "/s/b.mov", .synced = false, .has_audio = false}}));
    const QString log = read_text(log::current_path());
    EXPECT_TRUE(
        log.contains("=== XML EXPORT: 2 видео (1 synced), 1 recorder audio, 1 camera audio, "
                     "fps=25.000 ===\n"));
    // 3 s at 25 fps is frame 75, and 10 s more ends at 325. The recording begins at frame 0 of the
    // sequence, so its in and out points equal the start and end.
    EXPECT_TRUE(log.contains("  RECORDER AUDIO: R1.wav start=75 end=325 in=75 out=325\n"));
}

// Sorted by start, "a" (0-200) opens track one and "b" (100-300) overlaps it, so it opens track
// two. "d" starts at 199, one frame before "a" ends, and is still accepted on track one. "c"
// starts at 300 and would fit on either track, so it goes to the first.
TEST(DistributeClipsToTracks, FirstFitInStartOrder) {
    const auto clip = [](const char* id, std::int64_t start, std::int64_t end) {
        ClipPlacement c;
        c.clip_id = id;
        c.start_frame = start;
        c.end_frame = end;
        return c;
    };
    // Given out of order; "c" goes back into the first track once it is free again.
    const auto tracks = distribute_clips_to_tracks(
        {clip("c", 300, 400), clip("a", 0, 200), clip("b", 100, 300), clip("d", 199, 250)});
    QStringList got;
    for (const Track& track : tracks) {
        QString ids;
        for (const ClipPlacement& c : track) ids += c.clip_id;
        got << ids;
    }
    EXPECT_EQ(got.join(' ').toStdString(), "adc b");
    EXPECT_TRUE(distribute_clips_to_tracks({}).empty());
}

// ---- the document -----------------------------------------------------------------------------

struct GoldenCase {
    // File name inside golden/xml. The part before its first dot also becomes the test's name.
    const char* file;
    // UTF-8 text, decoded with fromUtf8 in the test.
    const char* sequence_name;
    std::vector<Clip> clips;
};

void PrintTo(const GoldenCase& c, std::ostream* os) { *os << c.file; }

class Golden : public ::testing::TestWithParam<GoldenCase> {};

// Calls the exporter with its default flags. The returned text is compared with the golden file
// first, since differing text gives a readable failure; the bytes on disk are compared after that.
TEST_P(Golden, DocumentMatchesByteForByte) {
    const GoldenCase& c = GetParam();
    TempDir dir;
    const QString out = dir.file("export.xml");
    const QString text =
        generate_fcp7_xml(QString::fromUtf8(c.sequence_name), entries_of(c.clips), out);
    const QString golden = read_text(test::data_path(QStringLiteral("golden/xml/") + c.file));
    EXPECT_EQ(text.toStdString(), golden.toStdString());
    // Read as raw bytes rather than through read_text, because decoding could hide a difference in
    // encoding. The assertion stops the test if the file cannot be opened, as there would be
    // nothing to compare.
    QFile written(out);
    ASSERT_TRUE(written.open(QIODevice::ReadOnly));
    EXPECT_EQ(written.readAll(), golden.toUtf8());  // UTF-8, no BOM, "\n" line ends on Linux
    expect_well_formed(out);
}

// Two cameras sharing one recording whose name needs escaping; a picture without sound; an
// unsynced 50 fps clip; a sequence name with "&" and Cyrillic letters.
INSTANTIATE_TEST_SUITE_P(
    Files, Golden,
    ::testing::Values(
        GoldenCase{
            "two_cameras_shared_recording.xml",
            "Съёмка & день 1",
            {{.path = "/shoot/CAM A/A001.mov",
              .duration = 8.0,
              .offset = -1.5,
              .recording = "/shoot/sound/Take 1 & 2.wav",
              .recording_duration = 40.0},
             {.path = "/shoot/CAM B/B001.mov",
              .duration = 6.0,
              .offset = 12.0,
              .recording = "/shoot/sound/Take 1 & 2.wav",
              .recording_duration = 40.0,
              .has_audio = false},
             {.path = "/shoot/CAM A/A002.mov", .fps = 50.0, .duration = 4.0, .synced = false}}},
        GoldenCase{"empty.xml", "Corvalo Synced Timeline", {}}),
    [](const auto& param) { return QString(param.param.file).section('.', 0, 0).toStdString(); });

// Each file's own timecode in its file element (drop-frame labels with ";", frames counted
// from midnight at the timecode's rate), and on each synced picture a marker saying how it was
// synced; files without timecode and unsynced clips carry neither.
TEST(Fcp7Timecode, FilesCarryTheirTimecodeAndPicturesHowTheyWereSynced) {
    // One clip runs at 29.97 fps and two at 25, and the first two share a recording. This puts
    // timecodes of different rates into one document and shows that each file keeps the rate of
    // its own timecode.
    auto entries =
        entries_of({{.path = "/shoot/A/A001.mov", .fps = 29.97, .offset = 3.0, .recording = kRec},
                    {.path = "/shoot/B/B001.mov", .offset = 20.0, .recording = kRec},
                    {.path = "/shoot/B/B002.mov", .synced = false}});
    // Builds a timecode from a label, a rate and the name of its source. The rate lookup is
    // dereferenced without a check, so only rates it knows may be passed. The source name appears
    // later in brackets in the marker's comment.
    const auto tc = [](int h, int m, int s, int f, double fps, bool df, const char* source) {
        return source_timecode_of_label({h, m, s, f}, *timecode_rate_of(fps, df), source);
    };
    entries[0].video_info.set_timecode(tc(1, 0, 10, 2, 29.97, true, "tmcd"));
    // Set on both entries that use R1.wav, with the same value, because each entry carries its own
    // copy of the recording's details. The third clip has no recording, so its audio_info must not
    // be touched.
    entries[0].audio_info->set_timecode(tc(0, 59, 59, 12, 25.0, false, "bext"));
    entries[0].sync_method = "timecode";
    // The "&" has to be escaped in the document. Parsing turns it back, so the comment expected
    // below contains a plain "&".
    entries[0].message = "⚡ Синхронизировано по таймкоду & звуку";
    entries[1].audio_info->set_timecode(tc(0, 59, 59, 12, 25.0, false, "bext"));
    entries[1].sync_method = "sound";
    entries[2].video_info.set_timecode(tc(23, 59, 59, 24, 25.0, false, "tag"));
    TempDir dir;
    const QString out = dir.file("timeline.xml");
    const QString text = generate_fcp7_xml(DEFAULT_SEQUENCE_NAME, entries, out);
    expect_well_formed(out);
    pugi::xml_document doc;
    ASSERT_TRUE(doc.load_string(text.toUtf8().constData()));

    struct Expected {
        const char* file;
        const char* timecode;  // "" for none
        // Frames since midnight. At 25 fps, 00:59:59:12 is 3599 * 25 + 12 = 89987. The drop-frame
        // label 01:00:10;02 counts 3610 * 30 + 2 = 108302, less two numbers for each minute except
        // every tenth: 54 * 2 = 108, which leaves 108194.
        long frame;
        const char* rate;  // timebase/ntsc
        const char* display;
    };
    for (const Expected& e :
         std::vector<Expected>{{"A001.mov", "01:00:10;02", 108194, "30/TRUE", "DF"},
                               {"R1.wav", "00:59:59:12", 89987, "25/FALSE", "NDF"},
                               {"B001.mov", "", 0, "", ""},
                               {"B002.mov", "23:59:59:24", 2159999, "25/FALSE", "NDF"}}) {
        // Requiring a pathurl picks out full declarations. Later uses of the same file are written
        // as an empty element with just the id and have neither a name nor a path to match.
        const auto files =
            doc.select_nodes((std::string("//file[name='") + e.file + "' and pathurl]").c_str());
        // Without this an unmatched name would leave the loop below with nothing to check, and the
        // test would pass for that file.
        ASSERT_FALSE(files.empty()) << e.file;
        for (const auto& f : files) {  // every full declaration alike
            const pugi::xml_node timecode = f.node().child("timecode");
            // pugixml returns an empty string for a missing node, so the "" expected for B001.mov
            // also matches a file element that has no timecode at all.
            EXPECT_STREQ(timecode.child_value("string"), e.timecode) << e.file;
            // With no timecode expected there is no frame, rate or display format to compare.
            if (!*e.timecode) continue;
            EXPECT_EQ(timecode.child("frame").text().as_llong(), e.frame) << e.file;
            EXPECT_EQ(std::string(timecode.child("rate").child_value("timebase")) + "/" +
                          timecode.child("rate").child_value("ntsc"),
                      e.rate)
                << e.file;
            EXPECT_STREQ(timecode.child_value("displayformat"), e.display) << e.file;
        }
    }
    // Looks up the first clip item with the given id and returns its marker. pugixml passes null
    // nodes along the chain, so a missing item or marker tests as false and reads as empty strings
    // instead of crashing.
    const auto marker_of = [&](const char* id) {
        return doc.select_node((std::string("//clipitem[@id='") + id + "']").c_str())
            .node()
            .child("marker");
    };
    EXPECT_STREQ(marker_of("video-clip-1").child_value("name"), "Corvalo: synced by timecode");
    // The parts are joined with "; " in a fixed order: method, offset with six decimals, camera
    // timecode, recorder timecode, and the entry's own message last. "DF" is written only for
    // drop-frame timecode; the recorder's plain 25 fps shows no suffix.
    EXPECT_STREQ(marker_of("video-clip-1").child_value("comment"),
                 "Corvalo: synced by timecode; offset 3.000000 s; camera TC 01:00:10;02 @ 29.97 "
                 "DF (tmcd); recorder TC 00:59:59:12 @ 25 (bext); ⚡ Синхронизировано по "
                 "таймкоду & звуку");
    EXPECT_STREQ(marker_of("video-clip-2").child_value("name"), "Corvalo: synced by sound");
    EXPECT_FALSE(marker_of("video-clip-3"));
    EXPECT_FALSE(marker_of("audio-rec-clip-1"));
}

// The set is both input and output: the first call adds the id to it, and the second call finds
// the id there and writes only a reference. The rate in the result is the 30/TRUE passed near the
// end of the arguments, not the 25.0 before it, and the frame size does not appear because this
// element has only sound.
TEST(FormatFileElement, DeclaresOnceThenRefers) {
    QSet<QString> declared;
    const QString full =
        format_file_element("file-7", "R1.wav", "file://localhost/R1.wav", true, 25.0, 1500, 1920,
                            1080, false, true, 1, 44100, 30, "TRUE", &declared);
    EXPECT_EQ(full.toStdString(),
              "            <file id=\"file-7\">\n"
              "              <name>R1.wav</name>\n"
              "              <pathurl>file://localhost/R1.wav</pathurl>\n"
              "              <rate>\n"
              "                <timebase>30</timebase>\n"
              "                <ntsc>TRUE</ntsc>\n"
              "              </rate>\n"
              "              <duration>1500</duration>\n"
              "              <media>\n"
              "                <audio>\n"
              "                  <samplecharacteristics>\n"
              "                    <depth>16</depth>\n"
              "                    <samplerate>44100</samplerate>\n"
              "                  </samplecharacteristics>\n"
              "                  <channelcount>1</channelcount>\n"
              "                </audio>\n"
              "              </media>\n"
              "            </file>");
    EXPECT_TRUE(declared.contains("file-7"));
    // The different path "x" leaves no trace in the result: once an id has been declared, the id
    // alone decides what is written.
    EXPECT_EQ(format_file_element("file-7", "R1.wav", "x", true, 25.0, 1500, 1920, 1080, false,
                                  true, 1, 44100, 30, "TRUE", &declared)
                  .toStdString(),
              "            <file id=\"file-7\"/>");
    // Without a set every call declares in full.
    EXPECT_TRUE(format_file_element("file-7", "a", "x", false, 25.0, 1).contains("<name>a</name>"));
}

// For a picture, the rate comes from the clip's fps: 59.94 is written as timebase 60 with ntsc
// TRUE. The first check spans two lines, so it also fixes their order and indentation.
TEST(FormatFileElement, PictureRateIsTheClipsOwn) {
    const QString element =
        format_file_element("file-1", "a.mov", "u", false, 59.94, 10, 1280, 720, true, false);
    EXPECT_TRUE(element.contains("<timebase>60</timebase>\n                <ntsc>TRUE</ntsc>"));
    EXPECT_TRUE(element.contains("<width>1280</width>"));
    EXPECT_FALSE(element.contains("<audio>"));  // a picture without sound
}

// Quotes stay as they are, so the escaped text is meant for element content; a quoted attribute
// value would need them escaped as well.
TEST(DocumentText, EscapingAndSequenceId) {
    EXPECT_EQ(_xml_escape("Take 1 & 2 <b> \"q\" 'a' Дубль").toStdString(),
              "Take 1 &amp; 2 &lt;b&gt; \"q\" 'a' Дубль");
    // Existing entities are not recognised, so escaping the same text twice changes it. The "&"
    // must also be handled before "<" and ">" or in the same pass, or their new entities would be
    // escaped again.
    EXPECT_EQ(_xml_escape("&amp;").toStdString(), "&amp;amp;");
    // A control character cannot stand in XML 1.0 at all: it is replaced, not copied.
    EXPECT_EQ(_xml_escape(QString("a") + QChar(0x01) + "b\tc").toStdString(), "a\uFFFDb\tc");
    // The id is percent-encoded from UTF-8 bytes, so "Д" becomes %D0%94. Slash, underscore, dot,
    // hyphen and tilde are kept. Ampersand, quote and "<" are all encoded, so the id can stand in
    // an XML attribute without further escaping.
    EXPECT_EQ(_sequence_id("Corvalo Synced Timeline").toStdString(), "Corvalo%20Synced%20Timeline");
    EXPECT_EQ(_sequence_id("Д&a/b_c.d-e~f\"<").toStdString(), "%D0%94%26a/b_c.d-e~f%22%3C");
}

// ---- bad entries and failed writes ----------------------------------------------------------

TEST(ExportErrors, BadEntryFailsBeforeAnythingIsWritten) {
    TempDir dir;
    const QString out = dir.file("timeline.xml");
    // The bad entry comes second, so the exporter meets a good one first. This also lets the
    // message check below tell the clip's number, 2, from its index, 1.
    auto no_fps = entries_of({{.path = "/s/a.mov"}, {.path = "/s/b.mov"}});
    no_fps[1].video_info.json().erase("fps");
    auto no_path = entries_of({{.path = ""}});
    auto text_width = entries_of({{.path = "/s/a.mov"}});
    // The field is present but holds a string instead of a number, which must be rejected just
    // like a missing field.
    text_width[0].video_info.json()["width"] = "1920";
    for (const auto& entries : {no_fps, no_path, text_width}) {
        EXPECT_THROW(generate_fcp7_xml(DEFAULT_SEQUENCE_NAME, entries, out), XmlExportInputError);
    }
    // Runs the export again only to read the message. No failure is needed for the case where
    // nothing is thrown, because the loop above has already checked that this input throws.
    try {
        generate_fcp7_xml(DEFAULT_SEQUENCE_NAME, no_fps, out);
    } catch (const XmlExportInputError& e) {
        EXPECT_STREQ(e.what(), "Клип 2 (/s/b.mov): в video_info нет поля \"fps\"");
    }
    // Checked after all the failed calls, so it covers each kind of bad entry: the entries must be
    // validated before the target file is created.
    EXPECT_FALSE(QFileInfo::exists(out));
}

// The first export has to create both folders, and the second writes over the first. Its different
// sequence name makes the two texts differ, so an old file left in place would be noticed.
TEST(ExportErrors, CreatesMissingFoldersAndReplacesAnExistingFile) {
    TempDir dir;
    const QString out = dir.file("a/b/timeline.xml");
    const auto entries = entries_of({{.path = "/s/a.mov"}});
    generate_fcp7_xml(DEFAULT_SEQUENCE_NAME, entries, out);
    const QString text = generate_fcp7_xml("Second", entries, out);
    EXPECT_EQ(read_text(out), text);
    EXPECT_EQ(QDir(dir.file("a/b")).entryList(QDir::Files), QStringList{"timeline.xml"});
}

// The second export uses another sequence name, so either a new or a partly written document would
// differ from the previous text.
TEST(ExportErrors, FullDiskKeepsThePreviousDocumentWhole) {
    TempDir dir;
    const QString out = dir.file("timeline.xml");
    const auto entries = entries_of({{.path = "/s/a.mov"}});
    const QString previous = generate_fcp7_xml(DEFAULT_SEQUENCE_NAME, entries, out);
    {
        // The limit lasts only for this block. It must be gone before the checks and whatever runs
        // after them, and it is set only after the first document has been written in full.
        test::FileSizeLimit disk_full(64);
        EXPECT_THROW(generate_fcp7_xml("Second", entries, out), XmlExportError);
    }
    EXPECT_EQ(read_text(out), previous);
    // Hidden files are listed too, so a temporary file left behind under a dot name would be
    // found.
    EXPECT_EQ(QDir(dir.path()).entryList(QDir::Files | QDir::Hidden), QStringList{"timeline.xml"});
}

// Two ways for a write to fail that do not depend on permissions, so the test behaves the same for
// a user who may write anywhere: a plain file where the parent folder should be, and a folder
// where the document should be.
TEST(ExportErrors, UnwritableTargetGivesAClearErrorAndLeavesNothing) {
    TempDir dir;
    QFile blocker(dir.file("not-a-folder"));
    ASSERT_TRUE(blocker.open(QIODevice::WriteOnly));
    // Only the file's existence matters; it stays empty.
    blocker.close();
    QDir().mkpath(dir.file("taken.xml"));  // a folder where the file should go
    const auto entries = entries_of({{.path = "/s/a.mov"}});
    struct Case {
        QString out;
        // Just the beginning of the message is compared, so the rest of its wording may differ.
        // The two beginnings tell a failure to create the folder from a failure to write the file.
        const char* message_start;
    };
    for (const Case& c : {Case{dir.file("not-a-folder/timeline.xml"), "Не удалось создать папку"},
                          Case{dir.file("taken.xml"), "Не удалось записать файл"}}) {
        try {
            generate_fcp7_xml(DEFAULT_SEQUENCE_NAME, entries, c.out);
            // Without this line an export that returned normally would go unnoticed, since the
            // only other check is in the handler.
            ADD_FAILURE() << c.out.toStdString();
        } catch (const XmlExportError& e) {
            EXPECT_TRUE(QString::fromUtf8(e.what()).startsWith(QString::fromUtf8(c.message_start)))
                << e.what();
        }
    }
    // Lists files and folders in name order, Qt's default, so the expected list has to be sorted
    // too. Any extra entry beside the two obstacles makes it fail.
    EXPECT_EQ(QDir(dir.path()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot),
              (QStringList{"not-a-folder", "taken.xml"}));
    // The folder standing in the target's place must survive the failed export, with nothing
    // written into it.
    EXPECT_TRUE(QDir(dir.file("taken.xml")).isEmpty());
}

}  // namespace
}  // namespace corvalo
