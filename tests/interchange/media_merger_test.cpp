// Merged media: the filter chain and command line, output names, the batch's reports and
// errors, cancellation, a disk that fills, and real merges checked for copied picture packets,
// AAC sound, duration and the recorder sound's alignment with the clip.
#include "interchange/media_merger.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <atomic>
#include <cmath>
#include <nlohmann/json.hpp>
#include <thread>

#include "support/test_support.h"

// GoogleTest looks this overload up by argument type, so it has to sit in the global namespace
// beside QString. It makes a failed comparison print readable text instead of raw bytes.
inline void PrintTo(const QString& s, std::ostream* os) { *os << '"' << s.toStdString() << '"'; }

namespace corvalo {
namespace {

// Shared by the noise source, the clip maker, the decoder and the lag measurement, so a sample
// index divided by it is a time in seconds in each of them.
constexpr int kRate = 48000;

// Pins the exact filter text for the recorder sound: cut, then delay, then clock correction. The
// cut asks for half a second more than the clip lasts (60.0 becomes 60.500000), and the delay and
// correction steps appear just when they would change something.
TEST(MergeFilter, ChainFollowsOffsetAndDrift) {
    struct Case {
        // Offset and duration are in seconds. A positive offset is where in the recording the clip
        // begins; a negative one means the clip began first, so the cut starts at 0 and the sound
        // is delayed. Drift is a rate: 0.00002 is 20 microseconds per second.
        double offset, duration, drift;
        const char* chain;
    };
    // Delays are cut to a microsecond, not rounded: 4123.4589 ms gives 4123.458, and 0.0004 ms
    // gives no delay at all. Drift is applied at 100 times 48000 so that small rates survive as
    // whole numbers: 4800000 * 1.00002 = 4800096, where 48000.96 could not be written exactly. A
    // drift of 0.00000009 would change that rate by 0.43, so the step is left out, and -0.7 is
    // held at half speed, 2400000.
    const Case cases[] = {
        {12.5, 60.0, 0.0, "atrim=start=12.500000:duration=60.500000,asetpts=PTS-STARTPTS"},
        {-0.75, 10.0, 0.0,
         "atrim=start=0.000000:duration=10.500000,asetpts=PTS-STARTPTS,adelay=delays=750.000:all="
         "1"},
        {-4.1234589, 10.0, 0.0,
         "atrim=start=0.000000:duration=10.500000,asetpts=PTS-STARTPTS,adelay=delays=4123.458:all="
         "1"},
        {-0.0005, 10.0, 0.0,
         "atrim=start=0.000000:duration=10.500000,asetpts=PTS-STARTPTS,adelay=delays=0.500:all=1"},
        {-0.0000004, 10.0, 0.0, "atrim=start=0.000000:duration=10.500000,asetpts=PTS-STARTPTS"},
        {1.0, 2.0, 0.00002,
         "atrim=start=1.000000:duration=2.500000,asetpts=PTS-STARTPTS,"
         "aresample=48000,asetrate=4800096,aresample=4800000,asetrate=48000"},
        {1.0, 2.0, 0.000005,
         "atrim=start=1.000000:duration=2.500000,asetpts=PTS-STARTPTS,"
         "aresample=48000,asetrate=4800024,aresample=4800000,asetrate=48000"},
        {1.0, 2.0, 0.00000009, "atrim=start=1.000000:duration=2.500000,asetpts=PTS-STARTPTS"},
        {1.0, 2.0, -0.7,
         "atrim=start=1.000000:duration=2.500000,asetpts=PTS-STARTPTS,"
         "aresample=48000,asetrate=2400000,aresample=4800000,asetrate=48000"},
        {-2.0, 2.0, -0.001,
         "atrim=start=0.000000:duration=2.500000,asetpts=PTS-STARTPTS,adelay=delays=2000.000:all=1,"
         "aresample=48000,asetrate=4795200,aresample=4800000,asetrate=48000"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(_merge_filter_chain(c.offset, c.duration, c.drift), c.chain)
            << c.offset << " " << c.drift;
    }
}

// Compares whole argument lists, since order matters to FFmpeg: options placed after the inputs
// apply to the output, and the order of the maps decides the numbering of the output's streams.
TEST(MergeFilter, CommandLineMapsStreamsByMode) {
    // The relative name "-clip.mov" goes in and an absolute path behind "file:" is expected. The
    // prefix also keeps a colon in a path from being taken for a protocol name.
    const QString clip = QDir::current().absoluteFilePath("-clip.mov");  // never read as an option
    const QStringList head{
        "-y",
        "-hide_banner",
        "-loglevel",
        "error",
        "-i",
        "file:" + clip,
        "-i",
        "file:/rec/a.wav",
        "-filter_complex",
        "[1:a:0]atrim=start=12.500000:duration=60.500000,asetpts=PTS-STARTPTS[rec_out]"};
    const QStringList codec{"-c:v", "copy", "-c:a", "aac", "-b:a", "320k"};
    // The filter cuts 60.5 seconds of sound, and this -t brings the output back to the clip's own
    // 60.
    const QStringList tail{"-t", "60.000000", "-movflags", "+faststart",
                           "file:/out/-clip_synced.mov"};
    // Builds the two labels of one output sound stream. The index counts sound streams in the
    // output, so the recorder is 0 when alone and 1 when the camera's sound comes before it.
    const auto label = [](int stream, const QString& title) {
        const QString spec = QStringLiteral("-metadata:s:a:%1").arg(stream);
        return QStringList{spec, "title=" + title, spec, "handler_name=" + title};
    };
    const QStringList replace{"-map", "0:v:0", "-map", "[rec_out]"};
    // The question mark makes the camera sound optional, so FFmpeg does not fail on a clip that
    // has none.
    const QStringList add{"-map", "0:v:0", "-map", "0:a:0?", "-map", "[rec_out]"};
    const auto args = [&](const char* mode) {
        return _merge_arguments("-clip.mov", "/rec/a.wav", 12.5, 60.0, "/out/-clip_synced.mov", 0.0,
                                mode);
    };
    EXPECT_EQ(args("replace"), head + replace + codec + label(0, "Recorder") + tail);
    EXPECT_EQ(args("add"), head + add + codec + label(0, "Camera") + label(1, "Recorder") + tail);
    // A mode that is neither name gives the same command as "replace".
    EXPECT_EQ(args("other"), head + replace + codec + label(0, "Recorder") + tail);
}

// The recorder's live channels: one track in "replace" (the channel, the pair, or a mono mix),
// one mono track per channel of a poly file in "add"; PCM in AVI and Matroska.
TEST(MergeFilter, ChannelsTracksAndCodecs) {
    struct Case {
        // Channel indices count from 0 here and in the pan filters, while the track titles count
        // from 1: channel 2 is titled "Recorder ch 3".
        std::vector<int> used;
        const char* mode;
        const char* output;
        bool camera_sound;
        const char* graph_tail;  // after the cut
        QStringList maps;        // after 0:v:0
        QStringList titles;      // per sound stream, in order
        const char* codec;
        // Channels in the recorder file, as opposed to those in use. Rows that leave it out
        // describe a six-channel file; the stereo row sets 2.
        int file_channels = 6;
    };
    // A mix weights its n channels by 1/n, as in 0.5 for two and 0.333333 for three, so the sum
    // stays within full scale. Separate tracks need asplit first, because a filter output can feed
    // just one consumer. In the last row a single channel in "add" needs no split, and with no
    // camera sound the recorder's title moves up to stream 0 although the optional camera map
    // stays.
    const Case cases[] = {
        {{0},
         "replace",
         "/o/a.mov",
         true,
         ",pan=mono|c0=c0[rec_out]",
         {"[rec_out]"},
         {"Recorder ch 1"},
         "aac"},
        {{0, 1},
         "replace",
         "/o/a.mkv",
         true,
         ",pan=stereo|c0=c0|c1=c1[rec_out]",
         {"[rec_out]"},
         {"Recorder ch 1+2"},
         "pcm_s24le",
         2},
        {{1, 3},
         "replace",
         "/o/a.m4v",
         true,
         ",pan=mono|c0=0.5*c1+0.5*c3[rec_out]",
         {"[rec_out]"},
         {"Recorder mix ch 2+4"},
         "aac"},
        {{0, 2, 5},
         "replace",
         "/o/a.mp4",
         true,
         ",pan=mono|c0=0.333333*c0+0.333333*c2+0.333333*c5[rec_out]",
         {"[rec_out]"},
         {"Recorder mix ch 1+3+6"},
         "aac"},
        {{2, 4, 5},
         "add",
         "/o/a.avi",
         true,
         ",asplit=3[rec_in0][rec_in1][rec_in2];[rec_in0]pan=mono|c0=c2[rec_out0];"
         "[rec_in1]pan=mono|c0=c4[rec_out1];[rec_in2]pan=mono|c0=c5[rec_out2]",
         {"0:a:0?", "[rec_out0]", "[rec_out1]", "[rec_out2]"},
         {"Camera", "Recorder ch 3", "Recorder ch 5", "Recorder ch 6"},
         "pcm_s24le"},
        {{0},
         "add",
         "/o/a.mp4",
         false,
         ",pan=mono|c0=c0[rec_out]",
         {"0:a:0?", "[rec_out]"},
         {"Recorder ch 1"},
         "aac"},
    };
    for (const Case& c : cases) {
        const QStringList args =
            _merge_arguments("/v/clip.mov", "/r/poly.wav", 1.0, 2.0, c.output, 0.0, c.mode,
                             {c.used, c.camera_sound, c.file_channels});
        const QString graph = args[args.indexOf("-filter_complex") + 1];
        EXPECT_EQ(graph, "[1:a:0]atrim=start=1.000000:duration=2.500000,asetpts=PTS-STARTPTS" +
                             QString(c.graph_tail))
            << c.output;
        QStringList maps;
        // Starts just past the picture's own map value, so the list holds the sound maps in output
        // order.
        for (qsizetype i = args.indexOf("0:v:0") + 1; i < args.size(); ++i) {
            if (args[i - 1] == "-map") maps << args[i];
        }
        EXPECT_EQ(maps, c.maps) << c.output;
        EXPECT_EQ(args[args.indexOf("-c:a") + 1], c.codec) << c.output;
        for (int s = 0; s < c.titles.size(); ++s) {
            // The stream specifier occurs twice, before the title and before the handler name.
            // indexOf finds the first, so the next argument is the title.
            const qsizetype at = args.indexOf(QStringLiteral("-metadata:s:a:%1").arg(s));
            ASSERT_GE(at, 0) << c.output << " " << s;
            EXPECT_EQ(args[at + 1], "title=" + c.titles[s]) << c.output;
        }
        // The index after the last expected stream must have no label, which catches an extra
        // sound track or a numbering that is off by one.
        EXPECT_LT(args.indexOf(QStringLiteral("-metadata:s:a:%1").arg(c.titles.size())), 0);
    }
}

TEST(MergeNames, ExtensionCounterAndSeparators) {
    // The extension is lowered and kept for mov and m4v; mxf, webm and a missing one become mp4.
    // Just the last dot starts an extension, and a leading dot does not, so ".hidden" stays whole.
    // Backslashes turn into underscores because they separate folders on Windows, where "..\"
    // inside a name would climb out of the output folder.
    const std::pair<const char*, const char*> cases[] = {
        {"/a/clip.MOV", "clip_synced.mov"},
        {"/a/clip.mxf", "clip_synced.mp4"},
        {"/a/clip.webm", "clip_synced.mp4"},
        {"/a/clip", "clip_synced.mp4"},
        {"/a/take.1.M4V", "take.1_synced.m4v"},
        {"/a/.hidden", ".hidden_synced.mp4"},
        {"/a/x\\..\\..\\evil.mov", "x_.._.._evil_synced.mov"},
    };
    for (const auto& [clip, name] : cases) EXPECT_EQ(_merged_file_name(clip), name) << clip;
    // A counter goes after "_synced" and before the extension; without the argument the name has
    // no number.
    EXPECT_EQ(_merged_file_name("/a/clip.MOV", 2), "clip_synced_2.mov");
}

// Fills in what these tests need of a successful match. Tests for refused input start from it and
// then clear the flag or the audio path, or pass a duration of 0.
SyncResultEntry synced_entry(const QString& video, const QString& audio, double duration,
                             double offset = 0.0, double drift_rate = 0.0) {
    SyncResultEntry e;
    e.video_path = video;
    e.audio_path = audio;
    e.synced = true;
    e.offset = offset;
    e.drift_rate = drift_rate;
    e.video_info.set_duration(duration);
    e.video_info.set_has_video(true);
    return e;
}

// One progress callback, kept so that the order, fractions and texts can be compared after the
// batch.
struct Report {
    double fraction;
    QString message;
};

// A stand-in FFmpeg: writes 5000 bytes to its last argument (after "file:") and exits 0, or, for
// a clip whose name holds "slow", writes part of it and waits.
QString fake_ffmpeg(const test::TempDir& dir) {
    const QString path = dir.file("fake-ffmpeg");
    QFile f(path);
    EXPECT_TRUE(f.open(QIODevice::WriteOnly));
    // The loop leaves the last argument in out. The patterns are matched against the whole command
    // line, so a clip's name alone picks the behaviour: "empty" succeeds without writing, "broken"
    // prints an error and exits 1. For "slow", exec puts sleep in the shell's own process, so
    // killing that process leaves no child behind.
    f.write(
        "#!/bin/sh\n"
        "for a; do out=\"$a\"; done\n"
        "out=\"${out#file:}\"\n"
        "case \"$*\" in *slow*) head -c 3000 /dev/zero > \"$out\"; exec sleep 30;; esac\n"
        "case \"$*\" in *empty*) exit 0;; esac\n"
        "case \"$*\" in *broken*) echo \"broken.mov: Invalid data found\" >&2; exit 1;; esac\n"
        "head -c 5000 /dev/zero > \"$out\"\n");
    // Closed before anyone runs it: the text must be flushed, and Linux refuses to execute a file
    // that is still open for writing.
    f.close();
    f.setPermissions(f.permissions() | QFileDevice::ExeOwner);
    return path;
}

void touch(const QString& path, const QByteArray& bytes = "x") {
    QFile f(path);
    // ASSERT needs a function returning void and leaves just this helper, so the calling test
    // carries on after a failure here.
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(bytes);
}

// One batch mixes good clips with several kinds of failure, to show that a failing clip adds an
// error line and the clips after it are still merged.
TEST(MergeBatch, ReportsNamesAndCollectsErrors) {
    test::TempDir dir;
    const QString ffmpeg = fake_ffmpeg(dir);
    const QString out = dir.file("out/day 1");
    QDir().mkpath(out);
    // Takes the first clip's natural output name, which pushes a.MOV to _1 and the second clip
    // called a.mov, from another folder, to _2.
    touch(out + "/a_synced.mov", "an earlier export");
    SyncResultEntry unsynced = synced_entry(dir.file("u.mov"), dir.file("r.wav"), 5.0);
    unsynced.synced = false;
    // The unsynced entry is dropped before counting, so the batch works through five clips, not
    // six.
    const std::vector<SyncResultEntry> entries{
        synced_entry(dir.file("a.MOV"), dir.file("r.wav"), 5.0),
        unsynced,
        synced_entry(dir.file("nolength.mov"), dir.file("r.wav"), 0.0),
        synced_entry(dir.file("broken.mov"), dir.file("r.wav"), 5.0),
        synced_entry(dir.file("empty.mov"), dir.file("r.wav"), 5.0),
        synced_entry(dir.file("cam/a.mov"), dir.file("r.wav"), 5.0)};
    std::vector<Report> reports;
    const auto [exported, errors] =
        merge_batch(entries, out, ffmpeg, [&](double f, const QString& m) {
            reports.push_back({f, m});
        });

    EXPECT_EQ(exported, (QStringList{out + "/a_synced_1.mov", out + "/a_synced_2.mov"}));
    // Errors follow clip order and start with the clip's file name. The broken clip's text carries
    // what the program wrote to its error output; the empty one shows that exit code 0 is not
    // enough without a file that has content.
    EXPECT_EQ(
        errors,
        (QStringList{"nolength.mov: неизвестная длительность видео",
                     "broken.mov: Ошибка склейки broken.mov:\nbroken.mov: Invalid data found\n",
                     "empty.mov: Выходной файл пуст или не создан: empty_synced.mov"}));
    // Fractions are the clip's index over five, reported before its merge: broken.mov is third, so
    // 2/5 = 0.4. There is no 0.2, since the clip of unknown length is refused before its report.
    // The closing message counts the two exported files.
    const std::vector<std::pair<double, QString>> expected{
        {0.0, "Экспорт a.MOV..."},
        {0.4, "Экспорт broken.mov..."},
        {0.6, "Экспорт empty.mov..."},
        {0.8, "Экспорт a.mov..."},
        {1.0, "Готово! Экспортировано 2 файлов."}};
    // Stops the test on a size mismatch, because the loop below indexes both lists together.
    ASSERT_EQ(reports.size(), expected.size());
    for (std::size_t i = 0; i < reports.size(); ++i) {
        EXPECT_DOUBLE_EQ(reports[i].fraction, expected[i].first);
        EXPECT_EQ(reports[i].message, expected[i].second);
    }
    // The earlier export is untouched; the failed clips left nothing behind.
    QFile earlier(out + "/a_synced.mov");
    ASSERT_TRUE(earlier.open(QIODevice::ReadOnly));
    EXPECT_EQ(earlier.readAll(), "an earlier export");
    // Hidden files are listed too, so a leftover temporary file with a leading dot would show up.
    EXPECT_EQ(QDir(out).entryList(QDir::Files | QDir::Hidden),
              (QStringList{"a_synced.mov", "a_synced_1.mov", "a_synced_2.mov"}));
}

TEST(MergeBatch, LinkAtTheOutputNameIsNeitherFollowedNorReplaced) {
    test::TempDir dir;
    const QString ffmpeg = fake_ffmpeg(dir);
    const QString out = dir.file("out");
    QDir().mkpath(out);
    const QString outside = dir.file("outside.mov");  // where the dangling link points
    // The link's target does not exist, and QFileInfo::exists follows links, so that check alone
    // would call this name free.
    ASSERT_TRUE(QFile::link(outside, out + "/a_synced.mov"));
    const auto [exported, errors] =
        merge_batch({synced_entry(dir.file("a.mov"), dir.file("r.wav"), 5.0)}, out, ffmpeg);
    EXPECT_EQ(exported, QStringList{out + "/a_synced_1.mov"});
    EXPECT_TRUE(errors.isEmpty());
    // Writing through the link would have created this file.
    EXPECT_FALSE(QFileInfo::exists(outside));
    EXPECT_EQ(QFileInfo(out + "/a_synced.mov").symLinkTarget(), outside);
}

TEST(MergeBatch, FailuresOutsideTheClips) {
    test::TempDir dir;
    const QString ffmpeg = fake_ffmpeg(dir);
    // With nothing to merge the batch does not throw; it returns an empty export list and one
    // error line.
    SyncResultEntry unsynced = synced_entry(dir.file("u.mov"), dir.file("r.wav"), 5.0);
    unsynced.synced = false;
    const auto [none, none_errors] = merge_batch({unsynced}, dir.file("out"), ffmpeg);
    EXPECT_TRUE(none.isEmpty());
    EXPECT_EQ(none_errors, QStringList{"Нет синхронизированных клипов"});

    // A plain file where a parent folder is needed makes folder creation fail whatever rights the
    // test runs with.
    touch(dir.file("blocker"));
    // Problems that concern the whole batch are thrown as MergeError instead of being collected
    // per clip. Just the start of the text is compared, since what follows may depend on the
    // system.
    const auto fails_with = [&](const std::vector<SyncResultEntry>& entries, const QString& folder,
                                const char* start) {
        try {
            merge_batch(entries, folder, ffmpeg);
            ADD_FAILURE() << "no error, expected " << start;
        } catch (const MergeError& e) {
            EXPECT_TRUE(QString::fromUtf8(e.what()).startsWith(QString::fromUtf8(start)))
                << e.what();
        }
    };
    const SyncResultEntry good = synced_entry(dir.file("a.mov"), dir.file("r.wav"), 5.0);
    fails_with({good}, dir.file("blocker/out"), "Не удалось создать папку: ");
    SyncResultEntry no_audio = good;
    no_audio.audio_path.reset();
    // The good clip comes first on purpose: if paths were checked clip by clip, it would already
    // have been exported when the second one failed.
    fails_with({good, no_audio}, dir.file("out"),
               "В результате синхронизации нет пути к аудио: a.mov");
    EXPECT_TRUE(QDir(dir.file("out")).isEmpty());  // checked before any clip is merged

    // A program that cannot be started counts as a failure of the clip, so it lands in the error
    // list and is not thrown.
    const auto [started, start_errors] =
        merge_batch({good}, dir.file("out"), dir.file("no-such-ffmpeg"));
    EXPECT_TRUE(started.isEmpty());
    ASSERT_EQ(start_errors.size(), 1);
    // The prefix "a.mov: " is 7 characters long, so a longer text proves that some reason follows
    // it.
    EXPECT_TRUE(start_errors[0].startsWith("a.mov: ") && start_errors[0].size() > 7)
        << start_errors[0].toStdString();
    EXPECT_TRUE(QDir(dir.file("out")).isEmpty());
}

TEST(MergeBatch, CancelKillsTheRunningClipAndKeepsFinishedFiles) {
    test::TempDir dir;
    const QString ffmpeg = fake_ffmpeg(dir);
    const QString out = dir.file("out");
    const std::vector<SyncResultEntry> entries{
        synced_entry(dir.file("a.mov"), dir.file("r.wav"), 5.0),
        synced_entry(dir.file("slow.mov"), dir.file("r.wav"), 5.0),
        synced_entry(dir.file("c.mov"), dir.file("r.wav"), 5.0)};
    // Set by the canceller thread while merge_batch, on the test's own thread, holds a pointer to
    // it.
    std::atomic<bool> cancel{false};
    std::thread canceller([&] {
        // Cancel once the slow clip has begun writing (under its temporary name).
        const auto written = [&] {
            // The wildcard allows for a prefix before the final name. Until the output folder and
            // the file exist the list is empty and the size counts as 0.
            const QFileInfoList files =
                QDir(out).entryInfoList({"*slow_synced.mov"}, QDir::Files | QDir::Hidden);
            return files.isEmpty() ? 0 : files[0].size();
        };
        // 3000 is the number of bytes the slow script writes before it sleeps. After about 10
        // seconds of polling the loop gives up and cancels anyway, so the test cannot wait
        // forever.
        for (int i = 0; i < 1000 && written() < 3000; ++i) {
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        cancel.store(true);
    });
    const auto started = std::chrono::steady_clock::now();
    const auto [exported, errors] = merge_batch(entries, out, ffmpeg, {}, "replace", &cancel);
    canceller.join();
    // The slow script sleeps for 30 seconds, so finishing in under 10 shows that the process was
    // killed and not waited for.
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(10));
    EXPECT_EQ(exported, QStringList{out + "/a_synced.mov"});
    // Cancelling adds a single line with no clip name. The clip that was interrupted gets no error
    // of its own, and c.mov is not started.
    EXPECT_EQ(errors, QStringList{"Экспорт отменён пользователем."});
    EXPECT_EQ(QDir(out).entryList(QDir::Files | QDir::Hidden), QStringList{"a_synced.mov"});
}

// ---- Real merges ----

// Pink noise, so that a correlation has one sharp peak.
void make_recording(const QString& path, double seconds) {
    // The fixed seed (s=7) gives the same noise on each run, so the measured lags can be repeated.
    test::ffmpeg({"-f", "lavfi", "-i",
                  QString("anoisesrc=d=%1:c=pink:r=%2:a=0.3:s=7").arg(seconds).arg(kRate), "-c:a",
                  "pcm_s16le", path});
}

// A clip whose camera sound is the recording heard from offset on, by a camera whose clock runs
// slow by drift_rate: the recording advances 1 + drift_rate seconds per clip second (made by
// sox's resampler, not FFmpeg's).
void make_clip(const QString& path, const QString& recording, double offset, double seconds,
               double drift_rate, bool with_sound = true) {
    QStringList args{"-f", "lavfi", "-i", QString("testsrc2=s=160x90:r=25:d=%1").arg(seconds)};
    const QString camera = path + ".camera.wav";
    if (with_sound) {
        if (drift_rate != 0.0) {
            // Takes the stretch of recording the clip spans plus one spare second, then speeds it
            // up: 12 s at 0.00025 reads 12.003 + 1 s and squeezes it by 1.00025. The speed effect
            // changes the sample rate, so rate brings it back to 48000. Trim starts at the offset,
            // so a drifting clip needs one that is not negative.
            test::run_tool("sox", {recording, camera, "trim", QString::number(offset, 'f', 6),
                                   QString::number(seconds * (1 + drift_rate) + 1.0, 'f', 6),
                                   "speed", QString::number(1.0 + drift_rate, 'f', 8), "rate", "-v",
                                   QString::number(kRate)});
            args << "-i" << camera << "-map"
                 << "0:v"
                 << "-map"
                 << "1:a";
        } else {
            // A negative offset is turned into silence counted in whole samples (the S suffix):
            // 0.7509375 * 48000 = 36045. The reference is thus exact to the sample, finer than the
            // microsecond text the merger writes.
            const QString chain =
                offset >= 0 ? QString("atrim=start=%1,asetpts=PTS-STARTPTS").arg(offset, 0, 'f', 6)
                            : QString("adelay=delays=%1S:all=1").arg(std::lround(-offset * kRate));
            args << "-i" << recording << "-filter_complex"
                 << "[1:a]" + chain + "[cam]"
                 << "-map"
                 << "0:v"
                 << "-map"
                 << "[cam]";
        }
        // Uncompressed, so the camera sound that serves as the reference carries no encoder delay
        // or loss.
        args << "-c:a"
             << "pcm_s16le";
    }
    // The sound may run longer than the picture, and -t ends both at the clip's length.
    args << "-c:v"
         << "mpeg4"
         << "-q:v"
         << "5"
         << "-t" << QString::number(seconds) << path;
    test::ffmpeg(args);
}

// One sound stream decoded to mono 48 kHz.
std::vector<float> decode(const QString& path, int audio_stream) {
    const ProcessResult r =
        test::run_tool("ffmpeg", {"-hide_banner", "-loglevel", "error", "-i", path, "-map",
                                  QString("0:a:%1").arg(audio_stream), "-ac", "1", "-ar",
                                  QString::number(kRate), "-f", "f32le", "-"});
    std::vector<float> samples(static_cast<std::size_t>(r.std_out.size()) / sizeof(float));
    // Copied rather than cast, since the byte array promises no alignment for float. The division
    // above drops an incomplete last sample.
    std::memcpy(samples.data(), r.std_out.constData(), samples.size() * sizeof(float));
    return samples;
}

// Where b's sound lies against a's in the second starting at `at` seconds, in ms (positive: b
// is late), from the peak of their normalised cross-correlation within ±20 ms.
double lag_ms(const std::vector<float>& a, const std::vector<float>& b, double at) {
    // The search also reads 20 ms before this point, so the caller must pass at least 0.02 s.
    const auto begin = static_cast<std::ptrdiff_t>(at * kRate);
    // A window of one second, and 48000 / 50 = 960 samples either way, which is 20 ms.
    const std::ptrdiff_t length = kRate, max_lag = kRate / 50;
    // ASSERT cannot be used in a function that returns a value. The 1e9 returned below fails the
    // caller's limit as well and avoids reading past the end.
    EXPECT_LE(static_cast<std::size_t>(begin + length + max_lag), std::min(a.size(), b.size()));
    if (static_cast<std::size_t>(begin + length + max_lag) > std::min(a.size(), b.size()))
        return 1e9;
    // 1921 slots, one per lag, with lag 0 at index 960.
    std::vector<double> c(static_cast<std::size_t>(2 * max_lag + 1));
    for (std::ptrdiff_t lag = -max_lag; lag <= max_lag; ++lag) {
        double sum = 0;
        for (std::ptrdiff_t i = begin; i < begin + length; ++i)
            sum += double(a[std::size_t(i)]) * b[std::size_t(i + lag)];
        c[std::size_t(lag + max_lag)] = sum;
    }
    // The two end slots are left out so that the peak has a neighbour on both sides.
    const auto peak = std::max_element(c.begin() + 1, c.end() - 1) - c.begin();
    const double l = c[std::size_t(peak - 1)], m = c[std::size_t(peak)],
                 r = c[std::size_t(peak + 1)];
    // Fits a parabola through the peak and its neighbours to place it between samples. With l = 8,
    // m = 10, r = 9 the shift is 0.5 * -1 / -3 = 0.17 of a sample towards r. One sample is about
    // 0.021 ms.
    const double fine = double(peak - max_lag) + 0.5 * (l - r) / (l - 2 * m + r);
    return fine * 1000.0 / kRate;
}

nlohmann::json probe(const QString& path) {
    const ProcessResult r = test::run_tool(
        "ffprobe", {"-v", "error", "-show_format", "-show_streams", "-of", "json", path});
    return nlohmann::json::parse(r.std_out.toStdString());
}

QByteArray video_packets(const QString& path) {
    // With -c copy nothing is decoded: framemd5 prints a line per packet with its timestamps, size
    // and hash, so equal text means the same packets at the same times.
    const ProcessResult r =
        test::run_tool("ffmpeg", {"-hide_banner", "-loglevel", "error", "-i", path, "-map", "0:v:0",
                                  "-c", "copy", "-f", "framemd5", "-"});
    QByteArrayList lines = r.std_out.split('\n');
    lines.removeIf(
        [](const QByteArray& line) { return line.startsWith('#'); });  // header names the container
    return lines.join('\n');
}

struct RealMerge {
    // Also becomes the test's suffix, so it must be unique and made of letters, digits or
    // underscores.
    const char* name;
    double offset;
    double drift_rate;
    const char* mode;
};

class MergeReal : public ::testing::TestWithParam<RealMerge> {};

TEST_P(MergeReal, PictureCopiedSoundAlignedAndAac) {
    const RealMerge& c = GetParam();
    test::TempDir dir;
    const double seconds = 12.0;
    const QString rec = dir.file("rec.wav"), clip = dir.file("clip.mov");
    // 40 seconds leave room past the largest offset: 5.25 + 12.5 is well inside.
    make_recording(rec, 40.0);
    make_clip(clip, rec, c.offset, seconds, c.drift_rate);
    // The batch is given the very offset and drift the clip was built with, so any lag measured
    // later comes from the merge and not from sync detection.
    const auto [exported, errors] =
        merge_batch({synced_entry(clip, rec, seconds, c.offset, c.drift_rate)}, dir.file("out"),
                    "ffmpeg", {}, c.mode);
    ASSERT_TRUE(errors.isEmpty()) << errors.join('\n').toStdString();
    ASSERT_EQ(exported.size(), 1);
    const QString merged = exported[0];

    EXPECT_EQ(video_packets(merged), video_packets(clip));
    const nlohmann::json info = probe(merged);
    std::vector<std::string> audio_codecs;
    for (const auto& s : info["streams"]) {
        if (s["codec_type"] == "audio") audio_codecs.push_back(s["codec_name"]);
    }
    const bool add = std::string(c.mode) == "add";
    EXPECT_EQ(audio_codecs, std::vector<std::string>(add ? 2 : 1, "aac"));
    // ffprobe writes the duration as a string, hence the conversion. The tolerance leaves room for
    // AAC's 1024-sample frames, about 21 ms each at 48 kHz.
    EXPECT_NEAR(std::stod(info["format"]["duration"].get<std::string>()), seconds, 0.05);

    const std::vector<float> camera = decode(clip, 0);
    const std::vector<float> recorder = decode(merged, add ? 1 : 0);
    // Measured near both ends because drift grows with time: uncorrected, 0.00025 would shift the
    // sound by about 0.4 ms at 1.5 s but 2.6 ms at 10.5 s, over the limit. The start point also
    // lies past the silence of the clip that begins 0.75 s before the recording.
    const double start_lag = lag_ms(camera, recorder, 1.5);
    const double end_lag = lag_ms(camera, recorder, seconds - 1.5);
    std::printf("[ figures  ] %s: recorder vs camera %.4f ms at the start, %.4f ms at the end\n",
                c.name, start_lag, end_lag);
    EXPECT_LT(std::abs(start_lag), 1.0);
    EXPECT_LT(std::abs(end_lag), 1.0);
    if (add) {
        EXPECT_LT(std::abs(lag_ms(camera, decode(merged, 0), seconds / 2)),
                  1.0);  // camera sound first
    }
}

// One clip inside the recording, one that starts before it and so needs the delay, and one with a
// drifting clock.
INSTANTIATE_TEST_SUITE_P(Clips, MergeReal,
                         ::testing::Values(RealMerge{"Inside", 5.25, 0.0, "replace"},
                                           RealMerge{"StartsBeforeRecording", -0.7509375, 0.0,
                                                     "add"},
                                           RealMerge{"Drifting", 3.0, 0.00025, "replace"}),
                         [](const auto& param_info) { return std::string(param_info.param.name); });

TEST(MergeRealModes, AddWithoutCameraSoundAndCanonicalNames) {
    test::TempDir dir;
    const QString rec = dir.file("rec.wav"), clip = dir.file("silent.MOV");
    make_recording(rec, 10.0);
    // Without sound the recording and offset passed here have no effect; the clip holds a picture
    // stream alone.
    make_clip(clip, rec, 0.0, 3.0, 0.0, /*with_sound=*/false);
    const auto [exported, errors] =
        merge_batch({synced_entry(clip, rec, 3.0, 1.0)}, dir.file("out"), "ffmpeg", {}, "add");
    ASSERT_TRUE(errors.isEmpty()) << errors.join('\n').toStdString();
    ASSERT_EQ(exported, QStringList{dir.file("out/silent_synced.mov")});
    const nlohmann::json info = probe(exported[0]);
    int audio_streams = 0;
    for (const auto& s : info["streams"]) audio_streams += s["codec_type"] == "audio";
    // The missing camera track is skipped without an error, leaving the recorder's as the one
    // sound stream.
    EXPECT_EQ(audio_streams, 1);
}

TEST(MergeRealModes, DiskFullLeavesNoPartialFileAndSaysWhy) {
    test::TempDir dir;
    const QString rec = dir.file("rec.wav"), clip = dir.file("clip.mov");
    make_recording(rec, 10.0);
    // Recording and clip are made before the limit below is set, so they are complete and just the
    // merge runs into it.
    make_clip(clip, rec, 1.0, 3.0, 0.0);
    QStringList exported, errors;
    {
        test::FileSizeLimit disk_full(20000);
        // std::tie fills variables declared outside the block, so the results outlive the limit
        // and the checks run after it.
        std::tie(exported, errors) =
            merge_batch({synced_entry(clip, rec, 3.0, 1.0)}, dir.file("out"), "ffmpeg");
    }
    EXPECT_TRUE(exported.isEmpty());
    ASSERT_EQ(errors.size(), 1);
    EXPECT_TRUE(errors[0].startsWith("clip.mov: Ошибка склейки clip.mov:\n"))
        << errors[0].toStdString();
    // FFmpeg's own reason must reach the user through the clip's error text, not just the fact
    // that the merge failed.
    EXPECT_TRUE(errors[0].contains("File too large")) << errors[0].toStdString();
    EXPECT_TRUE(QDir(dir.file("out")).isEmpty());
}

}  // namespace
}  // namespace corvalo
