// corvalo-cli as a user runs it: commands, JSON output, errors and exit codes, Ctrl+C.
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QProcessEnvironment>
#include <QThread>
#include <algorithm>
#include <csignal>
#include <nlohmann/json.hpp>

#include "support/shoot.h"
#include "support/test_support.h"

namespace corvalo {
namespace {

using test::cli;
using test::CliRun;

TEST(Cli, HelpAndVersion) {
    // The whole output is compared, so the version line must be the only thing on stdout, and this
    // text has to change together with the version.
    EXPECT_EQ(cli({"--version"}).out, "3.1.0\n");
    const CliRun help = cli({"--help"});
    EXPECT_EQ(help.exit_code, 0);
    EXPECT_TRUE(help.out.contains("corvalo-cli sync --video PATH"));
}

// The arguments of one failing call and a fragment its error must contain. A fragment is enough
// because the full messages can include paths that differ from run to run.
struct BadInput {
    QStringList args;
    const char* error_part;
};

TEST(Cli, BadUsageAndInputGiveOneLineAndExitOne) {
    test::TempDir dir;
    // An existing file that is not media separates the "not media" error from the "not found" one.
    QFile text(dir.file("notes.txt"));
    ASSERT_TRUE(text.open(QIODevice::WriteOnly));
    text.write("not media");
    text.close();
    // The last two cases share their folders. With --workers zero the option is blamed, and
    // without it the missing videos are, so options are validated before the folders are searched.
    const BadInput cases[] = {
        {{}, "no command"},
        {{"frobnicate"}, "unknown command"},
        {{"ltc", dir.file("missing.mov")}, "Файл не найден"},
        {{"ltc", dir.file("notes.txt")}, "Не медиафайл или файл повреждён"},
        {{"ltc"}, "exactly one FILE"},
        {{"probe"}, "at least one FILE"},
        {{"sync", "--audio", dir.path()}, "--video"},
        {{"sync", "--video", dir.file("missing"), "--audio", dir.path()}, "Файл не найден"},
        {{"sync", "--video", dir.path(), "--audio", dir.path(), "--workers", "zero"}, "--workers"},
        {{"sync", "--video", dir.path(), "--audio", dir.path()}, "no video files"},
    };
    for (const BadInput& c : cases) test::expect_cli_refuses(c.args, c.error_part);
}

TEST(Cli, MissingFfmpegExitsTwo) {
    test::TempDir empty_bin;
    const test::Shoot& shoot = test::sample_shoot();
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    // Only the child's environment changes. Its PATH names an empty folder, so no ffmpeg can be
    // found there, while the clip itself exists and cannot be the cause of the failure.
    env.insert("PATH", empty_bin.path());
    const CliRun r = cli({"ltc", shoot.path(shoot.clips.front().file)}, env);
    // Code 2 lets a script tell a missing tool from bad input, which exits with 1.
    EXPECT_EQ(r.exit_code, 2);
    EXPECT_TRUE(r.err.startsWith("FFmpeg не найден!")) << r.err.toStdString();
}

TEST(Cli, LtcAndProbePrintJson) {
    const test::Shoot& shoot = test::sample_shoot();
    // The clips cover three outcomes: without an audio track the command fails with 1, with sound
    // but no timecode it succeeds and prints null, and with timecode it prints an object.
    for (const auto& c : shoot.clips) {
        const CliRun r = cli({"ltc", shoot.path(c.file)});
        if (!c.has_audio) {
            EXPECT_EQ(r.exit_code, 1);
            continue;
        }
        ASSERT_EQ(r.exit_code, 0) << r.err.toStdString();
        const auto j = nlohmann::ordered_json::parse(r.out.toStdString());
        if (c.ltc) {
            ASSERT_TRUE(j.is_object()) << c.file.toStdString();
            EXPECT_EQ(j.begin().key(), "timecode_str");
            // The returned frame begins within one frame of the clip's first sample.
            EXPECT_NEAR(j["start_seconds"].get<double>(), *c.ltc_tod_at_first_sample, 0.04 + 1e-9);
        } else {
            EXPECT_TRUE(j.is_null()) << c.file.toStdString() << r.out.toStdString();
        }
    }
    // The recording is passed before the clip so that the checks below also prove that the output
    // follows the order of the arguments.
    const CliRun probe =
        cli({"probe", shoot.path(shoot.recordings.front()), shoot.path(shoot.clips.front().file)});
    ASSERT_EQ(probe.exit_code, 0);
    const auto infos = nlohmann::ordered_json::parse(probe.out.toStdString());
    ASSERT_EQ(infos.size(), 2u);
    EXPECT_EQ(infos[0].begin().key(), "duration");
    EXPECT_EQ(infos[0]["has_audio"], true);
    EXPECT_EQ(infos[1]["has_video"], true);
}

TEST(Cli, SyncWritesEntriesAndInterruptCancelsCleanly) {
    const test::Shoot& shoot = test::sample_shoot();
    test::TempDir tmp;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    // A private TMPDIR keeps files of other processes out of the search for leftovers at the end,
    // and lets the test find the batch folder of its own run.
    env.insert("TMPDIR", tmp.path());
    const QString json = tmp.file("out dir/results.json");
    QDir().mkpath(tmp.file("out dir"));
    const QString clip = shoot.path(shoot.clips.front().file);
    const CliRun r =
        cli({"sync", "--video", clip, "--audio", shoot.path("recorder"), "--json", json, "--quiet"},
            env);
    ASSERT_EQ(r.exit_code, 0) << r.err.toStdString();
    QFile f(json);
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    const auto entries = nlohmann::ordered_json::parse(f.readAll().toStdString());
    ASSERT_EQ(entries.size(), 1u);
    // Names and order are both fixed here, so adding, renaming or moving a key in the output means
    // updating this list.
    std::vector<std::string> keys{"video_path", "audio_path",        "synced",     "offset",
                                  "offset_end", "drift_ms_per_min",  "drift_rate", "confidence",
                                  "message",    "is_phase_inverted", "video_info", "audio_info"};
    // How a synced clip was placed follows the older keys.
    if (shoot.clips.front().recording) keys.push_back("sync_method");
    std::vector<std::string> got;
    for (const auto& [k, v] : entries[0].items()) got.push_back(k);
    EXPECT_EQ(got, keys);
    // The expectation comes from the sample data: the clip must be synced exactly when the shoot
    // lists a recording for it.
    EXPECT_EQ(entries[0]["synced"], shoot.clips.front().recording.has_value());

    // Ctrl+C while the batch runs: exit 130 and nothing left in the temporary folder.
    QProcess p;
    // QProcess is used directly because cli() returns only after the command has ended, and this
    // run has to be signalled while it works. The whole camera folder gives it more to do than the
    // single clip above.
    p.setProcessEnvironment(env);
    p.start(test::cli_path(), {"sync", "--video", shoot.path("camera"), "--audio",
                               shoot.path("recorder"), "--quiet"});
    ASSERT_TRUE(p.waitForStarted());
    // Interrupted once the batch is at work: its folder holds the first extracted sound.
    const auto extracting = [&] {
        // The progress is watched from outside, through the files. A signal sent before the first
        // WAV exists would leave little to clean up, and the check for leftovers would prove
        // nothing.
        for (const QFileInfo& batch :
             QDir(tmp.path()).entryInfoList({"corvalo_batch_*"}, QDir::Dirs)) {
            if (!QDir(batch.filePath()).entryList({"*.wav"}, QDir::Files).isEmpty()) return true;
        }
        return false;
    };
    while (!extracting() && p.state() == QProcess::Running) QThread::msleep(5);
    ASSERT_EQ(p.state(), QProcess::Running) << "the run ended before it could be interrupted";
    ::kill(static_cast<pid_t>(p.processId()), SIGINT);
    ASSERT_TRUE(p.waitForFinished(120000));
    // By shell convention 130 is 128 plus 2, the number of SIGINT. The exit code is meaningful
    // only after a normal exit, so the program has to catch the signal and end by itself.
    EXPECT_EQ(p.exitCode(), 130) << p.readAllStandardError().toStdString();
    // The name filter is needed because "out dir" from the first run lies in the same folder and
    // rightly stays. Since both runs used this folder, leftovers of the successful one would be
    // caught as well.
    const QStringList left =
        QDir(tmp.path()).entryList({"corvalo*"}, QDir::AllEntries | QDir::NoDotAndDotDot);
    EXPECT_TRUE(left.isEmpty()) << left.join(' ').toStdString();
}

TEST(Cli, AVideoFileIsARecordingOnlyWhenNamed) {
    const test::Shoot& shoot = test::sample_shoot();
    // Clips with timecode or inverted phase are passed over, so that plain sound matching is what
    // this test depends on.
    const auto clip = std::find_if(shoot.clips.begin(), shoot.clips.end(), [](const auto& c) {
        return c.recording && !c.phase_inverted && !c.ltc;
    });
    ASSERT_NE(clip, shoot.clips.end());
    // A phone's take of the recording's sound: picture and sound in an MP4.
    test::TempDir tmp;
    // FFmpeg does not create the folder of its output file.
    QDir().mkpath(tmp.file("phone"));
    const QString phone = tmp.file("phone/take.mp4");
    // The colour source has no end of its own; -shortest stops the file when the recording's sound
    // runs out.
    test::ffmpeg({"-f", "lavfi", "-i", "color=c=gray:s=64x48:r=25", "-i",
                  shoot.path(*clip->recording), "-shortest", "-c:v", "mpeg4", "-c:a", "aac", "-b:a",
                  "192k", phone});
    const QString json = tmp.file("results.json");
    const QString clip_path = shoot.path(clip->file);

    // Only the folder is named here, so the video inside is passed over. The notice about it must
    // reach stderr even with --quiet.
    const CliRun folder =
        cli({"sync", "--video", clip_path, "--audio", tmp.file("phone"), "--quiet"});
    EXPECT_TRUE(folder.err.contains(QStringLiteral("skipped ") + phone))
        << folder.err.toStdString();

    // The same file is now named itself, which makes it a recording; the path is the only
    // difference in what is offered as sound.
    const CliRun named =
        cli({"sync", "--video", clip_path, "--audio", phone, "--json", json, "--quiet"});
    ASSERT_EQ(named.exit_code, 0) << named.err.toStdString();
    QFile f(json);
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    const auto entries = nlohmann::json::parse(f.readAll().toStdString());
    ASSERT_EQ(entries.size(), 1u);
    EXPECT_TRUE(entries[0]["synced"].get<bool>()) << entries[0]["message"];
    EXPECT_EQ(entries[0]["audio_path"], phone.toStdString());
    // AAC's encoder delay moves the sound by a few milliseconds at most.
    EXPECT_NEAR(entries[0]["offset"].get<double>(), clip->offset, 0.05);
}

}  // namespace
}  // namespace corvalo
