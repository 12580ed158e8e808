// Outside input in the window: the update feed's title, file names and messages shown as plain
// text, dropped addresses that are not local files, and the folder opener that hands only
// folders to the desktop.
#include <QApplication>
#include <QDesktopServices>
#include <QFile>
#include <QLabel>
#include <QMessageBox>
#include <QMimeData>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <QUrl>

#include "fake_prompts.h"
#include "qt_tsan.h"
#include "ui/main_window.h"
#include "ui/prompts.h"
#include "ui/update_dialog.h"
#include "ui/waveform.h"

using namespace corvalo;
using namespace corvalo::ui;

// Stands in for the desktop: records what it is asked to open.
class UrlCatcher : public QObject {
    Q_OBJECT
  public:
    // Kept in the order of the calls, so comparing it with a list checks both which addresses came
    // through and how many.
    QList<QUrl> opened;

  public Q_SLOTS:
    // QDesktopServices finds this slot by the string "open" given to setUrlHandler, so renaming it
    // breaks the hand-over without a compile error.
    void open(const QUrl& url) { opened << url; }
};

class SecurityUiTest : public QObject {
    Q_OBJECT

  private Q_SLOTS:
    // Qt Test runs this once before the first test, so the variable is set before a CorvaloApp
    // exists.
    void initTestCase() { qputenv("CORVALO_UPDATE_URL", "http://127.0.0.1:9/"); }

    void feed_title_is_plain_text() {
        const QString title =
            QStringLiteral("<a href=\"file:///etc/passwd\">Открыть</a><img src=\"/etc/hostname\">");
        const UpdateAnnouncement announcement{QStringLiteral("9.0.0"), title, std::nullopt,
                                              std::nullopt};
        auto* dialog =
            new UpdateDialog(nullptr, announcement, QString());  // deletes itself on close
        QLabel* heading = nullptr;
        // The label is found by its exact text, so a dialog that escaped or shortened the title
        // would fail the null check below.
        for (QLabel* label : dialog->findChildren<QLabel*>()) {
            if (label->text() == title) heading = label;
        }
        QVERIFY(heading);
        // QLabel starts out as Qt::AutoText, which takes a string with tags like these for rich
        // text, so the dialog has to set the format itself.
        QCOMPARE(heading->textFormat(), Qt::PlainText);
        dialog->close();
    }

    void file_names_are_plain_text() {
        const QString name =
            QStringLiteral("<b>clip<img src=\"clip.png\">.mov");  // no "/": one name
        CorvaloApp::Options options;
        options.prompts = std::make_unique<test::FakePrompts>();
        options.check_updates = false;
        CorvaloApp app(std::move(options));
        QCOMPARE(app.widgets().lbl_detail->textFormat(), Qt::PlainText);

        SyncResultEntry entry;
        entry.video_path = QStringLiteral("/nowhere/") + name;
        entry.audio_path = QStringLiteral("/nowhere/") + name + QStringLiteral(".wav");
        entry.synced = true;
        entry.video_info.set_duration(10.0);
        auto* window = new WaveformComparisonWin(nullptr, entry, QStringLiteral("/nowhere/ffmpeg"));
        // The ffmpeg path does not exist, so loading must end in an error. QTRY_VERIFY runs the
        // event loop while it waits, which lets a result posted from another thread arrive.
        QTRY_VERIFY(window->status_text().startsWith(QStringLiteral("Ошибка: ")));
        int named = 0;
        for (QLabel* label : window->findChildren<QLabel*>()) {
            if (!label->text().contains(name) && label->text() != window->status_text()) continue;
            ++named;
            QCOMPARE(label->textFormat(), Qt::PlainText);
        }
        QCOMPARE(named, 2);  // the title and the status line
        window->close();
        QVERIFY(WaveformComparisonWin::_wait_for_workers(10000));
    }

    void message_boxes_are_plain_text() {
        const QString text =
            QStringLiteral("XML файл не найден: /tmp/<b>clip</b><img src=\"x.png\">.xml");
        std::optional<Qt::TextFormat> shown;
        QString shown_text;
        // show_error blocks in the box's own event loop, so this probe is queued first and runs
        // inside that loop. Accepting the box is what lets show_error return.
        QTimer::singleShot(0, [&] {
            auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
            if (!box) return;
            shown = box->textFormat();
            shown_text = box->text();
            box->accept();
        });
        UserPrompts().show_error(nullptr, QStringLiteral("Ошибка импорта XML"), text);
        // An empty optional means that no message box was seen, which fails here too.
        QCOMPARE(shown, std::optional<Qt::TextFormat>(Qt::PlainText));
        QCOMPARE(shown_text, text);
    }

    void drops_take_only_local_files() {
        CorvaloApp::Options options;
        auto prompts = std::make_unique<test::FakePrompts>();
        // Taken before the move hands the fake over, and read while app is still alive.
        test::FakePrompts* asked = prompts.get();
        options.prompts = std::move(prompts);
        options.check_updates = false;
        CorvaloApp app(std::move(options));
        QMimeData mime;
        // The names end in ordinary extensions, so it is the scheme that must get them refused.
        mime.setUrls({QUrl(QStringLiteral("http://127.0.0.1/clip.mov")),
                      QUrl(QStringLiteral("ftp://127.0.0.1/take.wav")),
                      QUrl(QStringLiteral("smb://server/share/list.xml"))});
        QDropEvent drop(QPointF(10, 10), Qt::CopyAction, &mime, Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(&app, &drop);
        QVERIFY(app.controller().video_files().empty());
        QVERIFY(app.controller().audio_files().empty());
        QVERIFY(asked->asked.empty());
    }

#ifndef _WIN32
    void only_folders_reach_the_desktop() {
        QTemporaryDir dir;
        const QString file = dir.filePath(QStringLiteral("clip_synced.mov"));
        // The file has to exist, so that open_folder turns it down for being a file; the missing
        // path below is the other refusal.
        QFile made(file);
        QVERIFY(made.open(QIODevice::WriteOnly));
        made.close();
        UrlCatcher desktop;
        QDesktopServices::setUrlHandler(QStringLiteral("file"), &desktop, "open");
        UserPrompts prompts;
        prompts.open_folder(file);
        prompts.open_folder(dir.filePath(QStringLiteral("missing")));
        prompts.open_folder(dir.path());
        // Unset before the comparison: a failing QCOMPARE returns at once, and Qt would keep a
        // pointer to the destroyed catcher.
        QDesktopServices::unsetUrlHandler(QStringLiteral("file"));
        QCOMPARE(desktop.opened, QList<QUrl>{QUrl::fromLocalFile(dir.path())});
    }
#endif
};

QTEST_MAIN(SecurityUiTest)
#include "security_ui_test.moc"
