// corvalo-cli stopped from outside while FFmpeg runs: by Ctrl+C, SIGTERM or SIGHUP it exits 130
// with FFmpeg killed and its temporary folder gone; killed outright, its FFmpeg dies with it and
// the next run removes the folder it left. Children are a stand-in FFmpeg that sleeps.
#include <gtest/gtest.h>
#include <signal.h>

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QProcessEnvironment>
#include <QStandardPaths>
#include <QThread>

#include "support/test_support.h"

namespace corvalo {
namespace {

QString write_file(const QString& path, const QByteArray& text) {
    QFile f(path);
    EXPECT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(text);
    return path;
}

bool process_gone(qint64 pid) {
    if (::kill(static_cast<pid_t>(pid), 0) != 0) return true;
    QFile stat(QStringLiteral("/proc/%1/stat").arg(pid));
    return stat.open(QIODevice::ReadOnly) && stat.readAll().contains(") Z ");  // a zombie
}

class CliStopped : public ::testing::Test {
  protected:
    void SetUp() override {
        // The extraction stand-in records its pid and sleeps; anything else goes to FFmpeg.
        const QString real = QStandardPaths::findExecutable(QStringLiteral("ffmpeg"));
        const QString script = write_file(
            tools.file("ffmpeg"),
            "#!/bin/sh\ncase \"$*\" in\n  *-vn*) echo $$ > \"" + tools.file("pid").toUtf8() +
                "\"; exec sleep 120 ;;\nesac\nexec \"" + real.toUtf8() + "\" \"$@\"\n");
        QFile::setPermissions(script, QFile::permissions(script) | QFile::ExeOwner);
        test::ffmpeg({"-f", "lavfi", "-i", "sine=frequency=440:duration=3", data.file("rec.wav")});
        test::ffmpeg({"-f", "lavfi", "-i", "sine=frequency=440:duration=2", data.file("clip.wav")});
        env = QProcessEnvironment::systemEnvironment();
        env.insert("TMPDIR", tmp.path());
    }

    // Starts a sync with the stand-in first on the path and waits until FFmpeg runs.
    qint64 start_until_ffmpeg_runs(QProcess& p) {
        QProcessEnvironment with_stand_in = env;
        with_stand_in.insert("PATH", tools.path() + ":" + env.value("PATH"));
        p.setProcessEnvironment(with_stand_in);
        p.start(test::cli_path(), {"sync", "--video", data.file("clip.wav"), "--audio",
                                   data.file("rec.wav"), "--quiet"});
        EXPECT_TRUE(p.waitForStarted());
        while (!QFile::exists(tools.file("pid")) && p.state() == QProcess::Running)
            p.waitForFinished(20);
        QFile f(tools.file("pid"));
        while (p.state() == QProcess::Running && f.size() == 0) p.waitForFinished(20);
        EXPECT_TRUE(f.open(QIODevice::ReadOnly));
        return f.readAll().trimmed().toLongLong();
    }

    QStringList batch_folders() const {
        return QDir(tmp.path()).entryList({"corvalo_batch_*"}, QDir::Dirs);
    }

    // Polls in short steps until the process is gone (the suite's time limit catches a hang).
    static void wait_until_gone(qint64 pid) {
        while (!process_gone(pid)) QThread::msleep(10);
    }

    test::TempDir tools, data, tmp;
    QProcessEnvironment env;
};

TEST_F(CliStopped, BySignalExits130WithFfmpegKilledAndNoFolderLeft) {
    for (const int sig : {SIGINT, SIGTERM, SIGHUP}) {
        QFile::remove(tools.file("pid"));
        QProcess p;
        const qint64 child = start_until_ffmpeg_runs(p);
        ::kill(static_cast<pid_t>(p.processId()), sig);
        ASSERT_TRUE(p.waitForFinished(60000));
        EXPECT_EQ(p.exitCode(), 130) << sig;
        EXPECT_TRUE(process_gone(child)) << sig;
        EXPECT_EQ(batch_folders(), QStringList()) << sig;
    }
}

TEST_F(CliStopped, KilledItsFfmpegDiesAndTheNextRunRemovesItsFolder) {
    QProcess p;
    const qint64 child = start_until_ffmpeg_runs(p);
    p.kill();
    ASSERT_TRUE(p.waitForFinished(60000));
    wait_until_gone(child);  // would hang (and time out) without the parent-death signal
    EXPECT_EQ(batch_folders().size(), 1);
    const test::CliRun next = test::cli(
        {"sync", "--video", data.file("clip.wav"), "--audio", data.file("rec.wav"), "--quiet"},
        env);
    EXPECT_EQ(next.exit_code, 0) << next.err.toStdString();
    EXPECT_EQ(batch_folders(), QStringList());
}

TEST(CliProbe, UnusableFilesAreErrorsNotDefaults) {
    test::TempDir dir;
    const QString empty = write_file(dir.file("empty.mov"), "");
    const QString text = write_file(dir.file("notes.wav"), "text\n");
    const test::CliRun r = test::cli({"probe", empty, text});
    EXPECT_EQ(r.exit_code, 1);
    EXPECT_EQ(r.out, QString());
    EXPECT_TRUE(r.err.contains(empty + ": Файл пуст")) << r.err.toStdString();
    EXPECT_TRUE(r.err.contains(text + ": Не медиафайл")) << r.err.toStdString();
}

}  // namespace
}  // namespace corvalo
