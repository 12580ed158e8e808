// The waveform comparison window on real media: its texts, loading into the canvas, the error
// line, the mode buttons, _safe_after's guard, and closing during extraction (FFmpeg killed,
// nothing reported, no temporary file left).
#include <QLabel>
#include <QPushButton>
#include <QRadioButton>
#include <QtTest>
#include <thread>

#include "qt_tsan.h"
#include "ui/audio_output.h"
#include "ui/waveform.h"
#include "waveform_test_media.h"

using namespace corvalo;
using namespace corvalo::test;

namespace {

// Drives WaveformComparisonWin from the outside, through its texts, buttons and keys, on clips
// made by make_shoot. A window starts loading as soon as it is constructed, so the tests poll its
// state while the event loop runs. Closing a window also deletes it, which is why each is held in
// a QPointer. After every test, cleanup waits until no FFmpeg child and no preview file is left,
// so one test's extraction cannot disturb the counts of the next. At the end the worker threads
// are waited for.
constexpr int kLoadTimeoutMs = 30000;

// Collects the labels at any depth. The tests search the list for a text, so they do not depend on
// the layout's order.
QStringList label_texts(const QWidget& window) {
    QStringList texts;
    for (const QLabel* label : window.findChildren<QLabel*>()) texts << label->text();
    return texts;
}

}  // namespace

class WaveformWindowTest : public QObject {
    Q_OBJECT
    QTemporaryDir media_;
    // Serves as TMPDIR, so preview_files() counts only what this test program leaves.
    QTemporaryDir temp_;

    QString media(const char* name) const {
        return QDir(media_.path()).filePath(QString::fromLatin1(name));
    }
    // The clip covers 5 to 15 s of the 20 s recording, so the overlap is the whole 10 s clip.
    // Tests change single fields of this entry to provoke one error at a time.
    SyncResultEntry good_entry() const {
        return entry_for(media("clip.mov"), media("rec.wav"), 5.0, 10.0, 20.0);
    }

  private Q_SLOTS:
    // Every window's threads have ended before the program does.
    void cleanupTestCase() { QVERIFY(WaveformComparisonWin::_wait_for_workers(30000)); }
    void initTestCase() {
        qputenv("TMPDIR", temp_.path().toLocal8Bit());
        QVERIFY(make_shoot(media_.path()));
    }

    // Runs after each test. Polling is needed because a test may close its window while extraction
    // is still going on.
    void cleanup() {
        QTRY_COMPARE_WITH_TIMEOUT(ffmpeg_children(), 0, 10000);
        QTRY_VERIFY_WITH_TIMEOUT(preview_files().isEmpty(), 10000);
    }

    void shows_the_layout_texts_while_loading() {
        SyncResultEntry entry = good_entry();
        // Negative with a fraction, to check the sign and the three decimals in the heading; the
        // positive case with its explicit plus is checked in the next test.
        entry.offset = -2.5;
        QPointer window = new WaveformComparisonWin(nullptr, entry, QStringLiteral("ffmpeg"));
        QCOMPARE(window->windowTitle(),
                 QStringLiteral("Corvalo — Сравнение осциллограмм и прослушивание"));
        QCOMPARE(window->size(), QSize(950, 560));
        QCOMPARE(window->palette().color(QPalette::Window), QColor(QStringLiteral("#1e1e2e")));
        const QStringList texts = label_texts(*window);
        QVERIFY2(
            texts.contains(QStringLiteral("Сравнение: clip.mov ↔ rec.wav  (Смещение: -2.500с)")),
            qPrintable(texts.join('|')));
        QVERIFY(texts.contains(QStringLiteral("■ Видео-звук")));
        QVERIFY(texts.contains(QStringLiteral("■ Рекордер")));
        QVERIFY(texts.contains(QStringLiteral("Режим звука:")));
        // The event loop has not run since the constructor, so no result of the loader can have
        // replaced the initial texts yet.
        QCOMPARE(window->status_text(), QStringLiteral("Загрузка осциллограмм..."));
        QCOMPARE(window->time_text(), QStringLiteral("0.0s / 0.0s"));
        QCOMPARE(window->play_button_text(), QStringLiteral("▶ Воспроизвести (Space)"));
        window->close();
        QTRY_VERIFY(window.isNull());  // deleted once it has closed
    }

    void loads_the_stretch_into_the_canvas() {
        QPointer window = new WaveformComparisonWin(nullptr, good_entry(), QString());
        QVERIFY(label_texts(*window).contains(
            QStringLiteral("Сравнение: clip.mov ↔ rec.wav  (Смещение: +5.000с)")));
        // Waits for either outcome, so a failed load ends the wait at once and the next check
        // prints its message instead of running into the timeout.
        QTRY_VERIFY_WITH_TIMEOUT(window->is_loaded() || window->status_text().startsWith("Ошибка"),
                                 kLoadTimeoutMs);
        QVERIFY2(window->is_loaded(), qPrintable(window->status_text()));
        // The expected text depends on the machine: without an output device the window still
        // loads and draws, but says that listening is unavailable.
        QCOMPARE(
            window->status_text(),
            AudioOutput::available()
                ? QStringLiteral("Участок наложения (10.0 сек). Нажмите Space для прослушивания.")
                : QStringLiteral("Участок наложения (10.0 сек). Звуковое устройство не найдено: "
                                 "прослушивание недоступно."));
        QCOMPARE(window->time_text(), QStringLiteral("0.0s / 10.0s"));
        QCOMPARE(window->preview_duration(), 10.0);
        QCOMPARE(window->canvas()->length(), 10.0);
        QCOMPARE(window->tracks()->video.size(), window->tracks()->audio.size());
        QVERIFY(preview_files().isEmpty());
        window->close();
    }

    void shows_the_error_line_data() {
        QTest::addColumn<SyncResultEntry>("entry");
        QTest::addColumn<QString>("status");
        SyncResultEntry tiny = good_entry();
        // Leaves 20 - 19.95 = 0.05 s of overlap, below the accepted minimum.
        tiny.offset = 19.95;
        QTest::newRow("tiny overlap")
            << tiny << QStringLiteral("Ошибка: Слишком малая длительность наложения.");
        SyncResultEntry mute = good_entry();
        mute.video_path = media("picture.mov");
        QTest::newRow("clip without sound")
            << mute << QStringLiteral("Ошибка: FFmpeg не смог извлечь аудио из видео");
        SyncResultEntry no_media = good_entry();
        no_media.audio_path = media("notes.txt");
        QTest::newRow("recording that is no media")
            << no_media << QStringLiteral("Ошибка: FFmpeg не смог извлечь внешнее аудио");
    }
    void shows_the_error_line() {
        QFETCH(SyncResultEntry, entry);
        QFETCH(QString, status);
        QPointer window = new WaveformComparisonWin(nullptr, entry, QString());
        // The whole line is compared, so the loader's message has to appear after the prefix with
        // nothing added to it.
        QTRY_COMPARE_WITH_TIMEOUT(window->status_text(), status, kLoadTimeoutMs);
        QVERIFY(!window->is_loaded());
        window->toggle_playback();  // playback stays unavailable
        QVERIFY(!window->is_playing());
        window->close();
    }

    void mode_buttons_set_the_play_mode() {
        QPointer window = new WaveformComparisonWin(nullptr, good_entry(), QString());
        // findChildren returns siblings in the order they were added to the parent, and the
        // indexes below rely on it: 0 is the mix, 1 the camera, 2 the recorder.
        const QList<QRadioButton*> buttons = window->findChildren<QRadioButton*>();
        QCOMPARE(buttons.size(), 3);
        QCOMPARE(buttons[0]->text(), QStringLiteral("Вместе (Микс)"));
        QVERIFY(buttons[0]->isChecked());
        QCOMPARE(window->play_mode(), PlayMode::Both);
        // The mix comes last because it is already selected at the start; clicking it first would
        // prove nothing.
        const std::pair<int, PlayMode> clicks[] = {
            {1, PlayMode::Video}, {2, PlayMode::Audio}, {0, PlayMode::Both}};
        for (const auto& [index, mode] : clicks) {
            buttons[index]->click();
            QCOMPARE(window->play_mode(), mode);
        }
        QCOMPARE(buttons[1]->text(), QStringLiteral("Solo Камера"));
        QCOMPARE(buttons[2]->text(), QStringLiteral("Solo Рекордер"));
        window->close();
    }

    void without_audio_output_play_does_nothing() {
        // Covers only machines without an output device; elsewhere pressing play would really
        // start a stream.
        if (AudioOutput::available()) QSKIP("this machine has an audio output device");
        QPointer window = new WaveformComparisonWin(nullptr, good_entry(), QString());
        QTRY_VERIFY_WITH_TIMEOUT(window->is_loaded(), kLoadTimeoutMs);
        // Tries both ways in, the method and the key, since each could start playback on its own.
        window->toggle_playback();
        QTest::keyClick(window, Qt::Key_Space);
        QVERIFY(!window->is_playing());
        QCOMPARE(window->play_button_text(), QStringLiteral("▶ Воспроизвести (Space)"));
        // Says so, instead of inviting a key that does nothing.
        QVERIFY(!window->play_enabled());
        QVERIFY(window->status_text().contains(QStringLiteral("Звуковое устройство не найдено")));
        window->close();
    }

    void safe_after_runs_on_the_ui_thread_and_drops_calls_for_a_gone_window() {
        SyncResultEntry failed;  // loads nothing: the loader only reports an error
        failed.audio_path.reset();
        QPointer window = new WaveformComparisonWin(nullptr, failed, QString());
        const QPointer guard = window;
        int ran = 0;
        Qt::HANDLE ran_on = nullptr;
        // The thread gets a copy of the guard and is joined at once, before the event loop runs.
        // The call is therefore still pending, and ran and ran_on are touched only by the UI
        // thread.
        std::thread([guard, &ran, &ran_on] {
            WaveformComparisonWin::_safe_after(guard, [&ran, &ran_on](WaveformComparisonWin&) {
                ++ran;
                ran_on = QThread::currentThreadId();
            });
        }).join();
        QTRY_COMPARE(ran, 1);
        // Shows that the callback ran on the thread of the test, which is the UI thread, and not
        // on the one that posted it.
        QCOMPARE(ran_on, QThread::currentThreadId());

        std::thread poster([guard, &ran] {
            for (int i = 0; i < 200; ++i)
                WaveformComparisonWin::_safe_after(guard,
                                                   [&ran](WaveformComparisonWin&) { ++ran; });
        });
        // Joined before the window is deleted, so all 200 calls are posted while it still exists.
        poster.join();
        // Deleted directly instead of closed, so that it is gone before any event is processed.
        delete window.data();  // before the event loop got to any of them
        QCoreApplication::processEvents();
        QTest::qWait(50);
        // Still the single call from the first part: none of the 200 reached its callback.
        QCOMPARE(ran, 1);
    }

    void closing_during_extraction_kills_ffmpeg_and_leaves_nothing() {
        // An FFmpeg that reads its input at the pace of playback: extraction takes seconds.
        const QString slow = QDir(media_.path()).filePath("slow-ffmpeg");
        QFile script(slow);
        QVERIFY(script.open(QIODevice::WriteOnly));
        // exec replaces the shell, so the process is named ffmpeg and remains a direct child of
        // this program. ffmpeg_children() can then count it, and killing it stops FFmpeg itself
        // rather than a wrapper around it.
        script.write("#!/bin/sh\nexec ffmpeg -re \"$@\"\n");
        // Closed before use, as Linux refuses to execute a file that is still open for writing.
        script.close();
        // A newly written file is not executable, and without this bit the loader could not start
        // it.
        script.setPermissions(script.permissions() | QFile::ExeOwner);

        QPointer window = new WaveformComparisonWin(nullptr, good_entry(), slow);
        // Waits until extraction is really running, since closing earlier would not test the kill.
        QTRY_COMPARE_WITH_TIMEOUT(ffmpeg_children(), 1, 10000);
        // Both preview files exist although only one FFmpeg runs, so both have to be removed on
        // closing.
        QCOMPARE(preview_files().size(), 2);
        window->close();
        QTRY_VERIFY(window.isNull());
        // The window does not wait for its loader, so the child may end shortly after the window
        // is gone. Extraction at playback pace would take about 10 s, longer than the 5 s allowed
        // here, so only a kill passes in time.
        QTRY_COMPARE_WITH_TIMEOUT(ffmpeg_children(), 0, 5000);
        QTRY_VERIFY_WITH_TIMEOUT(preview_files().isEmpty(), 5000);
        QTest::qWait(200);  // nothing is reported to the gone window (no crash)
    }
};

QTEST_MAIN(WaveformWindowTest)
#include "waveform_window_test.moc"
