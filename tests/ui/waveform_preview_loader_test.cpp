// Loading the overlapping stretch from real media: both tracks start at the same moment of the
// shoot, are peak-normalised and equally long, and no temporary file stays behind.
#include <QtTest>

#include "controllers/preview_loader.h"
#include "qt_tsan.h"
#include "waveform_test_media.h"

using namespace corvalo;
using namespace corvalo::test;

// Runs load_preview on real media that make_shoot generates with FFmpeg, and checks both what it
// returns and what it leaves on disk. Each test builds a SyncResultEntry, turns it into a request
// with preview_request and passes a cancel flag that stays false. Success is judged by comparing
// the two returned tracks sample by sample, and failure by the start of the error text.
// initTestCase has to run first, because it redirects the temporary folder, creates the clips and
// sets the working folder that one row's relative name depends on.
class WaveformLoaderTest : public QObject {
    Q_OBJECT
    QTemporaryDir media_;
    // preview_files() lists QDir::temp(), which follows TMPDIR, so a folder of the test's own
    // keeps files of other programs out of the count.
    QTemporaryDir temp_;  // the loader's temporary folder, to see what it leaves

    QString media(const char* name) const {
        return QDir(media_.path()).filePath(QString::fromLatin1(name));
    }

  private Q_SLOTS:
    void initTestCase() {
        // Must be set before the first load, so that the loader and preview_files() look at the
        // same folder.
        qputenv("TMPDIR", temp_.path().toLocal8Bit());
        QVERIFY(make_shoot(media_.path()));
        // A clip whose name reads like options and a protocol, given relative to the working
        // folder.
        QVERIFY(QFile::copy(media("clip.mov"), media("-i concat:clip.mov")));
        // Needed by the row that passes a bare file name: it resolves only from this folder.
        QVERIFY(QDir::setCurrent(media_.path()));
    }

    void loads_the_overlapping_stretch_data() {
        QTest::addColumn<QString>("clip");
        QTest::addColumn<double>("offset");
        QTest::addColumn<double>("length");
        QTest::newRow("clip inside the recording") << media("clip.mov") << 5.0 << 10.0;
        // The recording begins 2 s into the 10 s clip, so the overlap is 10 - 2 = 8 s.
        QTest::newRow("clip starts before the recording") << media("early.mov") << -2.0 << 8.0;
        // The sound stream of this clip begins 0.5 s late. Unless that gap is kept, the tracks
        // shift by half a second and the correlation check fails.
        QTest::newRow("sound starts after the picture") << media("late.mov") << 5.0 << 10.0;
        QTest::newRow("name that reads like options")
            << QStringLiteral("-i concat:clip.mov") << 5.0 << 10.0;
    }
    void loads_the_overlapping_stretch() {
        QFETCH(QString, clip);
        QFETCH(double, offset);
        QFETCH(double, length);
        const std::atomic<bool> cancelled{false};
        const PreviewOutcome outcome = load_preview(
            preview_request(entry_for(clip, media("rec.wav"), offset, 10.0, 20.0), QString()),
            cancelled);
        // A failed check returns from the test here, so the dereference below never sees a missing
        // result.
        QVERIFY2(outcome.tracks, qPrintable(outcome.error));
        const PreviewTracks& t = *outcome.tracks;
        QCOMPARE(t.duration, length);
        QCOMPARE(t.video.size(), t.audio.size());
        // The sample count may differ from length x rate by fewer than 100 samples, which leaves
        // room for rounding in cutting and resampling.
        QVERIFY(std::abs(double(t.video.size()) - length * SAMPLE_RATE_PLAYBACK) < 100);
        QCOMPARE(peak(t.video), 1.0f);
        QCOMPARE(peak(t.audio), 1.0f);
        // Sample i of one track and sample i of the other are the same moment of the noise.
        QVERIFY2(correlation(t.video, t.audio) > 0.95,
                 qPrintable(QString::number(correlation(t.video, t.audio))));
        // White noise does not resemble itself once shifted. A value near zero at a lag of 441
        // samples shows that the high value above comes from exact alignment and not from a
        // similarity that holds at every lag.
        QVERIFY(std::abs(correlation(t.video, t.audio, 441)) < 0.1);
        QCOMPARE(t.video_display.size(), DISPLAY_POINTS);
        QCOMPARE(t.audio_display.size(), DISPLAY_POINTS);
        QVERIFY(preview_files().isEmpty());
    }

    void silent_clip_stays_silent() {
        const std::atomic<bool> cancelled{false};
        const PreviewOutcome outcome = load_preview(
            preview_request(entry_for(media("silent.mov"), media("rec.wav"), 5.0, 10.0, 20.0),
                            QString()),
            cancelled);
        QVERIFY2(outcome.tracks, qPrintable(outcome.error));
        // peak() of an empty track is 0 as well, so without this check a lost track would pass for
        // a silent one.
        QVERIFY(!outcome.tracks->video.empty());
        QCOMPARE(peak(outcome.tracks->video), 0.0f);  // all zeros, no division by zero
        QCOMPARE(peak(outcome.tracks->audio), 1.0f);
    }

    void failures_are_described_data() {
        QTest::addColumn<QString>("clip");
        QTest::addColumn<QString>("recording");
        QTest::addColumn<double>("offset");
        QTest::addColumn<QString>("ffmpeg");
        QTest::addColumn<QString>("error");
        // 20 - 19.95 leaves 0.05 s of common time, under the 0.1 s that a stretch must exceed.
        QTest::newRow("overlap of 0.05 s")
            << media("clip.mov") << media("rec.wav") << 19.95 << QString()
            << QStringLiteral("Слишком малая длительность наложения.");
        QTest::newRow("clip without sound")
            << media("picture.mov") << media("rec.wav") << 5.0 << QString()
            << QStringLiteral("FFmpeg не смог извлечь аудио из видео");
        QTest::newRow("recording that is no media")
            << media("clip.mov") << media("notes.txt") << 5.0 << QString()
            << QStringLiteral("FFmpeg не смог извлечь внешнее аудио");
        QTest::newRow("missing clip file")
            << media("gone.mov") << media("rec.wav") << 5.0 << QString()
            << QStringLiteral("FFmpeg не смог извлечь аудио из видео");
        // Nothing creates this path, so the process fails to start, which is reported differently
        // from an FFmpeg that runs and fails.
        QTest::newRow("FFmpeg that cannot be started")
            << media("clip.mov") << media("rec.wav") << 5.0 << media("no-such-ffmpeg")
            << QStringLiteral("Не удалось запустить FFmpeg");
    }
    void failures_are_described() {
        QFETCH(QString, clip);
        QFETCH(QString, recording);
        QFETCH(double, offset);
        QFETCH(QString, ffmpeg);
        QFETCH(QString, error);
        const std::atomic<bool> cancelled{false};
        const PreviewOutcome outcome = load_preview(
            preview_request(entry_for(clip, recording, offset, 10.0, 20.0), ffmpeg), cancelled);
        QVERIFY(!outcome.tracks);
        // A failure must not look like a cancelled load, which is a separate flag in the outcome.
        QVERIFY(!outcome.cancelled);
        // Only the beginning is compared, so further detail after the expected text is accepted.
        QVERIFY2(outcome.error.startsWith(error), qPrintable(outcome.error));
        QVERIFY(preview_files().isEmpty());
    }

    void entry_without_a_recording_or_duration_is_refused() {
        SyncResultEntry failed;  // a failed result: no recording at all
        failed.video_path = media("clip.mov");
        failed.video_info.set_duration(10.0);
        failed.audio_path.reset();
        SyncResultEntry no_duration =
            entry_for(media("clip.mov"), media("rec.wav"), 5.0, 10.0, 20.0);
        // The recording's path stays set and only its info is replaced, so this entry is refused
        // for a different reason than the first.
        no_duration.audio_info = MediaInfo::empty();
        const std::atomic<bool> cancelled{false};
        for (const SyncResultEntry& entry : {failed, no_duration}) {
            const PreviewOutcome outcome =
                load_preview(preview_request(entry, QString()), cancelled);
            QVERIFY(!outcome.tracks);
            QVERIFY(!outcome.error.isEmpty());
        }
    }
};

QTEST_MAIN(WaveformLoaderTest)
#include "waveform_preview_loader_test.moc"
