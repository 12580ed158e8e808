// The FCPXML export: a table of runs, each written, validated against Apple's DTD and read back
// by an independent reader that checks every rational time against the results; a golden
// document; the import of our own FCPXML against that of our FCP7 XML.
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QUrl>
#include <cmath>
#include <map>
#include <ostream>

#include "interchange/fcpxml/fcpxml_document.h"
#include "interchange/fcpxml/rational_time.h"
#include "interchange/timeline_file.h"
#include "interchange/timeline_reader.h"
#include "interchange/xml_entries.h"
#include "interchange/xml_exporter.h"
#include "interchange/xml_importer.h"

namespace corvalo {
namespace {

using test::Clip;
using test::Fraction;
using test::TempDir;
using test::time_of;

// The run tables fill this struct by position, so a new field belongs at the end with a default;
// put anywhere else, it would shift the values of the rows that are already there.
struct Shot {
    Clip clip;
    int recording_channels = 2;
    int recording_rate = 48000;
    // Recorder seconds gained per second of clip: 200e-6 over 1800 s puts the recorder 0.36 s
    // further on at the clip's end.
    double drift_rate = 0.0;
    // The recording's channels the timeline plays (empty: all), as the channel survey would
    // find them.
    std::vector<int> channels_used{};
    // Left empty, the file has no timecode and the reader expects its asset to start at 0.
    std::optional<SourceTimecode> video_timecode{};
    std::optional<SourceTimecode> audio_timecode{};
    QString sync_method{};
};

// Builds the timecode from a label as a person would write it. The rate is dereferenced without a
// check, so fps must be one that timecode_rate_of accepts.
SourceTimecode timecode(int h, int m, int s, int f, double fps, bool drop_frame = false,
                        const char* source = "tag") {
    return source_timecode_of_label({h, m, s, f}, *timecode_rate_of(fps, drop_frame), source);
}

std::vector<SyncResultEntry> entries_of(const std::vector<Shot>& shots) {
    std::vector<SyncResultEntry> entries;
    for (const Shot& s : shots) {
        SyncResultEntry e = test::entry_of(s.clip);
        // An entry without recording info ignores the recording fields of its shot.
        if (e.audio_info) {
            e.audio_info->set_channels(s.recording_channels);
            e.audio_info->set_sample_rate(s.recording_rate);
            if (s.audio_timecode) e.audio_info->set_timecode(*s.audio_timecode);
        }
        if (s.video_timecode) e.video_info.set_timecode(*s.video_timecode);
        e.drift_rate = s.drift_rate;
        // For the clip at 12.5 s with 200 ppm over 1800 s this gives 12.5 + 0.36 = 12.86.
        e.offset_end = e.offset + s.drift_rate * s.clip.duration;
        e.sync_method = s.sync_method;
        e.message = e.synced ? QStringLiteral("Синхронизировано: %1с").arg(e.offset, 0, 'f', 3)
                             : QStringLiteral("Совпадение не найдено");
        entries.push_back(e);
    }
    return entries;
}

// The plan with each recording's channels as the shots name them.
EditPlan plan_of(const std::vector<Shot>& shots, const std::vector<SyncResultEntry>& entries) {
    // Keyed by recording, not by clip: when several shots share a recording and name channels, the
    // last one counts. The run test builds the same map for its reader, so both must follow the
    // same rule.
    std::map<QString, std::vector<int>> used;
    for (const Shot& s : shots) {
        if (!s.channels_used.empty()) used[s.clip.recording] = s.channels_used;
    }
    EditPlanOptions options;
    // The map is captured by value because the callback is stored in the options and should not
    // depend on this function's locals. A recording not in the map gets an empty list, for which
    // the reader expects no channel elements at all.
    options.channels_used = [used](const PlannedRecording& rec) {
        const auto it = used.find(rec.path);
        return it == used.end() ? std::vector<int>{} : it->second;
    };
    return build_edit_plan(entries, options);
}

// Decodes with Qt alone rather than with the exporter's own URL code, so a mistake in the encoding
// cannot be undone by a matching mistake here. In strict mode a malformed URL gives an empty path,
// which then matches no entry.
QString local_path(const char* url) {
    return QUrl::fromEncoded(QByteArray(url), QUrl::StrictMode).toLocalFile();
}

double frame_seconds(const pugi::xml_node& format) {
    return time_of(format, "frameDuration").seconds();
}

// A clip's time map as a line through its two points: media time of a clip time.
struct TimeLine {
    // The defaults are the identity, which is what a clip without a time map needs: its media time
    // equals its clip time.
    double t0 = 0.0, v0 = 0.0, slope = 1.0;
    double media(double t) const { return v0 + (t - t0) * slope; }
};

// Only the first and last points are read, so a bend between them would go unnoticed. They must
// differ in time: a map with a single point gives 0/0, and the NaN makes the later comparisons
// fail.
TimeLine time_line_of(const pugi::xml_node& clip) {
    const pugi::xml_node map = clip.child("timeMap");
    if (!map) return {};
    const pugi::xml_node first = map.first_child();
    const pugi::xml_node last = map.last_child();
    const double t0 = time_of(first, "time").seconds(), v0 = time_of(first, "value").seconds();
    const double t1 = time_of(last, "time").seconds(), v1 = time_of(last, "value").seconds();
    return {t0, v0, (v1 - v0) / (t1 - t0)};
}

// The time of day a file's timecode gives its first frame, in seconds, from the label alone.
double label_seconds(const SourceTimecode& tc) {
    // Drop-frame labels skip numbers, not frames, so the count has to come from
    // frames_since_midnight. For 00:01:00 frame 02 at 29.97 drop-frame it is 1800 frames, and 1800
    // * 1001 / 30000 = 60.06 s. The label must be a valid one, as both results are dereferenced
    // unchecked.
    const auto [label, drop] = *parse_timecode(tc.timecode);
    const double frames = static_cast<double>(*frames_since_midnight(label, tc.rate));
    return tc.rate.ntsc ? frames * 1001.0 / (tc.rate.nominal * 1000.0) : frames / tc.rate.nominal;
}

// Reads the document back and checks it against the entries it was written from: the event
// holds every clip once (synced ones as a synchronized clip whose recorder sits at the entry's
// offset to the sample, playing the channels `used` names), the project every synced clip on a
// frame of the sequence with the recorder at one shift for all, every tail within half a frame
// of the drifting recorder, and every file's timecode as its start.
void expect_document_matches(const QString& path, const std::vector<SyncResultEntry>& entries,
                             const std::map<QString, std::vector<int>>& used) {
    pugi::xml_document doc;
    // The ASSERT macros return from the function on failure, so this reader has to stay void. The
    // lambdas below that return a value use EXPECT instead.
    ASSERT_TRUE(doc.load_file(path.toLocal8Bit().constData()));
    const pugi::xml_node root = doc.child("fcpxml");
    ASSERT_STREQ(root.attribute("version").value(), "1.10");
    std::map<std::string, pugi::xml_node> resources;
    // References are resolved by id through this map. An unknown id yields an empty pugixml node,
    // whose children and attributes read as empty.
    for (const pugi::xml_node& r : root.child("resources").children())
        resources[r.attribute("id").value()] = r;
    // This map and the count of seen clips hold pointers into the caller's vector, which must not
    // change during the check. Each video path may occur only once in a run, or one entry would
    // hide another.
    std::map<QString, const SyncResultEntry*> by_path;
    double shift = 0.0;
    for (const auto& e : entries) {
        by_path[e.video_path] = &e;
        // The shift moves the whole timeline right just enough for the earliest clip to start at
        // 0. With offsets -4.123, 80.5 and 30 it is 4.123, so the clips go to 0, 84.623 and
        // 34.623; with no negative offset it stays 0.
        if (e.synced) shift = std::max(shift, -e.offset);
    }
    // Goes from the clip's ref to its asset and from there to the file's path, the one key shared
    // with the entries. An unknown file is reported once and returned as null, and the callers
    // then skip the clip.
    const auto entry_of_clip = [&](const pugi::xml_node& clip) -> const SyncResultEntry* {
        const pugi::xml_node asset = resources[clip.attribute("ref").value()];
        const QString file = local_path(asset.child("media-rep").attribute("src").value());
        EXPECT_TRUE(by_path.count(file)) << file.toStdString();
        return by_path.count(file) ? by_path[file] : nullptr;
    };
    // The picture's file: its start is its timecode, on its frames, and its clips say DF/NDF.
    const auto check_picture_timecode = [&](const pugi::xml_node& picture,
                                            const SyncResultEntry& e) {
        const pugi::xml_node asset = resources[picture.attribute("ref").value()];
        const Fraction start = time_of(asset, "start");
        const auto tc = e.video_info.timecode();
        const double fd = frame_seconds(resources[asset.attribute("format").value()]);
        // std::remainder measures the signed distance to the nearest multiple, so a value a hair
        // below a whole frame counts as near 0 and not as almost one frame off.
        EXPECT_NEAR(std::remainder(start.seconds(), fd), 0.0, 1e-9) << "start not on frames";
        EXPECT_NEAR(start.seconds(), tc ? label_seconds(*tc) : 0.0, 1e-9) << "picture timecode";
        EXPECT_STREQ(picture.attribute("tcFormat").value(),
                     tc && tc->rate.drop_frame ? "DF" : "NDF");
        // The clip must start exactly where its asset does, which means the picture is used from
        // its first frame.
        EXPECT_EQ(time_of(picture, "start").seconds(), start.seconds());
    };

    // Recorder time (seconds in its file) at a picture's first frame and at the end of its
    // stretch, from the connected clip: its offset in the picture's time, its start through its
    // time map, both less the files' own starts.
    struct RecorderRead {
        // Found by running the recorder's line back to the picture's first frame, so it is
        // negative when the recording starts after the camera.
        double at_clip_start = 0.0;
        double at_clip_end = 0.0;  // recorder time at the end of the stretch, minus its clip time
        double begins = 0.0;
        double length = 0.0;
    };
    const auto read_recorder = [&](const pugi::xml_node& picture, double clip_length,
                                   const SyncResultEntry& e) {
        const pugi::xml_node rec = picture.find_child_by_attribute("lane", "-1");
        EXPECT_TRUE(rec) << "no recorder under " << picture.attribute("name").value();
        const pugi::xml_node asset = resources[rec.attribute("ref").value()];
        const int rate = asset.attribute("audioRate").as_int();
        EXPECT_EQ(local_path(asset.child("media-rep").attribute("src").value()), *e.audio_path);
        const Fraction origin = time_of(asset, "start");
        const auto tc = e.audio_info->timecode();
        // The expected start is rounded to a whole sample of the recording's own rate, because a
        // timecode's time need not fall on one.
        EXPECT_NEAR(origin.seconds(),
                    tc ? std::llround(tc->start_seconds * rate) / double(rate) : 0.0, 1e-12)
            << "recorder timecode";
        EXPECT_TRUE(origin.on_grid(rate)) << "recorder start not on samples";
        const Fraction offset = time_of(rec, "offset");
        const Fraction start = time_of(rec, "start");
        const Fraction length = time_of(rec, "duration");
        // On samples from the picture's first frame, which stands on its timecode's frame.
        const Fraction picture_start = time_of(picture, "start");
        // The subtraction is done on integers, as doubles would blur the sample check below. With
        // an offset of 1921/48000 s and a picture start of 1/25 s it gives (48025 - 48000) /
        // 1200000 = 1/48000 s, one sample.
        const Fraction from_picture{offset.num * picture_start.den - picture_start.num * offset.den,
                                    offset.den * picture_start.den};
        EXPECT_TRUE(from_picture.on_grid(rate) && length.on_grid(rate)) << "not on samples";
        const TimeLine map = time_line_of(rec);
        // Without a time map the start is a place in the file and must be on a sample. With one it
        // is a time of the mapped clip, and only the map turns it into a place in the file.
        if (!rec.child("timeMap")) {
            EXPECT_TRUE(start.on_grid(rate)) << "not on samples";
        }
        RecorderRead r;
        r.begins = from_picture.seconds();
        r.length = length.seconds();
        // Going back by r.begins extends the line to the picture's first frame. For the clip at
        // -4.123 s, a recorder that begins 4.123 s into the picture at its own time 0 gives 0 -
        // 4.123, the entry's offset again.
        r.at_clip_start = map.media(start.seconds() - r.begins) - origin.seconds();
        const double end_time = r.begins + r.length;
        // Taking the clip time off leaves the offset plus the drift so far: at 1800 s with 200 ppm
        // from 12.5 s, the media time 1812.86 becomes 12.86.
        r.at_clip_end = map.media(start.seconds() + r.length) - origin.seconds() - end_time;
        EXPECT_GE(r.begins, -1e-9);
        EXPECT_LE(r.begins + r.length, clip_length + 1e-9);
        // The channels played: those the survey kept, every other one switched off.
        const auto it = used.find(*e.audio_path);
        std::vector<int> on, off;
        for (const pugi::xml_node& source : rec.children("audio-channel-source")) {
            // srcCh is a comma-separated list counted from 1, while the survey's channels count
            // from 0. A source without the enabled attribute counts as switched on.
            for (const QString& n : QString(source.attribute("srcCh").value()).split(','))
                (source.attribute("enabled").as_int(1) ? on : off).push_back(n.toInt() - 1);
        }
        if (it == used.end()) {
            EXPECT_TRUE(on.empty() && off.empty()) << "channels picked without a survey";
        } else {
            EXPECT_EQ(on, it->second);
            // No channel may be left unmentioned: the eight-channel recording with seven kept must
            // also list its last one as off, 7 + 1 = 8.
            EXPECT_EQ(on.size() + off.size(), static_cast<std::size_t>(e.audio_info->channels()));
        }
        return r;
    };

    // The event.
    const pugi::xml_node event = root.child("event");
    std::map<const SyncResultEntry*, int> seen;
    double worst_head = 0.0, worst_tail = 0.0;  // seconds
    for (const pugi::xml_node& item : event.children()) {
        const std::string kind = item.name();
        // The project holds the synced clips a second time, and counting them here would break the
        // check that each entry is seen once. It is read on its own below.
        if (kind == "project") continue;
        const pugi::xml_node picture =
            kind == "sync-clip" ? item.child("spine").child("asset-clip") : item;
        const SyncResultEntry* e = entry_of_clip(picture);
        if (!e) continue;
        ++seen[e];
        check_picture_timecode(picture, *e);
        const pugi::xml_node format = resources[picture.attribute("format").value()];
        const double fd = frame_seconds(format);
        const Fraction length = time_of(picture, "duration");
        EXPECT_NEAR(std::remainder(length.seconds(), fd), 0.0, 1e-9) << "not on frames";
        // A clip that was not synced stands in the event bare, without a sync-clip around it, and
        // carries only its keyword, so the recorder checks do not apply.
        if (kind != "sync-clip") {
            EXPECT_EQ(e->synced, false) << kind;
            EXPECT_STREQ(item.child("keyword").attribute("value").value(), "Corvalo: not synced");
            continue;
        }
        EXPECT_TRUE(e->synced);
        // How it was synced, where the run says.
        const std::map<QString, std::string> keywords{{"timecode", "Corvalo: synced by timecode"},
                                                      {"ltc", "Corvalo: synced by LTC"},
                                                      {"sound", "Corvalo: synced by sound"}};
        // A missing keyword reads as an empty value, so an entry with no sync method, or an
        // unknown one, passes only when no keyword value was written.
        EXPECT_EQ(item.child("keyword").attribute("value").value(),
                  keywords.count(e->sync_method) ? keywords.at(e->sync_method) : std::string());
        const int rate = e->audio_info->sample_rate();
        const RecorderRead r = read_recorder(picture, length.seconds(), *e);
        // Rounding to the nearest sample costs at most half a sample; the extra 0.01 absorbs
        // floating-point error. At 48000 Hz, 61.123456 s is sample 2933925.888, so sample 2933926
        // is 0.112 off.
        EXPECT_NEAR(r.at_clip_start, e->offset, 0.51 / rate) << "head off";
        // The drift: the recorder's time at the end of its stretch.
        const double end_clip_time = r.begins + r.length;
        const double wanted_end = e->offset + e->drift_rate * end_clip_time;
        // This is what demands a time map for real drift: 200 ppm over 1800 s is 360 ms, far
        // beyond the 16.7 ms of half a frame at 29.97. The 1 ppm over 60 s of the short clip is
        // 0.06 ms and passes with or without one.
        EXPECT_LE(std::abs(r.at_clip_end - wanted_end), 0.5 * fd) << "tail off";
        worst_head = std::max(worst_head, std::abs(r.at_clip_start - e->offset) * rate);
        worst_tail = std::max(worst_tail, std::abs(r.at_clip_end - wanted_end));
        // A missing active attribute means the sound is on, so only an explicit 0 counts as
        // switched off. It is expected exactly when the camera file has sound of its own.
        const bool disabled =
            item.child("sync-source").child("audio-role-source").attribute("active").as_int(1) == 0;
        EXPECT_EQ(disabled, e->video_info.has_audio()) << "camera sound not switched off";
    }
    // An entry that never turned up is created here with a count of 0, so lost clips fail as well
    // as doubled ones.
    for (const auto& e : entries) EXPECT_EQ(seen[&e], 1) << e.video_path.toStdString();
    std::cout << "[ FCPXML ] read back: head at most " << worst_head
              << " samples off, tail at most " << worst_tail * 1000.0 << " ms off\n";

    // The project.
    const pugi::xml_node sequence = event.child("project").child("sequence");
    const double seq_fd = frame_seconds(resources[sequence.attribute("format").value()]);
    const pugi::xml_node gap = sequence.child("spine").child("gap");
    // The gap must last as long as the sequence, since the clips hang from it on lanes of 1 and up
    // and so may overlap in time.
    EXPECT_EQ(time_of(gap, "duration").seconds(), time_of(sequence, "duration").seconds());
    int placed = 0;
    for (const pugi::xml_node& clip : gap.children("sync-clip")) {
        ++placed;
        EXPECT_GE(clip.attribute("lane").as_int(), 1);
        const Fraction at = time_of(clip, "offset");
        const Fraction length = time_of(clip, "duration");
        // The grid here is the sequence's frame, not the clip's own, which matters in the runs
        // that mix rates.
        EXPECT_NEAR(std::remainder(at.seconds(), seq_fd), 0.0, 1e-9);
        EXPECT_NEAR(std::remainder(length.seconds(), seq_fd), 0.0, 1e-9);
        const pugi::xml_node picture = clip.child("spine").child("asset-clip");
        const SyncResultEntry* e = entry_of_clip(picture);
        if (!e) continue;
        check_picture_timecode(picture, *e);
        // Recorder time t lands at t + shift on the sequence, to half a frame.
        const RecorderRead r = read_recorder(picture, length.seconds(), *e);
        // Second 0 of a recording must land at the shift whichever clip it is worked out from.
        // Each clip is moved to a frame of the sequence, which explains the allowance of half a
        // frame.
        EXPECT_NEAR(at.seconds() - r.at_clip_start, shift, 0.5 * seq_fd + 1e-9);
        EXPECT_NEAR(at.seconds() + length.seconds(), e->offset + shift + e->video_info.duration(),
                    0.5 * seq_fd + 1e-9);
    }
    const auto synced = std::count_if(entries.begin(), entries.end(), [](const auto& e) {
        // Only synced entries with a recording belong in the project. The count is compared with
        // the clips found there, so a clip left out altogether is noticed too.
        return e.synced && e.audio_path && !e.audio_path->isEmpty();
    });
    EXPECT_EQ(placed, synced);
}

// Without the DTD the test still passes after the weaker check and says so in its output, so a
// green run proves validity only where that line is absent.
void expect_valid(const QString& path) {
    const QString dtd = test::fcpxml_dtd(QStringLiteral("FCPXMLv1_10.dtd"));
    if (dtd.isEmpty()) {
        std::cout << "[ SKIPPED DTD ] Apple's FCPXML DTD not found (set CORVALO_FCPXML_DTD_DIR); "
                     "only well-formedness checked\n";
        test::expect_well_formed(path);
        return;
    }
    const ProcessResult r =
        test::run_tool(QStringLiteral("xmllint"),
                       {QStringLiteral("--noout"), QStringLiteral("--dtdvalid"), dtd, path});
    // xmllint writes its validation errors to standard error, and --noout keeps the document
    // itself out of the output, so silence means valid.
    EXPECT_TRUE(r.std_err.isEmpty()) << r.std_err.toStdString();
}

struct RunCase {
    const char* name;
    std::vector<Shot> shots;
};

// GoogleTest finds this by its name and argument type and prints the run's name in failures
// instead of the raw bytes of the struct.
void PrintTo(const RunCase& c, std::ostream* os) { *os << c.name; }

class FcpxmlRun : public ::testing::TestWithParam<RunCase> {};

TEST_P(FcpxmlRun, ValidatesAndPlacesEveryClipExactly) {
    const auto& shots = GetParam().shots;
    const auto entries = entries_of(shots);
    TempDir tmp;
    // The spaces, Cyrillic letters, "&", "#" and "%" are there on purpose: writing, validating and
    // reading back must all cope with such a path.
    const QString path = tmp.file(QStringLiteral("Таймлайн & #1 %.fcpxml"));
    const QString text = _format_fcpxml(plan_of(shots, entries), DEFAULT_SEQUENCE_NAME);
    EXPECT_FALSE(text.endsWith(u'\n'));
    write_timeline_file(path, text);
    expect_valid(path);
    std::map<QString, std::vector<int>> used;
    for (const Shot& s : shots) {
        if (!s.channels_used.empty()) used[s.clip.recording] = s.channels_used;
    }
    expect_document_matches(path, entries, used);
}

const QString kRec = QStringLiteral("/media/day 1/sound/rec_A.wav");
// 14:03:20:00 at 23.976 is 1214400 frames, and 1214400 * 1001 / 24000 = 50650.6 s, not the 50600 s
// that the label suggests.
const SourceTimecode kRecTimecode = timecode(14, 3, 20, 0, 23.976, false, "bext");

// Each run's name becomes part of its test's name, so it must be unique and made of letters,
// digits and underscores only. In the second run the clip at 80.5 s lasts 20 s, to 100.5 s, past
// the end of its 90 s recording, so the recorder covers only its first 9.5 s. In the drift run two
// clips share a recording but drift differently, so drift belongs to the clip and not to the
// recording.
INSTANTIATE_TEST_SUITE_P(
    Runs, FcpxmlRun,
    ::testing::Values(
        // Each camera's timecode at its own rate (drop-frame at 29.97, near midnight at 50),
        // the recorder's from its bext chunk.
        RunCase{"mixed_rates_with_timecode",
                {{{"/media/day 1/A/a2398.mov", 23.976, 12.0, true, 3.25, kRec, 600},
                  2,
                  48000,
                  0.0,
                  {},
                  timecode(14, 3, 27, 11, 23.976, false, "tmcd"),
                  kRecTimecode,
                  "timecode"},
                 {{"/media/day 1/B/b25.mov", 25.0, 10.0, true, 40.5, kRec, 600},
                  2,
                  48000,
                  0.0,
                  {},
                  timecode(10, 0, 0, 0, 25.0),
                  kRecTimecode,
                  "sound"},
                 {{"/media/day 1/A/a2997.mov", 29.97, 9.0, true, 61.123456, kRec, 600},
                  2,
                  48000,
                  0.0,
                  {},
                  timecode(0, 1, 0, 2, 29.97, true, "ltc"),
                  kRecTimecode,
                  "ltc"},
                 {{"/media/day 1/C/c50.mov", 50.0, 7.0, true, 100.017, kRec, 600},
                  2,
                  48000,
                  0.0,
                  {},
                  timecode(23, 59, 59, 20, 50.0),
                  kRecTimecode,
                  "sound"},
                 {{"/media/day 1/A/a2997b.mov", 29.97, 8.0, true, 300.0009, kRec, 600},
                  2,
                  48000,
                  0.0,
                  {},
                  {},
                  kRecTimecode,
                  "sound"}}},
        RunCase{"negative_offset_and_past_the_end",
                {{{"/m/A/early.mov", 25.0, 20.0, true, -4.123458333, kRec, 90}},
                 {{"/m/A/late.mov", 25.0, 20.0, true, 80.5, kRec, 90}},
                 {{"/m/B/inside.mov", 29.97, 10.0, true, 30.0, kRec, 90}}}},
        // LTC on the second channel of a pair and on the last of eight: left out.
        RunCase{
            "mono_stereo_eight_channels_with_ltc",
            {{{"/m/A/1.mov", 25.0, 10.0, true, 1.5, "/m/rec/mono.wav", 60}, 1},
             {{"/m/A/2.mov", 25.0, 10.0, true, 2.5, "/m/rec/stereo.wav", 60}, 2},
             {{"/m/A/3.mov", 25.0, 10.0, true, 3.5, "/m/rec/pair_ltc.wav", 60}, 2, 48000, 0.0, {0}},
             {{"/m/A/4.mov", 25.0, 10.0, true, 13.5, "/m/rec/poly8_ltc.wav", 60},
              8,
              96000,
              0.0,
              {0, 1, 2, 3, 4, 5, 6},
              {},
              timecode(9, 59, 50, 0, 25.0, false, "ltc"),
              "ltc"}}},
        RunCase{
            "drift_200_ppm_over_30_min",
            {{{"/m/A/fast.mov", 29.97, 1800.0, true, 12.5, "/m/rec/long1.wav", 2000},
              2,
              48000,
              200e-6,
              {},
              timecode(1, 0, 0, 0, 29.97, true),
              timecode(0, 59, 47, 12, 29.97, true, "bext"),
              "timecode"},
             {{"/m/B/slow.mov", 23.976, 1800.0, true, 5.25, "/m/rec/long2.wav", 2000},
              2,
              48000,
              -200e-6},
             {{"/m/C/tiny.mov", 25.0, 60.0, true, 7.0, "/m/rec/long2.wav", 2000}, 2, 48000, 1e-6}}},
        RunCase{"names_and_unsynced",
                {{{"/m/Кадр 1/Take \"1\" & 2 #3 100%.mov", 25.0, 10.0, true, 2.0,
                   "/m/Звук/Дубль 1 & 'b'.wav", 60}},
                 {{"/m/Кадр 1/не найден.mov", 25.0, 6.0, false}},
                 {{"/m/drone/no sound.mp4", 29.97, 5.0, false, 0.0, {}, 60.0, false}}}}),
    [](const auto& test_case) { return std::string(test_case.param.name); });

TEST(Fcpxml, RationalTimesAreExact) {
    EXPECT_EQ(frame_duration(29.97).text(), "1001/30000s");
    EXPECT_EQ(frame_duration(23.976).text(), "1001/24000s");
    EXPECT_EQ(frame_duration(59.94).text(), "1001/60000s");
    EXPECT_EQ(frame_duration(25.0).text(), "1/25s");
    // The fraction has to come out in lowest terms with whole numbers, so 1/12.5 is written 2/25.
    // Zero, further down, is written without a denominator.
    EXPECT_EQ(frame_duration(12.5).text(), "2/25s");
    EXPECT_EQ(frames_time(30000, frame_duration(29.97)).text(), "1001s");
    // 1/25 s is 1920/48000 s, and one sample more makes 1921/48000 s, with no rounding on the way.
    EXPECT_EQ((samples_time(1, 48000) + frames_time(1, frame_duration(25.0))).text(),
              "1921/48000s");
    EXPECT_EQ(samples_time(0, 48000).text(), "0s");
}

TEST(Fcpxml, UrlsAreAbsoluteAndPercentEncoded) {
    EXPECT_EQ(_fcpxml_url("/media/Take 1 & 2 #3 100%.wav").toStdString(),
              "file:///media/Take%201%20%26%202%20%233%20100%25.wav");
    EXPECT_EQ(_fcpxml_url("/m/Звук.wav").toStdString(), "file:///m/%D0%97%D0%B2%D1%83%D0%BA.wav");
    // A relative path has to be made absolute first, and there is no "localhost" here, unlike in
    // the FCP7 URLs.
    EXPECT_TRUE(_fcpxml_url("relative.mov").startsWith("file:///"));
}

TEST(Fcpxml, MatchesGoldenDocument) {
    const SourceTimecode recorder = timecode(0, 59, 59, 12, 25.0, false, "bext");
    const auto entries = entries_of(
        {{{"/media/A cam/A001 & 1.mov", 25.0, 4.0, true, -0.5, "/media/rec/Дубль 1.wav", 30},
          2,
          48000,
          0.0,
          {},
          timecode(1, 0, 0, 0, 25.0, false, "tmcd"),
          recorder,
          "timecode"},
         {{"/media/B cam/B001.mov", 29.97, 3.0, true, 10.01, "/media/rec/Дубль 1.wav", 30},
          2,
          48000,
          0.0,
          {},
          timecode(1, 0, 10, 2, 29.97, true),
          recorder,
          "sound"},
         {{"/media/B cam/B002.mov", 29.97, 2.0, false}}});
    // The entries go in without plan options, so no channel survey takes part and the document
    // shows the default channel handling.
    const QString text = _format_fcpxml(entries, DEFAULT_SEQUENCE_NAME);
    QFile golden(test::data_path(QStringLiteral("golden/fcpxml/two_cameras.fcpxml")));
    ASSERT_TRUE(golden.open(QIODevice::ReadOnly));
    // The text is compared character by character, so any intended change to the output, even in
    // spacing, needs a new golden file.
    EXPECT_EQ(text.toStdString(), QString::fromUtf8(golden.readAll()).toStdString());
}

TEST(Fcpxml, ImportListsTheSameMediaAsTheFcp7Timeline) {
    TempDir tmp;
    QDir().mkpath(tmp.file("Кадр A"));
    const QString clip1 = tmp.file("Кадр A/take 1 & 2.mov");
    const QString clip2 = tmp.file("Кадр A/take #3.mov");
    const QString rec = tmp.file("rec 100%.wav");
    // Empty files are enough, as the import only has to find them on the disk. "gone.mov" is
    // deliberately not created, so it should be listed as missing.
    for (const QString& f : {clip1, clip2, rec}) {
        QFile file(f);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    }
    const auto entries = entries_of({{{clip1, 25.0, 5.0, true, 1.0, rec, 60}},
                                     {{clip2, 25.0, 5.0, false}},
                                     {{tmp.file("gone.mov"), 25.0, 5.0, false}}});
    generate_fcp7_xml(DEFAULT_SEQUENCE_NAME, entries, tmp.file("t.xml"));
    generate_fcpxml(DEFAULT_SEQUENCE_NAME, entries, tmp.file("t.fcpxml"));
    const Fcp7Media fcp7 = parse_fcp7_xml(tmp.file("t.xml"));
    // The same parser is given both formats, whatever its name says.
    const Fcp7Media fcpxml = parse_fcp7_xml(tmp.file("t.fcpxml"));
    auto sorted = [](QStringList l) {
        l.sort();
        return l;
    };
    // Only the videos are sorted, so the two formats may list them in a different order; the sound
    // and the missing files must agree in order too.
    EXPECT_EQ(sorted(fcpxml.video), sorted(fcp7.video));
    EXPECT_EQ(fcpxml.audio, fcp7.audio);
    EXPECT_EQ(fcpxml.missing, fcp7.missing);
    // Fixed expectations guard against both imports agreeing on empty lists. Two of the three
    // videos exist.
    EXPECT_EQ(fcpxml.video.size(), 2);
    EXPECT_EQ(fcpxml.audio, QStringList{rec});
}

TEST(Fcpxml, BadEntryWritesNothing) {
    TempDir tmp;
    std::vector<SyncResultEntry> entries = entries_of({{{"/m/a.mov"}}});
    // Without its frame rate the clip cannot be placed on frames, so the export has to refuse the
    // entry.
    entries[0].video_info.json().erase("fps");
    EXPECT_THROW(generate_fcpxml(DEFAULT_SEQUENCE_NAME, entries, tmp.file("t.fcpxml")),
                 XmlExportInputError);
    // The folder must stay empty, so neither a partial document nor a temporary file may remain
    // after the exception.
    EXPECT_TRUE(QDir(tmp.path()).isEmpty());
}

}  // namespace
}  // namespace corvalo
