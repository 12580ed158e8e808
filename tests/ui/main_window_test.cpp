// The main window without a sync run: construction state, the UI task queue, hotkeys, drops,
// list rows and badges, and the message texts of the commands.
#include "ui/main_window.h"

#include <QApplication>
#include <QDialog>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QLabel>
#include <QMessageBox>
#include <QMimeData>
#include <QProgressBar>
#include <QPushButton>
#include <QScrollArea>
#include <QSlider>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <QUrl>
#include <cmath>
#include <thread>

#include "fake_prompts.h"
#include "qt_tsan.h"
#include "shared/log.h"
#include "ui/style.h"
#include "ui/translations.h"
#include "ui/widgets.h"

using namespace corvalo;
using namespace corvalo::ui;
using corvalo::test::FakePrompts;

namespace {

// Bundles one window under test with the objects that record what it asks and opens. It is
// returned by value, so what the app points to must not sit inside the struct itself.
struct Window {
    // A view into the prompts that `make_window` handed over to the app, usable only while `app`
    // lives. Tests queue answers on it and read back what was asked.
    FakePrompts* prompts = nullptr;
    std::vector<MediaItem>* compared = nullptr;
    std::unique_ptr<CorvaloApp> app;
    // The vector lives on the heap so that its address stays the same when the `Window` is moved.
    // The `open_comparison` callback holds that address.
    std::unique_ptr<std::vector<MediaItem>> compared_store =
        std::make_unique<std::vector<MediaItem>>();
};

// Builds a shown, active window whose dialogs are answered by `FakePrompts` and whose comparisons
// are only recorded. Tests start from it, so none of them waits for a person or for an update
// check.
Window make_window() {
    Window w;
    auto prompts = std::make_unique<FakePrompts>();
    // The raw pointer has to be taken before the `std::move` below, which leaves the local
    // `unique_ptr` null.
    w.prompts = prompts.get();
    w.compared = w.compared_store.get();
    CorvaloApp::Options options;
    options.prompts = std::move(prompts);
    options.check_updates = false;
    // Captures the vector's address by value. A reference to `w` would dangle once this function
    // has returned.
    options.open_comparison = [compared = w.compared](const MediaItem& item) {
        compared->push_back(item);
    };
    w.app = std::make_unique<CorvaloApp>(std::move(options));
    // Child widgets of a hidden window report `isVisible()` as false, so the visibility checks in
    // the tests mean something only after the window is shown.
    w.app->show();
    // Application-wide hotkeys act while one of the program's windows is active.
    QApplication::setActiveWindow(w.app.get());
    // Lets the pending show and layout events run, so tests see widgets with their final sizes.
    QApplication::processEvents();
    return w;
}

// Creates a one-byte file, with its parent folders, and returns its path. The contents are no real
// media, so tests using it rely on names and paths only.
QString touch(const QDir& dir, const QString& relative) {
    const QString path = dir.filePath(relative);
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile file(path);
    file.open(QIODevice::WriteOnly);
    file.write("x");
    return path;
}

// Plays a file drop by sending the enter and drop events straight to the widget, without a system
// drag. `mime` is on the stack and must outlive both events, since they only point to it.
void drop_urls(QWidget* target, const QStringList& paths) {
    QMimeData mime;
    QList<QUrl> urls;
    for (const QString& path : paths) urls << QUrl::fromLocalFile(path);
    mime.setUrls(urls);
    QDragEnterEvent enter(QPoint(10, 10), Qt::CopyAction, &mime, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(target, &enter);
    // `QVERIFY` returns from this helper, not from the calling test: a refused drag is recorded as
    // a failure and the drop is not sent, but the test goes on.
    QVERIFY(enter.isAccepted());
    QDropEvent drop(QPointF(10, 10), Qt::CopyAction, &mime, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(target, &drop);
}

// Reads the names from the row labels rather than from the controller, so a comparison covers what
// the user sees and in which order.
QStringList row_names(const CorvaloApp& app, bool video) {
    QStringList names;
    for (const auto& row : app.rows_in_order(video)) names << row.lbl_name->text();
    return names;
}

// The file is closed when the function ends, so the text is on disk before the code under test
// opens it.
void write_text(const QString& path, const QByteArray& text) {
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write(text);
}

}  // namespace

// QtTest runs the private slots as test functions, and a slot ending in `_data` feeds its rows to
// the slot of the same name. The tests that need a window build their own, so no window state
// passes from one to the next.
class MainWindowTest : public QObject {
    Q_OBJECT

  private Q_SLOTS:
    // QtTest calls this slot once before the other tests, so the variable is in the environment
    // before the first window is built.
    void initTestCase() { qputenv("CORVALO_UPDATE_URL", "http://127.0.0.1:9/"); }

    void starts_idle() {
        Window w = make_window();
        CorvaloApp& app = *w.app;
        QCOMPARE(app.windowTitle(),
                 QStringLiteral("🎬 Corvalo v3.1 — Пакетный синхронизатор аудио и видео"));
        QCOMPARE(app.size(), QSize(1280, 760));
        // Qt raises a requested size to the widget's minimum, so asking for 600x400 shows whether
        // the window enforces at least 1020x680.
        app.resize(600, 400);
        QVERIFY(app.width() >= 1020 && app.height() >= 680);
        QVERIFY(!app.widgets().btn_cancel_sync->isVisible());
        QVERIFY(!app.widgets().progress_frame->isVisible());
        QVERIFY(!app.widgets().btn_update_notice->isVisible());
        // Both export buttons must be disabled and also carry the grey colour in their style
        // sheet, since being disabled does not by itself prove they look it.
        for (QPushButton* button : {app.widgets().btn_export, app.widgets().btn_export_merged}) {
            QVERIFY(!button->isEnabled());
            QVERIFY(button->styleSheet().contains("#E5E7EB"));
        }
        QCOMPARE(app.widgets().btn_export->text(), QStringLiteral("Экспорт универсального XML"));
        QCOMPARE(app.widgets().btn_export_merged->text(), QStringLiteral("Экспорт готовых файлов"));
        QCOMPARE(app.widgets().lbl_scale->text(), QStringLiteral("Масштаб: 2.0x"));
        QCOMPARE(app.widgets().timeline->get_scale(), 2.0);
        QCOMPARE(app.widgets().lbl_video_count->text(), QStringLiteral("🎬 Видеоклипы (0)"));
        // Escape without a run changes nothing.
        QTest::keyClick(&app, Qt::Key_Escape);
        QVERIFY(w.prompts->asked.empty());
        QVERIFY(app.widgets().btn_sync->isEnabled());
    }

    // Four threads post 25 tasks each, one of them also posts a task that throws, and a final task
    // is posted after the join. The test then checks that nothing was lost, that order per thread
    // holds and that the exception reached the log.
    void queue_runs_in_order_and_survives_a_raising_task() {
        QTemporaryDir logs;
        // The log is pointed at a temporary folder before the window exists, so the error line
        // ends up in a file this test can read back.
        log::init(logs.path());
        Window w = make_window();
        QStringList ran;
        std::vector<std::thread> threads;
        for (int t = 0; t < 4; ++t) {
            threads.emplace_back([&, t] {
                for (int i = 0; i < 25; ++i) {
                    // `ran` needs no lock because the tasks touch it on the UI thread only. `t`
                    // and `i` are captured by value, since the loop that owns them has moved on by
                    // the time the task runs.
                    w.app->ui_thread_safe(
                        [&ran, t, i] { ran << QStringLiteral("%1.%2").arg(t).arg(i); });
                    // The throwing task goes in after item 3 of thread 0, so items 4 to 24 of that
                    // thread prove that the queue goes on after an exception.
                    if (t == 0 && i == 3)
                        w.app->ui_thread_safe([] { throw std::runtime_error("boom"); });
                }
            });
        }
        // Joining first means all the other tasks are already queued when "last" is posted.
        // Without it, the check that "last" ran last could fail by chance.
        for (std::thread& thread : threads) thread.join();
        // Uses the other calling form, a callable followed by its arguments. The list is passed as
        // a pointer so that the task writes to `ran` itself and not to a copy.
        w.app->ui_thread_safe([](QStringList* out, const QString& text) { *out << text; }, &ran,
                              QStringLiteral("last"));
        // The macro keeps the event loop turning while it waits, which the queued tasks need in
        // order to run. The count is 4 * 25 + 1 = 101, as the throwing task adds no entry.
        QTRY_COMPARE_WITH_TIMEOUT(ran.size(), 101, 10000);
        QCOMPARE(ran.last(), QStringLiteral("last"));
        // Each thread's tasks keep their order.
        for (int t = 0; t < 4; ++t) {
            // Threads may interleave, as in 0.0, 2.0, 0.1, so entries are filtered by thread
            // prefix and only their second number must rise by one.
            int next = 0;
            for (const QString& entry : ran) {
                if (entry.startsWith(QStringLiteral("%1.").arg(t)))
                    QCOMPARE(entry, QStringLiteral("%1.%2").arg(t).arg(next++));
            }
            // Guards the loop above against passing on an incomplete list: all 25 entries of the
            // thread must have been seen.
            QCOMPARE(next, 25);
        }
        // The log is shut down before its file is read, so the check does not depend on output
        // still held by the logger.
        log::shutdown();
        QFile file(QDir(logs.path()).filePath("corvalo.log"));
        QVERIFY(file.open(QIODevice::ReadOnly));
        QVERIFY(QString::fromUtf8(file.readAll())
                    .contains("[ERROR] Ошибка исполнения в UI потоке: boom"));
    }

    // Sends keys first to the main window and then to an unrelated one, and recognises the command
    // that ran by the prompt it raised. No answers are queued, so the file dialogs end as if
    // cancelled.
    void hotkeys_reach_their_commands_from_any_window() {
        Window w = make_window();
        QTest::keyClick(w.app.get(), Qt::Key_S, Qt::ControlModifier);
        QCOMPARE(w.prompts->last().kind, QStringLiteral("info"));
        QCOMPARE(w.prompts->last().text, QStringLiteral("Нечего сохранять — добавьте файлы."));
        // Another top-level window of the program has the focus: the keys still act.
        QWidget other;
        // This window has no parent, so the keys cannot reach the main window through the widget
        // tree. It is made active because the hotkeys act only while a window of the program is
        // active.
        other.show();
        other.activateWindow();
        QApplication::setActiveWindow(&other);
        // The dialog title tells the commands apart. Ctrl+O and Ctrl+Shift+O differ only in Shift,
        // so the pair also checks that modifiers are matched exactly.
        const std::pair<QKeyCombination, QString> cases[] = {
            {Qt::ControlModifier | Qt::Key_O, "Открыть проект Corvalo"},
            {Qt::ControlModifier | Qt::ShiftModifier | Qt::Key_O, "Выберите видеоклипы камеры"},
            {Qt::ControlModifier | Qt::Key_I,
             "Импорт медиа из XML проекта (Premiere Pro / DaVinci Resolve)"},
        };
        for (const auto& [keys, title] : cases) {
            QTest::keyClick(&other, keys.key(), keys.keyboardModifiers());
            QCOMPARE(w.prompts->last().title, title);
        }
        // Ctrl+Shift+S without results does nothing.
        const size_t before = w.prompts->asked.size();
        QTest::keyClick(&other, Qt::Key_S, Qt::ControlModifier | Qt::ShiftModifier);
        QCOMPARE(w.prompts->asked.size(), before);
    }

    // No answer is queued, so the commands only record the dialog they wanted. That is enough to
    // check titles and filters, and the last line confirms that a cancelled dialog adds no clips.
    void dialogs_carry_their_titles_and_filters() {
        Window w = make_window();
        w.app->_add_audio_files();
        QCOMPARE(w.prompts->last().title, QStringLiteral("Выберите аудиофайлы рекордера"));
        QCOMPARE(
            qt_filter_text(w.prompts->last().filters),
            QStringLiteral("Audio Files (*.wav *.mp3 *.m4a *.aac *.flac *.ogg);;All Files (*.*)"));
        w.app->_add_video_files();
        QCOMPARE(
            qt_filter_text(w.prompts->last().filters),
            QStringLiteral("Media Files (*.mp4 *.mov *.mkv *.avi *.m4v *.MXF);;All Files (*.*)"));
        w.app->_add_video_folder();
        QCOMPARE(w.prompts->last().title, QStringLiteral("Выберите папку с видеоклипами"));
        w.app->_add_audio_folder();
        QCOMPARE(w.prompts->last().title, QStringLiteral("Выберите папку с аудиофайлами"));
        QVERIFY(w.app->controller().video_files().empty());
    }

    // The program's own modal dialogs block the application-wide keys, so they carry them
    // themselves; Escape there closes the dialog when no run is left to cancel.
    void hotkeys_act_in_the_programs_dialogs() {
        Window w = make_window();
        QDialog dialog(w.app.get());
        // Modality has to be set before `show()`, because Qt ignores a change while the window is
        // visible.
        dialog.setWindowModality(Qt::ApplicationModal);
        w.app->bind_hotkeys_on(&dialog);
        dialog.show();
        QApplication::setActiveWindow(&dialog);
        QTest::keyClick(&dialog, Qt::Key_S, Qt::ControlModifier);
        QCOMPARE(w.prompts->last().text, QStringLiteral("Нечего сохранять — добавьте файлы."));
        QTest::keyClick(&dialog, Qt::Key_O, Qt::ControlModifier);
        QCOMPARE(w.prompts->last().title, QStringLiteral("Открыть проект Corvalo"));
        QTest::keyClick(&dialog, Qt::Key_Escape);
        QVERIFY(!dialog.isVisible());

        // The real mode dialog gets them through the prompts' hook, and its buttons show their
        // whole texts.
        bool checked = false;
        // The dialog below blocks in its own event loop, so the check is scheduled beforehand and
        // fires inside that loop.
        QTimer::singleShot(0, [&] {
            auto* mode = qobject_cast<QDialog*>(QApplication::activeModalWidget());
            QVERIFY(mode);
            for (QPushButton* button : mode->findChildren<QPushButton*>()) {
                // Compares the text's width in the button's own font with the button's width. A
                // longer text would be cut off on screen.
                QVERIFY2(button->fontMetrics().horizontalAdvance(button->text()) <= button->width(),
                         qPrintable(button->text()));
            }
            QApplication::setActiveWindow(mode);
            QTest::keyClick(mode, Qt::Key_S, Qt::ControlModifier);
            checked = true;
            // Closing the dialog ends its event loop and lets the blocked call return to the test.
            mode->reject();
        });
        // The second argument is the hook that receives the dialog, and it binds the same keys as
        // were bound by hand above.
        run_export_mode_dialog(w.app.get(), [&](QWidget* d) { w.app->bind_hotkeys_on(d); });
        // A failed `QVERIFY` inside the lambda leaves only the lambda, so the flag proves that the
        // checks in there ran to their end.
        QVERIFY(checked);
        // The prompt recorded before this dialog was the one for opening a project, so finding the
        // save message here means the key press in the mode dialog caused it.
        QCOMPARE(w.prompts->last().text, QStringLiteral("Нечего сохранять — добавьте файлы."));
    }

    // One press on a row, on its name or on its badge opens one comparison, not two.
    void one_click_on_a_row_opens_one_comparison() {
        QTemporaryDir dir;
        const QString clip = touch(QDir(dir.path()), "A001.mov");
        Window w = make_window();
        w.app->_on_dnd_drop({clip});
        // Gives the clip a match without a sync run. The entry carries the clip's path, and a
        // match is what makes a click open the comparison.
        SyncResultEntry entry;
        entry.video_path = clip;
        entry.synced = true;
        entry.audio_path = QStringLiteral("/r/rec.wav");
        w.app->controller().apply_sync_outcome({entry});
        // The outcome was applied to the controller directly, so the list is refreshed before the
        // row is taken from it.
        w.app->_update_video_list();
        const CorvaloApp::FileRow row = w.app->rows_in_order(true).front();
        QTest::mouseClick(row.lbl_name, Qt::LeftButton);
        // If both the label and the row around it handled the same press, the count would already
        // be 2 here.
        QCOMPARE(w.compared->size(), size_t(1));
        QTest::mouseClick(row.lbl_st, Qt::LeftButton);
        QCOMPARE(w.compared->size(), size_t(2));
        // The point (2, 2) lies in the row's corner, away from its labels, so the press lands on
        // the frame itself.
        QTest::mouseClick(row.frame, Qt::LeftButton, {}, QPoint(2, 2));
        QCOMPARE(w.compared->size(), size_t(3));
    }

    // Removing one row leaves every other row's widgets as they were.
    void removing_a_row_touches_only_that_row() {
        QTemporaryDir dir;
        QStringList clips;
        for (int i = 1; i <= 12; ++i)
            clips << touch(QDir(dir.path()), QStringLiteral("C%1.mov").arg(i));
        Window w = make_window();
        w.app->_on_dnd_drop(clips);
        // Remembers the frame pointer for each name. Equal pointers afterwards show that the rows
        // were kept and not built anew with the same text.
        QHash<QString, QFrame*> before;
        for (const auto& row : w.app->rows_in_order(true))
            before.insert(row.lbl_name->text(), row.frame);
        // Row 5 counts from zero, so this removes C6.mov, which is `clips[5]`.
        w.app->rows_in_order(true)[5].btn_remove->click();
        QApplication::processEvents();
        const auto after = w.app->rows_in_order(true);
        QCOMPARE(after.size(), size_t(11));
        for (const auto& row : after) QCOMPARE(row.frame, before.value(row.lbl_name->text()));
        QVERIFY(!w.app->video_rows().contains(clips[5]));
        // Each ✕ still removes its own file.
        after.back().btn_remove->click();
        // The last row was C12.mov. With it gone the last file is C11.mov, which is `clips[10]`. A
        // row acting on the position it had before C6 was removed would aim past the end of the
        // list.
        QCOMPARE(w.app->controller().video_files().back().path, clips[10]);
    }

    // The lists share the sidebar by their contents: many clips, few recordings.
    void list_heights_follow_their_contents() {
        QTemporaryDir dir;
        QStringList paths;
        for (int i = 1; i <= 30; ++i)
            paths << touch(QDir(dir.path()), QStringLiteral("C%1.mov").arg(i));
        paths << touch(QDir(dir.path()), "rec.wav");
        Window w = make_window();
        w.app->_on_dnd_drop(paths);
        QApplication::processEvents();
        // The heights are read only after `processEvents()`, because the layout settles while
        // events are handled.
        const int video = w.app->widgets().video_scroll->height();
        const int audio = w.app->widgets().audio_scroll->height();
        // With 30 clips against one recording, an even split of the sidebar would fail this check.
        // The message prints both heights.
        QVERIFY2(video > 2 * audio, qPrintable(QStringLiteral("%1 %2").arg(video).arg(audio)));
        QVERIFY(audio >= 40);  // the short list keeps room for its rows
    }

    // Folder scans come in natural name order; an unreadable or empty folder says so.
    void folder_scans_are_ordered_and_explained() {
        QTemporaryDir dir;
        const QDir root(dir.path());
        // The files are created out of order, so a correct result cannot come from the order of
        // creation.
        for (const char* name : {"take10.wav", "take2.wav", "Take1.wav", "sub/take3.wav"})
            touch(root, QString::fromLatin1(name));
        Window w = make_window();
        // The queued path plays the folder the user would pick in the dialog.
        w.prompts->file_answers.push_back(dir.path());
        w.app->_add_audio_folder();
        QStringList names;
        // By whole path: the subfolder "sub" before "Take1", numbers by their value.
        for (const MediaItem& item : w.app->controller().audio_files()) names << item.name;
        // A plain character sort would put take10 before take2, and the capital T of Take1 before
        // the lower-case "sub". The expected order rules out both.
        QCOMPARE(names, QStringList({"take3.wav", "Take1.wav", "take2.wav", "take10.wav"}));
        // Checked right after the command, before the event loop runs again, because the note is
        // replaced once the files have been read.
        QVERIFY(w.app->widgets().lbl_detail->text().startsWith(
            QStringLiteral("⏳ Чтение сведений о файлах")));
        // Files that are not real media must still let the reading come to an end and give the
        // label back its idle text. The limit is two minutes, but the wait stops as soon as the
        // text matches.
        QTRY_COMPARE_WITH_TIMEOUT(w.app->widgets().lbl_detail->text(),
                                  QStringLiteral("Выберите клип для подробностей"), 120000);

        w.prompts->file_answers.push_back(root.filePath("absent"));
        w.app->_add_video_folder();
        QCOMPARE(w.prompts->last().kind, QStringLiteral("warning"));
        QCOMPARE(w.prompts->last().text,
                 QStringLiteral("Не удалось прочитать папку:\n") + root.filePath("absent"));
        // The same folder now serves the video command. It can be read but holds only recordings,
        // so the answer is a note in the detail label, with just the folder's last name, and not a
        // warning box.
        w.prompts->file_answers.push_back(dir.path());
        w.app->_add_video_folder();
        QCOMPARE(
            w.app->widgets().lbl_detail->text(),
            QStringLiteral("В папке не найдено видеоклипов: ") + QFileInfo(dir.path()).fileName());
    }

    // A failure names its cause once, in Russian.
    void error_texts_say_it_once() {
        QTemporaryDir dir;
        const QDir root(dir.path());
        const QString clip = touch(root, "A001.mov");
        QVERIFY(root.mkdir("taken.corvalo"));  // a folder where the file should go
        Window w = make_window();
        w.app->_on_dnd_drop({clip});
        w.prompts->file_answers.push_back(root.filePath("taken.corvalo"));
        w.app->_save_project();
        QCOMPARE(w.prompts->last().kind, QStringLiteral("error"));
        // Counting the phrase catches a message that wraps another one with the same opening: that
        // would give 2.
        QCOMPARE(w.prompts->last().text.count(QStringLiteral("Не удалось сохранить проект")), 1);

        // Neither the array nor the object is closed, so the parser runs into the end of the text.
        write_text(root.filePath("broken.corvalo"), "{\"format_version\": 1, \"video_files\": [");
        w.app->_load_project_file(root.filePath("broken.corvalo"));
        const QString text = w.prompts->last().text;
        QVERIFY2(text.startsWith(QStringLiteral("Не удалось загрузить проект:\nПовреждённый файл "
                                                "проекта: файл обрезан или не является JSON")),
                 qPrintable(text));
        // The search is case-sensitive: the Russian text may say "JSON", while a parser's own
        // message with a lower-case "json" in it would fail.
        QVERIFY(!text.contains(QStringLiteral("json")));
    }

    // Qt's own buttons speak the interface's language when its translation is installed.
    void qt_texts_are_translated() {
        // Without the translation file there is nothing to test, so the case is skipped and not
        // failed.
        if (!install_qt_translations())
            QSKIP("qtbase_ru.qm is not installed (qt6-translations-l10n)");
        // The box is created after the translation was installed, so its standard buttons pick up
        // the Russian texts. The ampersand in them marks the shortcut letter.
        QMessageBox box;
        box.setStandardButtons(QMessageBox::Yes | QMessageBox::No);
        QCOMPARE(box.button(QMessageBox::Yes)->text(), QStringLiteral("&Да"));
        QCOMPARE(box.button(QMessageBox::No)->text(), QStringLiteral("&Нет"));
    }

    // The timeline's own zoom moves the knob and the label with it; the label keeps its width.
    void wheel_zoom_keeps_the_controls_in_step() {
        Window w = make_window();
        const int label_width = w.app->widgets().lbl_scale->width();
        // The second argument sets the direction: 1 zooms in by a step, and -1, used further down,
        // zooms out.
        w.app->widgets().timeline->zoom_at(100, 1);
        const double scale = w.app->widgets().timeline->get_scale();
        QCOMPARE(w.app->widgets().lbl_scale->text(), QString::asprintf("Масштаб: %.1fx", scale));
        // The knob is whole-numbered and stands for scale = 0.05 + 0.4975 * value. Here the
        // formula is inverted and rounded to the nearest position.
        QCOMPARE(w.app->widgets().scale_slider->value(), int(std::lround((scale - 0.05) / 0.4975)));
        // Rounding makes this check necessary. A scale of 2.0, for example, belongs to knob 4,
        // which itself stands for 2.04, so a knob that wrote its value back would shift the zoom.
        QCOMPARE(w.app->widgets().timeline->get_scale(), scale);  // the knob did not rescale
        for (int i = 0; i < 12; ++i) w.app->widgets().timeline->zoom_at(100, -1);
        QVERIFY(w.app->widgets().lbl_scale->text().contains(QStringLiteral("0.")));
        // The text has changed since the width was first taken. A label that resized with its text
        // would push its neighbours about during zooming.
        QCOMPARE(w.app->widgets().lbl_scale->width(), label_width);
    }

    // A disabled button never keeps the colours of one that can be pressed.
    void disabled_buttons_look_disabled() {
        const QString sheet = button_style_sheet(filled_look("#6366F1", "#4F46E5", 18));
        // Takes everything from the first ":disabled" to the end, so the normal colours must come
        // before that rule in the sheet. If there were no such rule, `indexOf` would give -1 and
        // the check would run on the whole sheet.
        const QString disabled = sheet.mid(sheet.indexOf(QStringLiteral(":disabled")));
        QVERIFY(!disabled.contains(QStringLiteral("#6366F1")));
        Window w = make_window();
        // The style sheet is read with the button disabled, to see that a real button carries the
        // grey rule as well.
        w.app->widgets().btn_sync->setEnabled(false);
        QVERIFY(w.app->widgets().btn_sync->styleSheet().contains(
            QStringLiteral(":disabled { background-color: #E5E7EB")));
    }

    // Drops a folder, loose files, a project, an XML list and a path that does not exist, all at
    // once. Folders are searched at depth, media are sorted by kind, and the rest is passed over
    // without a message.
    void drops_sort_folders_files_and_xml() {
        QTemporaryDir dir;
        const QDir root(dir.path());
        touch(root, "shoot/day 1/A001.MOV");
        touch(root, "shoot/day 1/sound/take 1.wav");
        touch(root, "shoot/b.wav");
        touch(root, "shoot/notes.txt");
        const QString loose = touch(root, "loose clip.mp4");
        const QString project = touch(root, "old.corvalo");
        const QString other = touch(root, "readme.md");
        const QString xml = root.filePath("list.xml");
        // The list names one clip that does not exist, so the import ends in a warning and adds
        // nothing to the lists checked below.
        write_text(xml, "<xmeml><pathurl>file:///nowhere/x.mov</pathurl></xmeml>");
        Window w = make_window();
        drop_urls(w.app.get(),
                  {root.filePath("shoot"), loose, project, other, xml, root.filePath("gone.mov")});
        // The XML import ran first, with its own message.
        QCOMPARE(w.prompts->kinds(), QStringList{"warning"});
        QCOMPARE(w.prompts->last().title, QStringLiteral("Импорт XML"));
        QStringList videos, audios;
        for (const MediaItem& item : w.app->controller().video_files())
            videos << QDir(dir.path()).relativeFilePath(item.path);
        for (const MediaItem& item : w.app->controller().audio_files())
            audios << QDir(dir.path()).relativeFilePath(item.path);
        // The extension in capitals counts as video, and the clip from the folder comes before the
        // loose one, as in the drop.
        QCOMPARE(videos, QStringList({"shoot/day 1/A001.MOV", "loose clip.mp4"}));
        QCOMPARE(audios.size(), 2);
        // Only membership is checked for the recordings, so the test does not fix the order of a
        // file and a deeper folder.
        QVERIFY(audios.contains("shoot/b.wav") && audios.contains("shoot/day 1/sound/take 1.wav"));
        QCOMPARE(w.app->widgets().lbl_audio_count->text(),
                 QStringLiteral("🎙 Аудиозаписи (2)"));
        QCOMPARE(row_names(*w.app, true), QStringList({"A001.MOV", "loose clip.mp4"}));
        // Each row's tooltip is its full path.
        const auto rows = w.app->rows_in_order(true);
        QCOMPARE(rows.front().frame->findChild<Tooltip*>()->text(),
                 w.app->controller().video_files()[0].path);
    }

    // Blanks separate paths, braces keep a path with blanks in one piece, and a backslash keeps
    // the blank after it. Text made of blanks alone gives an empty list.
    void drop_text_follows_list_rules_data() {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QStringList>("pieces");
        QTest::newRow("blanks") << "/a.mov /b.wav" << QStringList{"/a.mov", "/b.wav"};
        QTest::newRow("braces") << "{/my clips/a.mov} /b.wav"
                                << QStringList{"/my clips/a.mov", "/b.wav"};
        // The doubled backslash is C++ spelling: the function receives a single one before the
        // blank.
        QTest::newRow("escape") << "/my\\ clip.mov" << QStringList{"/my clip.mov"};
        QTest::newRow("empty") << "  " << QStringList{};
    }
    void drop_text_follows_list_rules() {
        QFETCH(QString, text);
        QFETCH(QStringList, pieces);
        QCOMPARE(CorvaloApp::split_drop_text(text), pieces);
    }

    // The expected badge depends on the status: signed seconds with two decimals for a match, a
    // cross for a failure, otherwise the length with one decimal, or dots while the length is 0.
    void badges_data() {
        QTest::addColumn<QString>("status");
        QTest::addColumn<double>("offset");
        QTest::addColumn<QString>("recording");
        QTest::addColumn<double>("duration");
        QTest::addColumn<QString>("badge");
        QTest::addColumn<QString>("colour");
        QTest::newRow("synced, negative") << "synced" << -0.5 << "" << 0.0 << "✅ -0.50s"
                                          << "#15803D";
        // 1.234 is shown as +1.23, and the recording is named without folder or extension. ZOOM012
        // has 7 characters and stays whole.
        QTest::newRow("synced, 7 chars")
            << "synced" << 1.234 << "/r/ZOOM012.wav" << 0.0 << "✅ +1.23s · ZOOM012"
            << "#15803D";
        // ZOOM0000123 has 11 characters. It becomes its first three, an ellipsis and its last
        // three, which is 7 again. Both ends survive, so the number that tells recordings apart
        // stays readable.
        QTest::newRow("synced, 11 chars: the middle gives way")
            << "synced" << 1.0 << "/r/ZOOM0000123.wav" << 0.0 << "✅ +1.00s · ZOO…123"
            << "#15803D";
        // The length of 12 s is known here, yet the badge shows only the cross: failure takes
        // precedence over the length.
        QTest::newRow("failed") << "failed" << 0.0 << "" << 12.0 << "❌"
                                << "#B91C1C";
        QTest::newRow("pending, probed") << "pending" << 0.0 << "" << 12.34 << "12.3s"
                                         << "#6B7280";
        QTest::newRow("missing, not probed") << "missing" << 0.0 << "" << 0.0 << "..."
                                             << "#6B7280";
    }
    void badges() {
        QFETCH(QString, status);
        QFETCH(double, offset);
        QFETCH(QString, recording);
        QFETCH(double, duration);
        QFETCH(QString, badge);
        QFETCH(QString, colour);
        MediaItem item = MediaItem::video("/c/A.mov");
        item.status = status;
        item.offset = offset;
        item.info.set_duration(duration);
        SyncResultEntry entry;
        // The entry gets the recording only, while the offset is set on the item, so the seconds
        // on the badge must come from the item.
        entry.audio_path = recording;
        // A match result is attached in all the cases, failed and pending included, so the badge
        // has to follow the status and not the mere presence of a result.
        item.match_result = entry;
        QCOMPARE(CorvaloApp::badge_for(item), std::make_pair(badge, colour));
    }

    // Badge texts on the white row reach WCAG AA (4.5:1).
    void badge_colours_are_readable() {
        // Relative luminance as WCAG defines it: each channel is made linear, then weighted, with
        // green counting most and blue least. The result runs from 0 for black to 1 for white.
        const auto luminance = [](const QColor& c) {
            const auto channel = [](double v) {
                return v <= 0.03928 ? v / 12.92 : std::pow((v + 0.055) / 1.055, 2.4);
            };
            return 0.2126 * channel(c.redF()) + 0.7152 * channel(c.greenF()) +
                   0.0722 * channel(c.blueF());
        };
        for (const char* status : {"synced", "failed", "pending"}) {
            MediaItem item = MediaItem::video("/c/A.mov");
            item.status = QString::fromLatin1(status);
            const QColor colour(CorvaloApp::badge_for(item).second);
            // White has luminance 1, hence 1 + 0.05 = 1.05 on top. The pending grey #6B7280 has
            // about 0.167, which gives 1.05 / 0.217, or about 4.8, just above the limit.
            QVERIFY2(1.05 / (luminance(colour) + 0.05) >= 4.5, status);
        }
    }

    void rows_are_kept_and_removal_rebuilds_indices() {
        QTemporaryDir dir;
        const QDir root(dir.path());
        const QString a = touch(root, "exactly18chars.mov");  // 18 characters
        const QString b =
            touch(root, "nineteen_chars.mov1");  // 19: not a video by name, fine for the list
        const QString c = touch(root, "c.mov");
        Window w = make_window();
        // One entry in `files_answers` is the whole selection of one dialog, here three files.
        w.prompts->files_answers.push_back({a, b, c});
        w.app->_add_video_files();
        QCOMPARE(row_names(*w.app, true),
                 QStringList({"exactly18chars.mov", "nineteen_chars.mov1", "c.mov"}));
        // The pointer is kept to see whether the row survives when the same file is chosen again.
        QFrame* first = w.app->video_rows().value(a).frame;
        w.prompts->files_answers.push_back({a});
        w.app->_add_video_files();
        QCOMPARE(w.app->video_rows().value(a).frame, first);  // unchanged
        // Remove the first; then every row's ✕ removes its own file.
        w.app->rows_in_order(true).front().btn_remove->click();
        QApplication::processEvents();
        QCOMPARE(row_names(*w.app, true), QStringList({"nineteen_chars.mov1", "c.mov"}));
        // The list goes from a, b, c to b, c and then to b. The row of c was built at position 2,
        // which no longer exists once a is gone, so a position remembered from then would not find
        // it.
        w.app->rows_in_order(true).back().btn_remove->click();
        QApplication::processEvents();
        QCOMPARE(row_names(*w.app, true), QStringList({"nineteen_chars.mov1"}));
        QCOMPARE(w.app->widgets().lbl_video_count->text(), QStringLiteral("🎬 Видеоклипы (1)"));
    }

    // Calls the click handler directly with hand-made items, which do not have to be in the lists.
    void clicks_open_the_comparison_only_for_matched_clips() {
        Window w = make_window();
        MediaItem never = MediaItem::video("/c/never.mov");
        w.app->_on_synced_item_click(never);
        QVERIFY(w.compared->empty());
        QCOMPARE(w.app->widgets().lbl_detail->text(),
                 QStringLiteral("Выберите клип для подробностей"));
        // A clip that a later run failed still opens its earlier match.
        MediaItem failed = MediaItem::video("/c/A001.mov");
        failed.status = "failed";
        failed.offset = -1.2345;
        // An empty entry is enough: what counts is that a match result is present, not the status
        // or what the entry holds.
        failed.match_result = SyncResultEntry{};
        w.app->_on_synced_item_click(failed);
        QCOMPARE(w.compared->size(), size_t(1));
        QCOMPARE(w.app->widgets().lbl_detail->text(), QStringLiteral("🎬 A001.mov — -1.234s"));
        // A clip placed by timecode says so, with its file's timecode and rate.
        MediaItem placed = failed;
        // Copied from the failed item, so it keeps the offset and match result. Only the status,
        // the method and the timecode change, and they account for the longer text.
        placed.status = "synced";
        placed.match_result->sync_method = QStringLiteral("timecode");
        // The rate is given as 30 with both flags true and is shown as 29.97 fps DF. The semicolon
        // before the frame number is the usual mark of drop-frame timecode.
        placed.match_result->video_timecode =
            source_timecode_of_label({10, 0, 20, 0}, {30, true, true}, "tmcd");
        w.app->_on_synced_item_click(placed);
        QCOMPARE(
            w.app->widgets().lbl_detail->text(),
            QStringLiteral("🎬 A001.mov — -1.234s · по таймкоду · ⏱ 10:00:20;00 (29.97 fps DF)"));
    }

    void progress_is_gated_but_video_done_always_refreshes() {
        Window w = make_window();
        ProgressEvent done;
        done.type = "video_done";
        // The percentage is cut, not rounded: 0.999 shows as 99%, so 100% does not appear early.
        // The bar counts in thousandths and stands at 999.
        w.app->_update_progress(0.999, "Клип 1", done);
        QVERIFY(
            w.app->widgets().btn_export->text().startsWith(QStringLiteral("⌛ 99% — Клип 1 · ")));
        QCOMPARE(w.app->widgets().progress_bar->value(), 999);
        int refreshes = 0;
        for (int i = 0; i < 4; ++i) {
            // The marker text makes a refresh visible: if the count label no longer says "stale",
            // the list was updated. These calls follow at once, so it must happen even when their
            // progress text is dropped.
            w.app->widgets().lbl_video_count->setText("stale");
            w.app->_update_progress(0.5, "Клип 2", done);
            refreshes += w.app->widgets().lbl_video_count->text() != "stale";
        }
        // Under 0.1 s after the last visible update the text is dropped. Tried until an update
        // falls inside that window, however loaded the machine is, so the check never vanishes.
        bool dropped_checked = false;
        for (int attempt = 0; attempt < 100 && !dropped_checked; ++attempt) {
            // Waiting 110 ms puts the next update safely beyond the 0.1 s gate, so it is shown and
            // opens a new window.
            QTest::qWait(110);
            w.app->_update_progress(0.999, "Клип 1", done);
            QElapsedTimer since_visible;
            since_visible.start();
            w.app->_update_progress(0.5, "Клип 2", done);
            // If the two calls took about 0.1 s, the second may rightly have been shown, so the
            // attempt proves nothing and is repeated. Stopping at 95 ms leaves a small margin.
            if (since_visible.elapsed() >= 95) continue;
            QVERIFY(w.app->widgets().btn_export->text().startsWith(
                QStringLiteral("⌛ 99% — Клип 1 · ")));
            dropped_checked = true;
        }
        QVERIFY(dropped_checked);
        QCOMPARE(refreshes, 4);
        QTest::qWait(110);
        ProgressEvent scanning;
        scanning.type = "scanning";
        // The counterpart to the loop above: a "scanning" event changes the button text but must
        // leave the clip list alone, so the marker stays.
        w.app->widgets().lbl_video_count->setText("stale");
        w.app->_update_progress(0.25, "Анализ", scanning);
        QVERIFY(
            w.app->widgets().btn_export->text().startsWith(QStringLiteral("⌛ 25% — Анализ · ")));
        QCOMPARE(w.app->widgets().lbl_video_count->text(), QStringLiteral("stale"));
    }

    // A list refresh costs time in the number of clips, so the events that one drain runs share
    // one: a burst of k events must not cost k refreshes. The end of the run drained with them
    // still hands the timeline the decided clips only.
    void events_drained_together_share_one_list_refresh() {
        Window w = make_window();
        CorvaloApp& app = *w.app;
        QTemporaryDir dir;
        const QString synced = touch(QDir(dir.path()), "A001.mov");
        touch(QDir(dir.path()), "A002.mov");
        // The clips go to the controller and not through the window, so the label can reach the
        // count of 2 only through a refresh caused by the events.
        app.controller().add_video_files({synced, QDir(dir.path()).filePath("A002.mov")});
        ProgressEvent done;
        done.type = "video_done";
        ProgressEvent init;
        init.type = "init";
        // The counter is compared with its value at this point, because building the window may
        // already have refreshed the list.
        const int before = app.video_list_refreshes();
        app.widgets().lbl_video_count->setText("stale");
        for (int i = 0; i < 50; ++i) {
            // Posts a member function with its object and arguments. All 50 calls are queued
            // without returning to the event loop, so they are waiting together when it next runs.
            // Odd numbers send "video_done" and even ones "init".
            app.ui_thread_safe(&CorvaloApp::_update_progress, &app, 0.5, QStringLiteral("Клип"),
                               std::optional<ProgressEvent>(i % 2 ? done : init));
        }
        QTRY_COMPARE(app.widgets().lbl_video_count->text(), QStringLiteral("🎬 Видеоклипы (2)"));
        QCOMPARE(app.video_list_refreshes(), before + 1);

        // Only A001.mov gets a result. A002.mov stays undecided and so must be absent from the
        // timeline at the end.
        SyncResultEntry entry;
        entry.video_path = synced;
        entry.synced = true;
        entry.offset = 1.5;
        for (int i = 0; i < 5; ++i) {
            app.ui_thread_safe(&CorvaloApp::_update_progress, &app, 0.9, QStringLiteral("Клип"),
                               std::optional<ProgressEvent>(done));
        }
        // Queued behind five progress events, so the end of the run is handled while their shared
        // refresh may still be due.
        app.ui_thread_safe(&CorvaloApp::_on_sync_finished, &app,
                           std::vector<SyncResultEntry>{entry});
        // Nothing has been asked in this window so far, so the first prompt marks the point where
        // the run's end was handled.
        QTRY_VERIFY(!w.prompts->asked.empty());
        QCOMPARE(w.prompts->last().title, QStringLiteral("Готово"));
        QCOMPARE(app.timeline_items().size(), size_t(1));
        QCOMPARE(app.timeline_items().front().path, synced);
    }

    void scale_slider_and_fit() {
        Window w = make_window();
        // Knob 20 stands for 0.05 + 20 * 0.4975 = 10.0.
        w.app->widgets().scale_slider->setValue(20);
        QCOMPARE(w.app->widgets().lbl_scale->text(), QStringLiteral("Масштаб: 10.0x"));
        QCOMPARE(w.app->widgets().timeline->get_scale(), 10.0);
        w.app->widgets().scale_slider->setValue(1);
        QCOMPARE(w.app->widgets().lbl_scale->text(), QStringLiteral("Масштаб: 0.5x"));
        // Knob 1 stands for 0.05 + 0.4975 = 0.5475. The label rounds it to 0.5 while the timeline
        // keeps the exact value.
        QVERIFY(qAbs(w.app->widgets().timeline->get_scale() - 0.5475) < 1e-9);
        w.app->_fit_timeline();  // 150 s on a canvas of about 1000 px: a little under 0.7
        const double fitted = w.app->widgets().timeline->get_scale();
        // At scale 1 a second takes 10 pixels, so 150 s need 1500 pixels. A canvas 1000 pixels
        // wide would give 1000 / 1500, about 0.67.
        QCOMPARE(fitted, w.app->widgets().timeline->canvas()->width() / 1500.0);
        // For a scale of 0.67 this is 0.62 / 0.4975, about 1.2, so the knob goes to 1. That
        // position alone would mean 0.5475, which is why the exact scale is checked again below.
        QCOMPARE(w.app->widgets().scale_slider->value(),
                 int(std::lround((fitted - 0.05) / 0.4975)));
        QCOMPARE(w.app->widgets().lbl_scale->text(), QString::asprintf("Масштаб: %.1fx", fitted));
        QCOMPARE(w.app->widgets().timeline->get_scale(),
                 fitted);  // moving the knob did not rescale
    }

    // The warning must come before any change of state: no run is marked as started and the button
    // can be pressed again.
    void start_with_an_empty_list_warns() {
        Window w = make_window();
        w.app->_start_sync();
        QCOMPARE(w.prompts->last().text,
                 QStringLiteral("Загрузите хотя бы один видеофайл и один аудиофайл!"));
        QVERIFY(!w.app->is_syncing());
        QVERIFY(w.app->widgets().btn_sync->isEnabled());
    }

    void xml_import_outcomes() {
        QTemporaryDir dir;
        const QDir root(dir.path());
        Window w = make_window();
        // Seven missing files and nothing else: five names, then the rest counted.
        QByteArray seven = "<xmeml>";
        for (int i = 1; i <= 7; ++i)
            seven += "<pathurl>file:///nowhere/clip" + QByteArray::number(i) + ".mov</pathurl>";
        write_text(root.filePath("seven.xml"), seven + "</xmeml>");
        // Passing a path skips the file dialog. The call without an argument further down asks for
        // the file first.
        w.app->_import_from_xml(root.filePath("seven.xml"));
        QCOMPARE(w.prompts->last().kind, QStringLiteral("warning"));
        // The first five names are listed, and the remaining 7 - 5 = 2 appear as a number.
        QCOMPARE(w.prompts->last().text,
                 QStringLiteral("В XML файле не найдено медиафайлов.\n\n7 файл(ов) указаны в XML, "
                                "но не найдены на диске:"
                                "\n  • clip1.mov\n  • clip2.mov\n  • clip3.mov\n  • clip4.mov\n  • "
                                "clip5.mov\n  ...и ещё 2"));
        // Found media: added, counted as the reader returned them (also when already listed).
        const QString clip = touch(root, "A001.mov");
        const QString sound = touch(root, "rec.wav");
        // The clip is put in the list before the import, so the import meets a file that is
        // already there.
        w.prompts->files_answers.push_back({clip});
        w.app->_add_video_files();
        // The paths are written as encoded URLs, so blanks or other special characters in the
        // temporary folder's name do not break them.
        write_text(root.filePath("found.xml"),
                   "<xmeml><pathurl>" + QUrl::fromLocalFile(clip).toEncoded() +
                       "</pathurl><pathurl>" + QUrl::fromLocalFile(sound).toEncoded() +
                       "</pathurl><pathurl>file:///nowhere/x.wav</pathurl></xmeml>");
        w.prompts->file_answers.push_back(root.filePath("found.xml"));
        w.app->_import_from_xml();
        QCOMPARE(w.prompts->last().kind, QStringLiteral("info"));
        QCOMPARE(
            w.prompts->last().text,
            QStringLiteral(
                "✅ Импортировано из XML:\n\n🎬 Видеоклипов: 1\n🎙 "
                "Аудиофайлов: "
                "1\n"
                "\n⚠️ Не найдено на диске: 1 файл(ов)"));
        QCOMPARE(w.app->widgets().lbl_detail->text(),
                 QStringLiteral("📥 Импорт XML: 1 видео, 1 аудио"));
        // The message counted one video, yet the list still holds one: the known clip was reported
        // but not added twice.
        QCOMPARE(w.app->controller().video_files().size(), size_t(1));
        QCOMPARE(w.app->controller().audio_files().size(), size_t(1));
        // The reader's own failures are shown in its words.
        write_text(root.filePath("broken.xml"), "<xmeml><unclosed>");
        w.app->_import_from_xml(root.filePath("broken.xml"));
        QCOMPARE(w.prompts->last().title, QStringLiteral("Ошибка импорта XML"));
        QVERIFY(w.prompts->last().text.startsWith("Ошибка парсинга XML"));
        w.app->_import_from_xml(root.filePath("absent.xml"));
        QVERIFY(w.prompts->last().text.startsWith("XML файл не найден"));
        // A cancelled dialog ends the command.
        const size_t before = w.prompts->asked.size();
        w.app->_import_from_xml();
        // The prompts have no answer left, which acts as a cancelled dialog. The count grows by
        // one for the dialog itself, so no message followed it.
        QCOMPARE(w.prompts->asked.size(), before + 1);
    }

    void project_save_and_load() {
        QTemporaryDir dir;
        const QDir root(dir.path());
        const QString clip = touch(root, "media/A001.mov");
        const QString sound = touch(root, "media/rec.wav");
        Window w = make_window();
        w.app->_on_dnd_drop({clip, sound});
        // The name is given without a suffix, while the saved project is called day.corvalo.
        w.prompts->file_answers.push_back(root.filePath("day"));
        w.app->_save_project();
        QCOMPARE(w.prompts->last().title, QStringLiteral("Сохранить проект Corvalo"));
        QCOMPARE(w.prompts->last().default_suffix, QStringLiteral("corvalo"));
        QCOMPARE(qt_filter_text(w.prompts->last().filters),
                 QStringLiteral("Проект Corvalo (*.corvalo);;Все файлы (*.*)"));
        QCOMPARE(w.app->widgets().lbl_detail->text(),
                 QStringLiteral("💾 Проект сохранён: day.corvalo"));

        // A failed load leaves everything as it was.
        w.app->_load_project_file(root.filePath("absent.corvalo"));
        QCOMPARE(w.prompts->last().kind, QStringLiteral("error"));
        QVERIFY(w.prompts->last().text.startsWith("Не удалось загрузить проект:\n"));
        QCOMPARE(row_names(*w.app, true), QStringList{"A001.mov"});

        // Loading a project whose clip is gone: warned by name, no results, both buttons grey.
        QFile::remove(clip);
        // A second window starts with empty lists, so what it shows afterwards can only come from
        // the project file.
        Window fresh = make_window();
        fresh.prompts->file_answers.push_back(root.filePath("day.corvalo"));
        fresh.app->_load_project();
        QCOMPARE(fresh.prompts->last().title, QStringLiteral("Файлы не найдены"));
        QCOMPARE(fresh.prompts->last().text,
                 QStringLiteral("Следующие файлы проекта не найдены на диске:\n\nA001.mov\n\n"
                                "Переместите их обратно или пересинхронизируйте."));
        QCOMPARE(fresh.app->widgets().lbl_detail->text(),
                 QStringLiteral("📂 Проект загружен: day.corvalo"));
        // The clip that is gone from disk stays in the list, so the user can see what the project
        // expects and put the file back.
        QCOMPARE(row_names(*fresh.app, true), QStringList{"A001.mov"});
        QCOMPARE(row_names(*fresh.app, false), QStringList{"rec.wav"});
        QVERIFY(!fresh.app->widgets().btn_export->isEnabled() &&
                !fresh.app->widgets().btn_export_merged->isEnabled());

        // Clearing empties everything without asking.
        fresh.app->_clear_all();
        QVERIFY(row_names(*fresh.app, true).isEmpty());
        QCOMPARE(fresh.app->widgets().lbl_audio_count->text(),
                 QStringLiteral("🎙 Аудиозаписи (0)"));
        QVERIFY(fresh.app->widgets().timeline->clips().empty());
        QCOMPARE(fresh.app->widgets().lbl_detail->text(),
                 QStringLiteral("Выберите клип для подробностей"));
    }

    // Calls the end handler directly with made-up results, first with one success and six errors,
    // then with errors only.
    void merged_export_end_reports() {
        Window w = make_window();
        QStringList errors;
        for (int i = 1; i <= 6; ++i) errors << QStringLiteral("ошибка %1").arg(i);
        w.prompts->yes_answers.push_back(true);
        w.app->_on_merge_finished({"/out/a_synced.mov"}, errors);
        QCOMPARE(w.prompts->last().title, QStringLiteral("Экспорт завершён"));
        // The heading gives the full count of 6, but only the first five errors are written out.
        QCOMPARE(
            w.prompts->last().text,
            QStringLiteral("Успешно экспортировано 1 файлов.\n\nОшибки (6):\nошибка 1\nошибка 2\n"
                           "ошибка 3\nошибка 4\nошибка 5\n\nОткрыть папку?"));
        QVERIFY(w.prompts->opened_folders.isEmpty());  // no folder remembered yet
        // With no file exported there is no folder worth opening, so an error is shown in place of
        // the question.
        w.app->_on_merge_finished({}, {"Нет данных синхронизации"});
        QCOMPARE(w.prompts->last().kind, QStringLiteral("error"));
        QCOMPARE(
            w.prompts->last().text,
            QStringLiteral(
                "Не удалось экспортировать ни одного файла.\n\nОшибки:\nНет данных синхронизации"));
        // Both endings must leave the window ready for work: the export button has its normal text
        // back and a sync can be started.
        QCOMPARE(w.app->widgets().btn_export_merged->text(),
                 QStringLiteral("Экспорт готовых файлов"));
        QVERIFY(w.app->widgets().btn_sync->isEnabled());
    }

    void update_notice_and_mandatory_dialog() {
        Window w = make_window();
        // An empty optional is the answer when no update was found, and the notice must stay
        // hidden.
        w.app->_on_update_found(std::nullopt);
        QVERIFY(!w.app->widgets().btn_update_notice->isVisible());
        UpdateInfo found;
        found.version = "3.2.0";
        w.app->_on_update_found(found);
        QVERIFY(w.app->widgets().btn_update_notice->isVisible());
        QCOMPARE(w.app->widgets().btn_update_notice->text(),
                 QStringLiteral("⚡ Обновление v3.2.0!"));
        // An ordinary update only shows the notice. The dialog opens by itself only for the
        // mandatory one below.
        QVERIFY(w.app->findChildren<UpdateDialog*>().isEmpty());
        found.mandatory = true;
        w.app->_on_update_found(found);
        const auto dialogs = w.app->findChildren<UpdateDialog*>();
        QCOMPARE(dialogs.size(), 1);
        QCOMPARE(dialogs.front()->windowTitle(), QStringLiteral("Доступно обновление v3.2.0"));
        QCOMPARE(dialogs.front()->heading_text(), QStringLiteral("Corvalo v3.2.0 доступно!"));
        // No changelog was set in `found`, so the dialog falls back on its standard sentence.
        QCOMPARE(dialogs.front()->changelog_text(),
                 QStringLiteral("Улучшения производительности и точности синхронизации."));
        QVERIFY(dialogs.front()->isModal());
        // Even for a mandatory update the dialog can be put off with this button.
        dialogs.front()->later_button()->click();
        // `findChildren` finds the dialog for as long as the object exists, so the test waits with
        // the event loop running until it has been destroyed and not merely hidden.
        QTRY_VERIFY(w.app->findChildren<UpdateDialog*>().isEmpty());
        // Each click on the notice opens a further dialog.
        w.app->widgets().btn_update_notice->click();
        // `click()` calls the button directly, so the modal dialog from the first click does not
        // block the second one.
        w.app->widgets().btn_update_notice->click();
        QCOMPARE(w.app->findChildren<UpdateDialog*>().size(), 2);
    }
};

// Supplies `main` with a `QApplication`, which widgets need. The moc file is included below
// because the class with `Q_OBJECT` is defined in a source file and not in a header.
QTEST_MAIN(MainWindowTest)
#include "main_window_test.moc"
