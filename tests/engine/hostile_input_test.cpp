// Files that would hang, flood the disk or hide their cause: FIFOs, empty and non-media files,
// headers that lie about the rate or the length, an FFmpeg that stops making progress, and a
// cancel during a long extraction. Each is refused or stopped with its own message, nothing is
// left on disk, and no retry follows a stop.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <QDir>
#include <QFile>
#include <QStandardPaths>
#include <atomic>
#include <mutex>
#include <thread>

#include "engine/media_probe.h"
#include "engine/sync_engine.h"
#include "engine/tools.h"
#include "support/signals.h"
#include "support/test_support.h"

namespace corvalo {
namespace {

constexpr int kRate = SyncEngine::SAMPLE_RATE;

void write_wav(const QString& path, const Signal& x) {
    const QString raw = path + QStringLiteral(".f32");
    QFile f(raw);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(reinterpret_cast<const char*>(x.data()), static_cast<qint64>(x.size() * sizeof(float)));
    f.close();
    test::ffmpeg({"-f", "f32le", "-ar", QString::number(kRate), "-ac", "1", "-i", raw, "-c:a",
                  "pcm_s16le", path});
    QFile::remove(raw);
}

// A copy of a WAV whose header declares another sample rate (and the matching byte rate).
void write_with_rate(const QString& from, const QString& to, quint32 rate) {
    QFile in(from);
    ASSERT_TRUE(in.open(QIODevice::ReadOnly));
    QByteArray bytes = in.readAll();
    const auto put = [&](int at, quint32 v) {
        for (int i = 0; i < 4; ++i) bytes[at + i] = static_cast<char>((v >> (8 * i)) & 0xFF);
    };
    put(24, rate);
    put(28, rate * 2);
    QFile out(to);
    ASSERT_TRUE(out.open(QIODevice::WriteOnly));
    out.write(bytes);
}

QString write_text(const QString& path, const QByteArray& text) {
    QFile f(path);
    EXPECT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(text);
    return path;
}

QString make_fifo(const QString& path) {
    EXPECT_EQ(::mkfifo(QFile::encodeName(path).constData(), 0600), 0);
    return path;
}

class HostileInput : public ::testing::Test {
  protected:
    static void SetUpTestSuite() {
        dir = new test::TempDir;
        world = new Signal(test::bursts(40.0, 11));
        write_wav(dir->file("rec.wav"), *world);
        write_wav(dir->file("clip.wav"),
                  Signal(world->begin() + 10 * kRate, world->begin() + 20 * kRate));
    }
    static void TearDownTestSuite() {
        delete dir;
        delete world;
    }
    static QString path(const char* name) { return dir->file(name); }

    // A stand-in FFmpeg (a shell script; REAL_FFMPEG names the real one) that counts its runs.
    QString stand_in(QString body) {
        body.replace(QStringLiteral("REAL_FFMPEG"),
                     QStandardPaths::findExecutable(QStringLiteral("ffmpeg")));
        const QString script = tools.file("ffmpeg");
        write_text(script, "#!/bin/sh\necho run >> \"" + tools.file("runs").toUtf8() + "\"\n" +
                               body.toUtf8());
        QFile::setPermissions(script, QFile::permissions(script) | QFile::ExeOwner);
        return script;
    }
    int stand_in_runs() const {
        QFile f(tools.file("runs"));
        return f.open(QIODevice::ReadOnly) ? static_cast<int>(f.readAll().count('\n')) : 0;
    }

    SyncEngine engine{QStringLiteral("/nonexistent/profile.json")};
    test::TempDir tools;
    test::TempDir work;
    static test::TempDir* dir;
    static Signal* world;
};
test::TempDir* HostileInput::dir = nullptr;
Signal* HostileInput::world = nullptr;

// Refused before FFmpeg starts, each with its own cause, and no output is made.
TEST_F(HostileInput, ExtractionRefusesWhatIsNoSoundFile) {
    write_with_rate(path("rec.wav"), work.file("one_hz.wav"), 1);
    write_with_rate(path("rec.wav"), work.file("ten_mhz.wav"), 10'000'000);
    const struct {
        QString input;
        const char* cause;
    } cases[] = {
        {make_fifo(work.file("fifo.wav")), "Не обычный файл"},
        {write_text(work.file("empty.wav"), ""), "Файл пуст"},
        {work.file("missing.wav"), "Файл не найден"},
        {work.file("one_hz.wav"), "Недопустимая частота дискретизации 1 Гц"},
        {work.file("ten_mhz.wav"), "Недопустимая частота дискретизации 10000000 Гц"},
    };
    for (const auto& c : cases) {
        const QString out = work.file("out.wav");
        try {
            engine._extract_audio(c.input, out);
            ADD_FAILURE() << "extracted " << c.input.toStdString();
        } catch (const ExtractionError& e) {
            EXPECT_TRUE(e.cause().startsWith(QString::fromUtf8(c.cause)))
                << e.cause().toStdString();
            EXPECT_TRUE(QString::fromUtf8(e.what()).endsWith(QFileInfo(c.input).fileName()));
        }
        EXPECT_FALSE(QFile::exists(out)) << c.input.toStdString();
    }
}

TEST_F(HostileInput, ProbeSaysWhyAFileIsNoMedia) {
    const struct {
        QString input;
        std::optional<QString> problem;
    } cases[] = {
        {path("rec.wav"), std::nullopt},
        {make_fifo(work.file("fifo.wav")),
         QStringLiteral("Не обычный файл (канал, устройство или сокет), не читается")},
        {write_text(work.file("empty.mov"), ""), QStringLiteral("Файл пуст")},
        {write_text(work.file("notes.wav"), "not a recording at all\n"),
         QStringLiteral("Не медиафайл или файл повреждён: формат не распознан")},
    };
    for (const auto& c : cases) {
        const ProbeOutcome probed = probe_media(c.input, QStringLiteral("ffmpeg"), find_ffprobe());
        EXPECT_EQ(probed.problem, c.problem) << c.input.toStdString();
    }
}

// A header that declares far less sound than the file gives: stopped at the probed length (with
// slack), the partial WAV removed, no mono retry.
TEST_F(HostileInput, OutputBeyondTheProbedDurationIsStopped) {
    engine.set_ffmpeg_path(stand_in(QStringLiteral("exec REAL_FFMPEG \"$@\"\n")));
    MediaInfo probed;
    probed.set_has_audio(true);
    probed.set_duration(0.5);  // the recording is 40 s long
    const QString out = work.file("out.wav");
    try {
        engine._extract_audio(path("rec.wav"), out, 0, true, &probed);
        ADD_FAILURE() << "not stopped";
    } catch (const ExtractionError& e) {
        EXPECT_TRUE(e.cause().startsWith("Звук длиннее, чем указано в файле"))
            << e.cause().toStdString();
    }
    EXPECT_FALSE(QFile::exists(out));
    EXPECT_EQ(stand_in_runs(), 1);
}

TEST_F(HostileInput, ExtractionWithoutProgressIsStopped) {
    // Writes the start of a WAV, then nothing more.
    engine.set_ffmpeg_path(stand_in(QStringLiteral(R"(for out; do :; done
out="${out#file:}"
printf 'RIFF' > "$out"
exec sleep 60
)")));
    _set_extraction_stall_ms(300);
    const QString out = work.file("out.wav");
    EXPECT_THROW(engine._extract_audio(path("rec.wav"), out), ExtractionError);
    _set_extraction_stall_ms(30000);
    EXPECT_FALSE(QFile::exists(out));
    EXPECT_EQ(stand_in_runs(), 1);
}

// Cancel during an extraction kills FFmpeg, removes its output and raises at once: no retry.
TEST_F(HostileInput, CancelDuringExtractionKillsFfmpegAndLeavesNothing) {
    const QString out = work.file("out.wav");
    engine.set_ffmpeg_path(stand_in(QStringLiteral(R"(for out; do :; done
out="${out#file:}"
printf 'RIFF' > "$out"
exec sleep 60
)")));
    std::thread presser([&] {
        while (!QFile::exists(out)) std::this_thread::yield();
        engine.cancel();
    });
    EXPECT_THROW(engine._extract_audio(path("rec.wav"), out), CancelledError);
    presser.join();
    EXPECT_FALSE(QFile::exists(out));
    EXPECT_EQ(stand_in_runs(), 1);
}

// In a batch: every unusable clip is decided with its cause, an unusable recording is reported
// with its cause, and the good clip still syncs against the good recording.
TEST_F(HostileInput, BatchGivesEachUnusableFileItsCause) {
    const QString fifo_clip = make_fifo(work.file("fifo_clip.mov"));
    const QString fifo_rec = make_fifo(work.file("fifo_rec.wav"));
    const QString empty = write_text(work.file("empty.mov"), "");
    const QString text = write_text(work.file("text.mov"), "hello\n");
    const QString text_rec = write_text(work.file("notes.wav"), "take 3: mic 2 crackles\n");
    std::mutex m;
    QStringList file_errors;
    const auto entries = engine.sync_batch(
        {fifo_clip, empty, text, path("clip.wav")}, {fifo_rec, text_rec, path("rec.wav")},
        [&](double, const QString& message, const ProgressEvent& e) {
            std::lock_guard lock(m);
            if (e.type == "file_error") file_errors << message;
        });
    ASSERT_EQ(entries.size(), 4u);
    EXPECT_EQ(entries[0].message,
              QStringLiteral("Не обычный файл (канал, устройство или сокет), не читается"));
    EXPECT_EQ(entries[1].message, QStringLiteral("Файл пуст"));
    EXPECT_EQ(entries[2].message,
              QStringLiteral("Не медиафайл или файл повреждён: формат не распознан"));
    EXPECT_TRUE(entries[3].synced) << entries[3].message.toStdString();
    EXPECT_NEAR(entries[3].offset, 10.0, 0.001);
    EXPECT_EQ(file_errors,
              (QStringList{QStringLiteral("Аудиофайл fifo_rec.wav не используется: Не обычный файл "
                                          "(канал, устройство или сокет), не читается"),
                           QStringLiteral("Аудиофайл notes.wav не используется: Не медиафайл или "
                                          "файл повреждён: формат не распознан")}));
}

}  // namespace
}  // namespace corvalo
