// The main window through real sync runs of the sample shoot: the states of the buttons during
// and after a run, cancelling, removal refused while running, the XML and merged exports, and
// the longest stall of the UI thread while a run goes on.
#include <QApplication>
#include <QDir>
#include <QEventLoop>
#include <QFile>
#include <QFileInfo>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

#include "fake_prompts.h"
#include "qt_tsan.h"
#include "support/shoot.h"
#include "ui/main_window.h"
#include "ui/widgets.h"

using namespace corvalo;
using namespace corvalo::ui;
using corvalo::test::FakePrompts;

namespace {

constexpr int kRunTimeoutMs = 180000;

struct Window {
    FakePrompts* prompts = nullptr;
    std::unique_ptr<CorvaloApp> app;
};

Window make_window() {
    Window w;
    auto prompts = std::make_unique<FakePrompts>();
    w.prompts = prompts.get();
    CorvaloApp::Options options;
    options.prompts = std::move(prompts);
    options.check_updates = false;
    options.open_comparison = [](const MediaItem&) {};
    w.app = std::make_unique<CorvaloApp>(std::move(options));
    w.app->show();
    // Application-wide hotkeys act while one of the program's windows is active.
    QApplication::setActiveWindow(w.app.get());
    return w;
}

void add_shoot(CorvaloApp& app) {
    const test::Shoot& shoot = test::sample_shoot();
    app._on_dnd_drop({shoot.path("camera"), shoot.path("recorder")});
}

// The badge of a listed file as it stands without a run's verdict.
QString badge_of_pending(CorvaloApp& app, const QString& path) {
    for (const MediaItem& item : app.controller().audio_files()) {
        if (item.path == path) return CorvaloApp::badge_for(item).first;
    }
    return {};
}

// Records the longest gap between ticks of a 5 ms timer on the UI thread.
struct StallMeter {
    QTimer timer;
    QElapsedTimer clock;
    qint64 last = 0;
    qint64 longest = 0;
    StallMeter() {
        timer.setInterval(5);
        QObject::connect(&timer, &QTimer::timeout, [this] {
            const qint64 now = clock.elapsed();
            longest = std::max(longest, now - last);
            last = now;
        });
        clock.start();
        timer.start();
    }
};

// Runs the event loop until done() holds (checked every 10 ms) or the run time-out passes.
void run_event_loop_until(const std::function<bool()>& done) {
    QEventLoop loop;
    QTimer poll;
    poll.setInterval(10);
    QObject::connect(&poll, &QTimer::timeout, &loop, [&] {
        if (done()) loop.quit();
    });
    QTimer::singleShot(kRunTimeoutMs, &loop, &QEventLoop::quit);
    poll.start();
    loop.exec();
}

}  // namespace

class MainWindowRunTest : public QObject {
    Q_OBJECT

  private Q_SLOTS:
    void initTestCase() {
        qputenv("CORVALO_UPDATE_URL", "http://127.0.0.1:9/");
        test::sample_shoot();  // generated before any timing
    }

    void a_run_moves_the_buttons_through_their_states() {
        Window w = make_window();
        CorvaloApp& app = *w.app;
        add_shoot(app);
        const size_t clips = app.controller().video_files().size();
        QVERIFY(clips > 0);
        QTRY_VERIFY_WITH_TIMEOUT(app.controller().video_files().front().info.duration() > 0, 30000);

        StallMeter meter;
        QElapsedTimer start_clock;
        start_clock.start();
        app.widgets().btn_sync->click();
        const qint64 start_ms = start_clock.elapsed();
        QVERIFY(app.is_syncing());
        QVERIFY(!app.widgets().btn_sync->isEnabled());
        QCOMPARE(app.widgets().btn_sync->text(), QStringLiteral("⏳ Синхронизация..."));
        QVERIFY(app.widgets().btn_cancel_sync->isVisible() &&
                app.widgets().btn_cancel_sync->isEnabled());
        QVERIFY(app.widgets().progress_frame->isVisible());
        QVERIFY(!app.widgets().btn_export->isEnabled());
        QVERIFY(app.widgets().btn_export->text().startsWith(
            QStringLiteral("⌛ 0% — Подготовка к синхронизации... · ")));
        // ✕ is refused while the run goes on.
        app.rows_in_order(true).front().btn_remove->click();
        QCOMPARE(app.controller().video_files().size(), clips);

        // A plain event loop until the run ends (QTest's waits sleep between event passes and
        // would show up as stalls).
        QStringList progress_texts;
        run_event_loop_until([&] {
            if (progress_texts.isEmpty() ||
                progress_texts.last() != app.widgets().btn_export->text())
                progress_texts << app.widgets().btn_export->text();
            return !app.is_syncing();
        });
        const qint64 stall = meter.longest;
        QVERIFY(!app.is_syncing());
        QVERIFY(progress_texts.size() > 2);
        QVERIFY(progress_texts.filter(QRegularExpression("^⌛ [1-9][0-9]?% — ")).size() > 0);
        qInfo(
            "Longest UI-thread stall during the run: %lld ms (start command %lld ms, longest queue "
            "drain %lld ms)",
            stall, start_ms, app.longest_drain_ms());

        QVERIFY(app.widgets().btn_sync->isEnabled());
        QCOMPARE(app.widgets().btn_sync->text(), QStringLiteral("Синхронизировать файлы"));
        QVERIFY(!app.widgets().btn_cancel_sync->isVisible());
        QVERIFY(!app.widgets().progress_frame->isVisible());
        int synced = 0, failed = 0;
        for (const MediaItem& item : app.controller().video_files()) {
            synced += item.status == "synced";
            failed += item.status == "failed";
        }
        QVERIFY(synced > 0);
        QCOMPARE(w.prompts->last().title, QStringLiteral("Готово"));
        QCOMPARE(
            w.prompts->last().text,
            QStringLiteral("Успешно синхронизировано %1 из %2 клипов!").arg(synced).arg(clips));
        QVERIFY(app.widgets().btn_export->isEnabled() &&
                app.widgets().btn_export->styleSheet().contains("#6366F1"));
        QVERIFY(app.widgets().btn_export_merged->isEnabled() &&
                app.widgets().btn_export_merged->styleSheet().contains("#059669"));
        QCOMPARE(app.widgets().timeline->clips().size(),
                 size_t(synced + failed));  // decided clips only
        QVERIFY(app.rows_in_order(true).front().lbl_st->text().startsWith("✅") ||
                app.rows_in_order(true).front().lbl_st->text() == "❌");

        // XML export: the file, then the question; "no" opens nothing.
        QTemporaryDir out;
        const QString xml = QDir(out.path()).filePath("day.xml");
        w.prompts->file_answers.push_back(xml);
        app._export_xml();
        QVERIFY(QFileInfo::exists(xml));
        QCOMPARE(w.prompts->last().title, QStringLiteral("Экспорт завершен"));
        QCOMPARE(
            w.prompts->last().text,
            QStringLiteral("XML-проект успешно сохранен:\n%1\n\nОткрыть папку с файлом?").arg(xml));
        QVERIFY(w.prompts->opened_folders.isEmpty());
        // The dialog offers the three formats; the chosen file's extension picks the writer.
        const test::Asked& save_question = w.prompts->asked[w.prompts->asked.size() - 2];
        QCOMPARE(save_question.kind, QStringLiteral("save_file"));
        QCOMPARE(save_question.filters.size(), size_t(3));
        QCOMPARE(save_question.filters[1].second, QStringLiteral("*.fcpxml"));
        for (const auto& [name, root] : {std::pair("day.fcpxml", "<fcpxml version=\"1.10\">"),
                                         std::pair("day.mlt", "<mlt ")}) {
            const QString path = QDir(out.path()).filePath(name);
            w.prompts->file_answers.push_back(path);
            app._export_xml();
            QFile written(path);
            QVERIFY(written.open(QIODevice::ReadOnly));
            QVERIFY(written.readAll().contains(root));
        }

        // Merged export: a mode dialog closed by its frame asks for no folder.
        w.prompts->mode_answers.push_back(QString());
        QTest::keyClick(&app, Qt::Key_S, Qt::ControlModifier | Qt::ShiftModifier);
        QCOMPARE(w.prompts->last().kind, QStringLiteral("mode"));
        w.prompts->mode_answers.push_back(QStringLiteral("add"));
        w.prompts->file_answers.push_back(out.path());
        w.prompts->yes_answers.push_back(true);
        app._export_merged();
        QVERIFY(app.is_merging());
        QVERIFY(!app.widgets().btn_export_merged->isEnabled() &&
                !app.widgets().btn_sync->isEnabled());
        QVERIFY(app.widgets().btn_export_merged->text().startsWith("⏳ Экспорт "));
        const size_t asked = w.prompts->asked.size();
        QTest::keyClick(&app, Qt::Key_S,
                        Qt::ControlModifier | Qt::ShiftModifier);  // a second one does nothing
        QCOMPARE(w.prompts->asked.size(), asked);
        QTRY_VERIFY_WITH_TIMEOUT(!app.is_merging(), kRunTimeoutMs);
        QCOMPARE(w.prompts->last().title, QStringLiteral("Экспорт завершён"));
        QVERIFY(w.prompts->last().text.startsWith(
            QStringLiteral("Успешно экспортировано %1 файлов.").arg(synced)));
        QCOMPARE(w.prompts->opened_folders, QStringList{out.path()});
        QCOMPARE(app.widgets().btn_export_merged->text(), QStringLiteral("Экспорт готовых файлов"));
        QVERIFY(app.widgets().btn_export_merged->isEnabled() &&
                app.widgets().btn_sync->isEnabled());
    }

    // A cancel says so: no failure box, the results of the run before stay, and so do the
    // exports they allow.
    void a_cancelled_run_says_so_and_keeps_earlier_results() {
        Window w = make_window();
        CorvaloApp& app = *w.app;
        add_shoot(app);
        app._start_sync();
        QTRY_VERIFY_WITH_TIMEOUT(!app.is_syncing(), kRunTimeoutMs);
        const size_t kept = app.controller().results().size();
        QVERIFY(kept > 0);
        QVERIFY(app.widgets().btn_export->isEnabled());
        const size_t boxes = w.prompts->asked.size();

        app._start_sync();
        QTest::keyClick(&app, Qt::Key_Escape);
        QVERIFY(!app.widgets().btn_cancel_sync->isEnabled());
        QCOMPARE(app.widgets().btn_cancel_sync->text(), QStringLiteral("Отмена..."));
        QTRY_VERIFY_WITH_TIMEOUT(!app.is_syncing(), kRunTimeoutMs);
        if (w.prompts->asked.size() > boxes) QSKIP("the run ended before the cancel reached it");
        QCOMPARE(app.widgets().lbl_detail->text(), QStringLiteral("⛔ Синхронизация отменена"));
        QCOMPARE(app.controller().results().size(), kept);
        QVERIFY(app.widgets().btn_export->isEnabled() &&
                app.widgets().btn_export_merged->isEnabled());
        QCOMPARE(app.widgets().btn_cancel_sync->text(), QStringLiteral("✕ Отмена"));
        QVERIFY(!app.widgets().progress_frame->isVisible());
    }

    // A recording the run cannot use is marked in its list, with the run's reason in its hint;
    // the next run starts with the mark gone.
    void a_recording_that_cannot_take_part_is_marked_in_its_row() {
        QTemporaryDir dir;
        const QString notes = QDir(dir.path()).filePath("notes.wav");
        QFile text(notes);
        QVERIFY(text.open(QIODevice::WriteOnly));
        text.write("not a recording\n");
        text.close();
        const test::Shoot& shoot = test::sample_shoot();
        const QString recording = shoot.path("recorder/rec_A.wav");
        Window w = make_window();
        CorvaloApp& app = *w.app;
        app._on_dnd_drop(
            {shoot.path("camera/FX6_A001/A001C002_230815_R1AB.mov"), recording, notes});
        app._start_sync();
        QTRY_VERIFY_WITH_TIMEOUT(!app.is_syncing(), kRunTimeoutMs);
        const CorvaloApp::FileRow bad = app.audio_rows().value(notes);
        QCOMPARE(bad.lbl_st->text(), QStringLiteral("❌"));
        QVERIFY2(bad.tooltip->text().startsWith(
                     notes + QStringLiteral("\nАудиофайл notes.wav не используется: ")),
                 qPrintable(bad.tooltip->text()));
        const CorvaloApp::FileRow good = app.audio_rows().value(recording);
        QVERIFY(good.lbl_st->text().endsWith(u's'));
        QCOMPARE(good.tooltip->text(), recording);
        QCOMPARE(app.controller().video_files().front().status, QStringLiteral("synced"));

        app._start_sync();
        QCOMPARE(app.audio_rows().value(notes).lbl_st->text(), badge_of_pending(app, notes));
        QCOMPARE(app.audio_rows().value(notes).tooltip->text(), notes);
        QTRY_VERIFY_WITH_TIMEOUT(!app.is_syncing(), kRunTimeoutMs);
    }

    // "Очистить всё" during a run: the run's end finds nothing to mark and reports no success.
    void clearing_during_a_run_leaves_the_window_empty() {
        Window w = make_window();
        CorvaloApp& app = *w.app;
        add_shoot(app);
        app._start_sync();
        app.widgets().btn_clear->click();
        QTRY_VERIFY_WITH_TIMEOUT(!app.is_syncing(), kRunTimeoutMs);
        QVERIFY(w.prompts->asked.empty());
        QCOMPARE(app.widgets().lbl_detail->text(),
                 QStringLiteral("⛔ Синхронизация прервана: списки очищены"));
        QVERIFY(app.controller().results().empty());
        QVERIFY(app.controller().video_files().empty());
        QVERIFY(!app.widgets().btn_export->isEnabled() &&
                !app.widgets().btn_export_merged->isEnabled());
        QVERIFY(app.widgets().timeline->clips().empty());
    }
};

QTEST_MAIN(MainWindowRunTest)
#include "main_window_run_test.moc"
