// Faults the engine must survive: FFmpeg missing or dying mid-extraction, a hanging ffprobe, a
// recording that disappears during the batch, cancellation at every stage. Each run must end
// with a result or the engine's own error, leave no temporary files, and leave the engine fit for
// the next run. Misbehaving tools are small shell scripts in front of the real FFmpeg.
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStandardPaths>
#include <atomic>
#include <functional>

#include "engine/media_probe.h"
#include "engine/sync_engine.h"
#include "shared/log.h"
#include "support/signals.h"
#include "support/test_support.h"

namespace corvalo {
namespace {

constexpr int kRate = SyncEngine::SAMPLE_RATE;

// Writes samples of x from `from` to `to` seconds as a 16-bit WAV (through FFmpeg).
void write_wav(const QString& path, const Signal& x, double from, double to) {
    const QString raw = path + QStringLiteral(".f32");
    QFile f(raw);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    const auto first = static_cast<qint64>(from * kRate),
               count = static_cast<qint64>((to - from) * kRate);
    f.write(reinterpret_cast<const char*>(x.data() + first),
            count * static_cast<qint64>(sizeof(float)));
    f.close();
    test::ffmpeg({"-f", "f32le", "-ar", QString::number(kRate), "-ac", "1", "-i", raw, "-c:a",
                  "pcm_s16le", path});
    QFile::remove(raw);
}

// Runs f with TMPDIR pointed at a fresh folder and checks that nothing is left in it.
void leaves_no_temporary_files(const std::function<void()>& f) {
    test::TempDir tmp;
    const QByteArray old = qgetenv("TMPDIR");
    qputenv("TMPDIR", tmp.path().toUtf8());
    f();
    qputenv("TMPDIR", old);
    EXPECT_EQ(QDir(tmp.path()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden),
              QStringList());
}

// A folder of stand-in tools, put first on the search path while the object lives.
class FakeTools {
  public:
    FakeTools() : old_path_(qgetenv("PATH")) {
        qputenv("PATH", (dir_.path() + QLatin1Char(':')).toUtf8() + old_path_);
    }
    ~FakeTools() { qputenv("PATH", old_path_); }
    // Writes an executable shell script; REAL_FFMPEG and REAL_FFPROBE in it name the real tools.
    QString script(const QString& name, QString body) const {
        body.replace(QStringLiteral("REAL_FFMPEG"),
                     QStandardPaths::findExecutable(QStringLiteral("ffmpeg")));
        body.replace(QStringLiteral("REAL_FFPROBE"),
                     QStandardPaths::findExecutable(QStringLiteral("ffprobe")));
        const QString path = dir_.file(name);
        QFile f(path);
        EXPECT_TRUE(f.open(QIODevice::WriteOnly));
        f.write("#!/bin/sh\n" + body.toUtf8());
        f.close();
        f.setPermissions(f.permissions() | QFile::ExeOwner);
        return path;
    }
    QString file(const QString& name) const { return dir_.file(name); }

  private:
    test::TempDir dir_;
    QByteArray old_path_;
};

// One recording and two clips cut from it (plain WAVs: FFmpeg extracts them like any media).
class Faults : public ::testing::Test {
  protected:
    static void SetUpTestSuite() {
        dir = new test::TempDir;
        const Signal world = test::bursts(40.0, 11);
        write_wav(dir->file("rec.wav"), world, 0, 40);
        write_wav(dir->file("clip one.wav"), world, 12.5, 22.5);
        write_wav(dir->file("clip_two.wav"), world, 25, 33);
    }
    static void TearDownTestSuite() {
        delete dir;
        dir = nullptr;
    }
    static QString path(const char* name) { return dir->file(name); }
    static QStringList clips() { return {path("clip one.wav"), path("clip_two.wav")}; }

    // Both clips matched at their true offsets: what every run after a fault must still give.
    static void expect_both_synced(const std::vector<SyncResultEntry>& entries) {
        ASSERT_EQ(entries.size(), 2u);
        EXPECT_TRUE(entries[0].synced) << entries[0].message.toStdString();
        EXPECT_NEAR(entries[0].offset, 12.5, 0.001);
        EXPECT_TRUE(entries[1].synced) << entries[1].message.toStdString();
        EXPECT_NEAR(entries[1].offset, 25.0, 0.001);
    }

    SyncEngine engine{QStringLiteral("/nonexistent/profile.json")};
    static test::TempDir* dir;
};
test::TempDir* Faults::dir = nullptr;

TEST_F(Faults, FfmpegMissing) {
    leaves_no_temporary_files([&] {
        {
            // Nowhere to be found: a pair sync is an unsuccessful result that says so, a probe
            // gives defaults. (The batch raises FfmpegNotFoundError; see the batch tests.)
            test::TempDir empty_bin;
            const QByteArray old_path = qgetenv("PATH");
            qputenv("PATH", empty_bin.path().toUtf8());
            SyncEngine no_tools(QStringLiteral("/nonexistent/profile.json"));
            SyncInputs pair;
            pair.video_path = path("clip one.wav");
            pair.audio_path = path("rec.wav");
            const SyncResult r = no_tools.sync(pair);
            EXPECT_FALSE(r.success);
            EXPECT_TRUE(r.message.contains(QStringLiteral("FFmpeg не найден!")))
                << r.message.toStdString();
            // FFmpeg could not start: defaults, with the stand-in duration of an unreadable file.
            MediaInfo defaults;
            defaults.set_duration(10.0);
            EXPECT_EQ(get_media_info(path("rec.wav")).json(), defaults.json());
            qputenv("PATH", old_path);
        }
        // Found once, gone by the time it runs: every extraction fails, every clip says so.
        engine.set_ffmpeg_path(path("uninstalled/ffmpeg"));
        const auto entries = engine.sync_batch(clips(), {path("rec.wav")});
        ASSERT_EQ(entries.size(), 2u);
        for (const auto& e : entries) {
            EXPECT_FALSE(e.synced);
            EXPECT_EQ(e.message, QStringLiteral("Ошибка извлечения аудио"));
        }
    });
}

// FFmpeg dies by SIGKILL while extracting one file, leaving half its output behind. The file has
// no sound for the run; the rest goes on.
TEST_F(Faults, FfmpegKilledMidExtraction) {
    FakeTools tools;
    const QString ffmpeg = tools.script("ffmpeg", QStringLiteral(R"(
case "$*" in
  *clip_two*-vn*)
    REAL_FFMPEG "$@" >/dev/null 2>&1
    for out; do :; done
    out="${out#file:}"
    truncate -s 30 "$out"
    kill -9 $$ ;;
esac
exec REAL_FFMPEG "$@"
)"));
    engine.set_ffmpeg_path(ffmpeg);
    leaves_no_temporary_files([&] {
        const auto entries = engine.sync_batch(clips(), {path("rec.wav")});
        ASSERT_EQ(entries.size(), 2u);
        EXPECT_TRUE(entries[0].synced);
        EXPECT_NEAR(entries[0].offset, 12.5, 0.001);
        EXPECT_FALSE(entries[1].synced);
        EXPECT_EQ(entries[1].message, QStringLiteral("Ошибка извлечения аудио"));
    });
}

// The log's text from byte `from` on.
QString log_since(qint64 from) {
    QFile file(log::current_path());
    if (!file.open(QIODevice::ReadOnly) || !file.seek(from)) return {};
    return QString::fromUtf8(file.readAll());
}

// An ffprobe that answers its version but hangs on every file: each run is killed at the time
// limit set (the log names it), never waited out, and FFmpeg's summary is read instead, so the
// results are the same.
TEST_F(Faults, FfprobeHanging) {
    FakeTools tools;
    const QString starts = tools.file("starts");
    tools.script("ffprobe", QStringLiteral(R"(
[ "$1" = -version ] && exec REAL_FFPROBE -version
echo started >> "%1"
exec sleep 60
)")
                                .arg(starts));
    const int old_limit = _ffprobe_timeout_ms();
    _set_ffprobe_timeout_ms(300);
    const qint64 log_start = QFileInfo(log::current_path()).size();
    leaves_no_temporary_files([&] {
        const MediaInfo info = get_media_info(path("rec.wav"));
        EXPECT_TRUE(info.has_audio());
        EXPECT_NEAR(info.duration(), 40.0, 0.05);
        EXPECT_NEAR(engine._get_duration(path("clip one.wav")), 10.0, 0.05);
        expect_both_synced(engine.sync_batch(clips(), {path("rec.wav")}));
    });
    _set_ffprobe_timeout_ms(old_limit);
    QFile started(starts);
    ASSERT_TRUE(started.open(QIODevice::ReadOnly));
    const auto runs = started.readAll().count("started");
    const auto stopped = log_since(log_start).count(QStringLiteral("time limit of 300 ms passed"));
    // Three files probed and one duration asked for, each run stopped by the 300 ms limit. On a
    // loaded machine the limit can pass before the script has written its line, so a run may be
    // stopped without being counted as started, never the other way round.
    EXPECT_GE(stopped, 4);
    EXPECT_LE(runs, stopped);
}

// The recording that holds both clips is deleted after its probe and before its extraction; a
// copy of it listed second still gives every clip its match.
TEST_F(Faults, RecordingVanishesBetweenProbeAndExtraction) {
    FakeTools tools;
    const QString doomed = tools.file("doomed.wav");
    ASSERT_TRUE(QFile::copy(path("rec.wav"), doomed));
    const QString probed = tools.file("doomed-probed");
    // ffprobe marks the doomed file probed; FFmpeg waits for the mark, then deletes it and runs.
    tools.script("ffprobe", QStringLiteral(R"(
REAL_FFPROBE "$@"; status=$?
case "$*" in *doomed.wav*) touch "%1" ;; esac
exit $status
)")
                                .arg(probed));
    const QString ffmpeg = tools.script("ffmpeg", QStringLiteral(R"(
case "$*" in
  *doomed.wav*-vn*)
    i=0; while [ ! -e "%1" ] && [ $i -lt 200 ]; do sleep 0.05; i=$((i+1)); done
    rm -f "%2" ;;
esac
exec REAL_FFMPEG "$@"
)")
                                                      .arg(probed, doomed));
    engine.set_ffmpeg_path(ffmpeg);
    leaves_no_temporary_files([&] {
        const auto entries = engine.sync_batch(clips(), {doomed, path("rec.wav")});
        expect_both_synced(entries);
        for (const auto& e : entries) EXPECT_EQ(e.audio_path, path("rec.wav"));
    });
    EXPECT_TRUE(QFile::exists(probed));
    EXPECT_FALSE(QFile::exists(doomed));
}

// A slow probe holds back only its own file: the first clip's ffprobe waits until the second
// clip's extraction has begun (its WAV exists in the batch folder), which it can only do when
// each file's extraction starts on its own probe's answer, not on the probes before it.
TEST_F(Faults, SlowProbeHoldsBackOnlyItsOwnFile) {
    FakeTools tools;
    const QString saw = tools.file("saw-the-other-extraction");
    tools.script("ffprobe", QStringLiteral(R"(
case "$*" in
  *"clip one.wav"*)
    i=0
    while [ $i -lt 2000 ]; do
      for wav in "$TMPDIR"/corvalo_batch_*/v_*.wav; do
        [ -e "$wav" ] && { touch "%1"; i=2000; }
      done
      sleep 0.05; i=$((i+1))
    done ;;
esac
exec REAL_FFPROBE "$@"
)")
                                .arg(saw));
    const int old_limit = _ffprobe_timeout_ms();
    _set_ffprobe_timeout_ms(300000);
    leaves_no_temporary_files(
        [&] { expect_both_synced(engine.sync_batch(clips(), {path("rec.wav")}, {}, 4)); });
    _set_ffprobe_timeout_ms(old_limit);
    EXPECT_TRUE(QFile::exists(saw));
}

struct CancelPoint {
    const char* stage;
    // True for the progress report at which the user presses cancel.
    std::function<bool(const QString& message, const ProgressEvent& event)> at;
};

void PrintTo(const CancelPoint& c, std::ostream* os) { *os << c.stage; }

class CancelAtStage : public Faults, public ::testing::WithParamInterface<CancelPoint> {};

// Whatever stage the cancellation meets, the batch raises CancelledError after its workers have
// returned, leaves no folder behind and delivers no list; the next run works.
TEST_P(CancelAtStage, RaisesCleansUpAndTheNextRunWorks) {
    leaves_no_temporary_files([&] {
        std::atomic<bool> pressed{false};
        const BatchProgress progress = [&](double, const QString& message,
                                           const ProgressEvent& event) {
            if (!pressed && GetParam().at(message, event)) {
                pressed = true;
                engine.cancel();
            }
        };
        EXPECT_THROW(engine.sync_batch(clips(), {path("rec.wav")}, progress, 2), CancelledError);
        EXPECT_TRUE(pressed);
        engine.reset_cancel();
        expect_both_synced(engine.sync_batch(clips(), {path("rec.wav")}, {}, 2));
    });
}

INSTANTIATE_TEST_SUITE_P(
    Stages, CancelAtStage,
    ::testing::Values(
        CancelPoint{"probes",
                    [](const QString& m, const ProgressEvent&) {
                        return m.startsWith("Анализ аудиофайла");
                    }},
        CancelPoint{
            "extraction",
            [](const QString& m, const ProgressEvent&) { return m.startsWith("Извлечено аудио"); }},
        CancelPoint{"recording_analysis",
                    [](const QString& m, const ProgressEvent&) {
                        return m.startsWith("Анализ спектра онсетов");
                    }},
        CancelPoint{"first_pair",
                    [](const QString&, const ProgressEvent& e) { return e.type == "scanning"; }},
        CancelPoint{"first_clip_decided",
                    [](const QString&, const ProgressEvent& e) { return e.type == "video_done"; }},
        // After the last clip is decided, before the order check and the list.
        CancelPoint{"every_clip_decided",
                    [decided = std::make_shared<std::atomic<int>>(0)](const QString&,
                                                                      const ProgressEvent& e) {
                        return e.type == "video_done" && ++*decided == 2;
                    }}),
    [](const auto& param_info) { return std::string(param_info.param.stage); });

// A cancellation already requested when the batch starts ends it before any tool runs.
TEST_F(Faults, CancelledBeforeTheStart) {
    FakeTools tools;
    const QString ran = tools.file("ffmpeg-ran");
    engine.set_ffmpeg_path(
        tools.script("ffmpeg", QStringLiteral("touch \"%1\"\nexec REAL_FFMPEG \"$@\"\n").arg(ran)));
    leaves_no_temporary_files([&] {
        engine.cancel();
        EXPECT_THROW(engine.sync_batch(clips(), {path("rec.wav")}), CancelledError);
        EXPECT_FALSE(QFile::exists(ran));
        engine.reset_cancel();
        expect_both_synced(engine.sync_batch(clips(), {path("rec.wav")}));
    });
}

}  // namespace
}  // namespace corvalo
