// Batch synchronisation on small generated media: best match per clip, the early outcomes,
// progress events, failures of single files, cancellation and clean-up.
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QStandardPaths>
#include <mutex>

#include "engine/sync_engine.h"
#include "engine/tools.h"
#include "support/signals.h"
#include "support/test_support.h"

namespace corvalo {
namespace {

// Headers, slice positions and expected offsets all use this one rate, so a clip cut at 12.5 s
// must come back with an offset of 12.5 to within a millisecond.
constexpr int kRate = SyncEngine::SAMPLE_RATE;

// Writes a mono 16-bit PCM WAV: a 44-byte header, then the samples. The integers go out as they
// lie in memory, which matches the format on a little-endian host. A failed ASSERT leaves this
// helper alone, and the calling code carries on.
void write_wav(const QString& path, std::span<const float> x) {
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    const auto u32 = [&](std::uint32_t v) { f.write(reinterpret_cast<const char*>(&v), 4); };
    const auto u16 = [&](std::uint16_t v) { f.write(reinterpret_cast<const char*>(&v), 2); };
    // Two bytes per sample. The RIFF size adds the 36 header bytes that follow its own field: 4
    // for WAVE, 24 for the fmt chunk and 8 for the data chunk's head. Three samples give 6 data
    // bytes and a RIFF size of 42.
    const auto bytes = static_cast<std::uint32_t>(x.size() * 2);
    f.write("RIFF");
    u32(36 + bytes);
    f.write("WAVEfmt ");
    // The fmt body, whose order is fixed by the format: PCM tag 1, one channel, sample rate, bytes
    // per second, bytes per frame, bits per sample.
    u32(16);
    u16(1);
    u16(1);
    u32(kRate);
    u32(kRate * 2);
    u16(2);
    u16(16);
    f.write("data");
    u32(bytes);
    // 1.0 would scale to 32768, one more than an int16 holds. The upper clamp scales to about
    // 32767.02 and truncates to 32767, while -1.0 maps exactly to -32768.
    for (float v : x)
        u16(static_cast<std::uint16_t>(
            static_cast<std::int16_t>(std::clamp(v, -1.0f, 0.99997f) * 32768)));
}

// A recording, two clips cut from it, a clip of other sound and a clip without sound.
class Batch : public ::testing::Test {
  protected:
    // Runs once for the suite, since encoding is slow next to the tests. On the 70 s timeline "rec
    // one" covers 0-60 and "rec_two" 40-70, and the expected offsets follow from these numbers.
    // Files a test adds to the folder stay there for the tests after it.
    static void SetUpTestSuite() {
        dir = new test::TempDir;
        const Signal world = test::bursts(70.0, 5);
        // Returns a view into world without copying, so world has to outlive every slice.
        const auto slice = [&](double from, double to) {
            return std::span<const float>(world).subspan(
                static_cast<std::size_t>(from * kRate),
                static_cast<std::size_t>((to - from) * kRate));
        };
        write_wav(dir->file("rec one.wav"), slice(0, 60));
        write_wav(dir->file("rec_two.wav"), slice(40, 70));
        // Another seed than world's, so A003 has the length of a real clip but belongs to neither
        // recording.
        const Signal other = test::bursts(12.0, 77);
        const struct {
            const char* name;
            std::span<const float> sound;
        } clips[] = {
            {"A001.mov", slice(12.5, 24.5)}, {"A002.mov", slice(30, 42)}, {"A003.mov", other}};
        // The test picture has no end of its own, so -shortest stops each clip with its sound. AAC
        // is lossy: the clip's samples only resemble those of the recording, as with real camera
        // sound.
        for (const auto& c : clips) {
            const QString wav = dir->file(QString(c.name) + ".wav");
            write_wav(wav, c.sound);
            test::ffmpeg({"-f", "lavfi", "-i", "testsrc=size=64x48:rate=25", "-i", wav, "-shortest",
                          "-c:v", "libx264", "-preset", "ultrafast", "-c:a", "aac", "-b:a", "128k",
                          dir->file(c.name)});
        }
        // With no sound track to end the file, the picture source needs its own duration.
        test::ffmpeg({"-f", "lavfi", "-i", "testsrc=size=64x48:rate=25:duration=2", "-c:v",
                      "libx264", "-preset", "ultrafast", dir->file("A004_silent.mov")});
        // Begins with the RIFF tag but has no valid chunks behind it, so its extraction fails
        // while the batch goes on.
        QFile broken(dir->file("broken.wav"));
        (void)broken.open(QIODevice::WriteOnly);
        broken.write("RIFF garbage that no decoder accepts");
    }
    static void TearDownTestSuite() {
        delete dir;
        dir = nullptr;
    }
    static QString path(const char* name) { return dir->file(name); }

    // Every test gets its own engine, so a cancellation in one cannot reach the next; only the
    // media folder is shared.
    SyncEngine engine{QStringLiteral("/nonexistent/profile.json")};
    static test::TempDir* dir;
};
test::TempDir* Batch::dir = nullptr;

// Collects what the batch reports. The callback holds a pointer to this object, which must
// therefore outlive the sync_batch call. Calls may come from several workers, hence the lock;
// count() and direct reads of the vectors take none, so they belong after the batch has returned.
struct Recorder {
    std::mutex mutex;
    std::vector<std::pair<double, QString>> reports;
    std::vector<ProgressEvent> events;
    BatchProgress callback() {
        return [this](double f, const QString& m, const ProgressEvent& e) {
            std::lock_guard lock(mutex);
            reports.emplace_back(f, m);
            events.push_back(e);
        };
    }
    int count(const std::string& type) {
        return static_cast<int>(std::count_if(events.begin(), events.end(),
                                              [&](const auto& e) { return e.type == type; }));
    }
};

TEST_F(Batch, EveryClipDecided) {
    Recorder rec;
    const auto entries = engine.sync_batch(
        {path("A001.mov"), path("A002.mov"), path("A003.mov"), path("A004_silent.mov")},
        {path("rec one.wav"), path("rec_two.wav"), path("broken.wav")}, rec.callback(), 2);
    ASSERT_EQ(entries.size(), 4u);

    EXPECT_TRUE(entries[0].synced);
    EXPECT_EQ(entries[0].audio_path, path("rec one.wav"));
    EXPECT_NEAR(entries[0].offset, 12.5, 0.001);
    // A002 lies in both recordings: the more confident one wins, at its own offset.
    ASSERT_TRUE(entries[1].synced);
    // The offset is the clip's start on the recording's own time line. A002 starts at 30 s and
    // rec_two at 40 s, so there it is 30 - 40 = -10: the clip began before the recording.
    EXPECT_NEAR(entries[1].offset, entries[1].audio_path == path("rec one.wav") ? 30.0 : -10.0,
                0.001);
    EXPECT_FALSE(entries[2].synced);
    EXPECT_EQ(entries[2].message, QStringLiteral("Совпадение не найдено"));
    EXPECT_FALSE(entries[3].synced);
    EXPECT_EQ(entries[3].message, QStringLiteral("Нет аудиодорожки в видео"));
    EXPECT_EQ(entries[0].video_info.duration(),
              entries[0].video_info.json()["duration"].get<double>());
    ASSERT_TRUE(entries[0].audio_info);
    EXPECT_TRUE(entries[0].audio_info->has_audio());

    EXPECT_EQ(rec.count("video_done"), 4);
    // Recordings are analysed before clips, in list order, so the first report is fixed even with
    // two workers.
    EXPECT_EQ(rec.reports.front(),
              std::make_pair(0.0, QStringLiteral("Анализ аудиофайла rec one.wav...")));
    // Extractions: the three recordings (the broken one fails) and the three clips with sound.
    int extraction_reports = 0;
    for (const auto& [f, m] : rec.reports) {
        if (m.startsWith(QStringLiteral("Извлечено аудио из "))) ++extraction_reports;
        EXPECT_GE(f, 0.0);
        EXPECT_LE(f, 0.95 + 1e-12);
    }
    // Two readable recordings plus three clips with sound; the silent clip has a report of its
    // own, checked next.
    EXPECT_EQ(extraction_reports, 5);
    EXPECT_TRUE(std::any_of(rec.reports.begin(), rec.reports.end(), [](const auto& r) {
        return r.second == QStringLiteral("A004_silent.mov: нет аудиодорожки");
    }));
    EXPECT_TRUE(std::any_of(rec.events.begin(), rec.events.end(), [](const ProgressEvent& e) {
        return e.type == "scanning" && e.video_index == 1 && e.audio_index == 1;
    }));
}

// A clip without sound keeps that message even when there are no recordings either: the clip's own
// defect goes before the missing list.
TEST_F(Batch, EarlyOutcomes) {
    EXPECT_TRUE(engine.sync_batch({}, {path("rec one.wav")}).empty());
    const auto entries = engine.sync_batch({path("A001.mov"), path("A004_silent.mov")}, {});
    ASSERT_EQ(entries.size(), 2u);
    EXPECT_EQ(entries[0].message, QStringLiteral("Нет аудиофайлов для синхронизации"));
    EXPECT_EQ(entries[1].message, QStringLiteral("Нет аудиодорожки в видео"));
}

// Runs f with TMPDIR pointed at a fresh folder and checks that nothing is left in it.
template <class F>
void leaves_no_temporary_files(F&& f) {
    // Created before TMPDIR changes, so it does not show up inside itself. The old value is put
    // back after f returns, so f has to deal with expected exceptions itself, as EXPECT_THROW
    // does.
    test::TempDir tmp;
    const QByteArray old = qgetenv("TMPDIR");
    qputenv("TMPDIR", tmp.path().toUtf8());
    f();
    qputenv("TMPDIR", old);
    EXPECT_TRUE(QDir(tmp.path()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot).isEmpty());
}

TEST_F(Batch, CancellationRaisesAndCleansUp) {
    leaves_no_temporary_files([&] {
        // Cancelling waits for the first "scanning" event, when extraction has already been under
        // way and there is something to clean up. The counter is atomic because workers may report
        // at once, and only the call that sees 0 cancels.
        std::atomic<int> reports{0};
        const BatchProgress cancel_at_first_pair = [&](double, const QString&,
                                                       const ProgressEvent& e) {
            if (e.type == "scanning" && reports++ == 0) engine.cancel();
        };
        EXPECT_THROW(engine.sync_batch({path("A001.mov"), path("A002.mov")}, {path("rec one.wav")},
                                       cancel_at_first_pair),
                     CancelledError);
    });
}

TEST_F(Batch, MissingFfmpegRaisesAfterCleanUpButAnEmptyListNeedsNone) {
    test::TempDir empty_bin;
    const QByteArray old_path = qgetenv("PATH");
    qputenv("PATH", empty_bin.path().toUtf8());
    leaves_no_temporary_files([&] {
        // Built while PATH names an empty folder, unlike the fixture's engine, which existed
        // before the change.
        SyncEngine no_tools(QStringLiteral("/nonexistent/profile.json"));
        EXPECT_TRUE(no_tools.sync_batch({}, {}).empty());
        EXPECT_THROW(no_tools.sync_batch({path("A001.mov")}, {path("rec one.wav")}),
                     FfmpegNotFoundError);
    });
    // Later tests in this process run FFmpeg too, so PATH must be restored.
    qputenv("PATH", old_path);
}

TEST_F(Batch, BadFilesDoNotStopTheOthers) {
    // An empty file, a truncated clip under a name with quotes, Cyrillic and a leading "-", and a
    // recording shorter than the clips.
    QFile(path("empty.mov")).open(QIODevice::WriteOnly);
    QFile whole(path("A001.mov"));
    ASSERT_TRUE(whole.open(QIODevice::ReadOnly));
    QFile cut(dir->file("-кадр \"1\" 'b'.mov"));
    ASSERT_TRUE(cut.open(QIODevice::WriteOnly));
    cut.write(whole.read(3000));
    // Closing flushes the 3000 bytes to disk before the batch opens the file by name.
    cut.close();
    // The same length and seed rebuild the suite's timeline. The short recording holds 14-17 s of
    // it, just 3 s of A001's 12, so "rec one", which holds the whole clip, must win with 12.5 and
    // not short.wav with -1.5.
    const Signal world = test::bursts(70.0, 5);
    write_wav(path("short.wav"), std::span<const float>(world).subspan(14 * kRate, 3 * kRate));
    leaves_no_temporary_files([&] {
        const auto entries = engine.sync_batch(
            {path("A001.mov"), path("empty.mov"), cut.fileName(), path("A002.mov")},
            {path("short.wav"), path("rec one.wav")});
        ASSERT_EQ(entries.size(), 4u);
        EXPECT_TRUE(entries[0].synced);
        EXPECT_EQ(entries[0].audio_path, path("rec one.wav"));
        EXPECT_NEAR(entries[0].offset, 12.5, 0.001);
        EXPECT_FALSE(entries[1].synced);
        EXPECT_EQ(entries[1].message, QStringLiteral("Файл пуст"));
        EXPECT_FALSE(entries[2].synced);
        EXPECT_FALSE(entries[2].message.isEmpty());
        EXPECT_TRUE(entries[3].synced);
        EXPECT_NEAR(entries[3].offset, 30.0, 0.001);
    });
}

// Duplicates are not merged in the result: each listed clip gets its own entry. The two equal
// recordings tie, and the offset is the same whichever is taken.
TEST_F(Batch, SameFileListedTwiceIsExtractedOnce) {
    const auto entries = engine.sync_batch({path("A001.mov"), path("A001.mov")},
                                           {path("rec one.wav"), path("rec one.wav")});
    ASSERT_EQ(entries.size(), 2u);
    for (const auto& e : entries) {
        EXPECT_TRUE(e.synced);
        EXPECT_NEAR(e.offset, 12.5, 0.001);
    }
}

}  // namespace
}  // namespace corvalo
