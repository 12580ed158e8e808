// Screenshots of the main window on a real shoot, for the documentation: run under an X server
// (scripts/window-shots starts Xvfb). Drops the shoot's camera and recorder folders, syncs, fits
// the timeline and grabs the screen; then the tooltip of a failed clip, then a cancelled run.
// Message boxes are answered at once and never shown.
//   corvalo_window_shots SHOOT_DIR OUT_PREFIX
// writes OUT_PREFIX-synced.png, OUT_PREFIX-failed-tooltip.png (when a clip failed) and
// OUT_PREFIX-cancelled.png, and prints what each shows.
#include <QApplication>
#include <QDir>
#include <QEventLoop>
#include <QLabel>
#include <QMouseEvent>
#include <QPixmap>
#include <QScreen>
#include <QTimer>
#include <cstdio>
#include <functional>

#include "ui/fonts.h"
#include "ui/main_window.h"
#include "ui/translations.h"

using namespace corvalo;
using namespace corvalo::ui;

namespace {

// Records what the window would have said; shows nothing.
class SilentPrompts : public UserPrompts {
  public:
    void show_info(QWidget*, const QString&, const QString& text) override { said(text); }
    void show_warning(QWidget*, const QString&, const QString& text) override { said(text); }
    void show_error(QWidget*, const QString&, const QString& text) override { said(text); }
    bool ask_yes_no(QWidget*, const QString&, const QString& text) override {
        said(text);
        return false;
    }

  private:
    static void said(const QString& text) {
        std::printf("  message: %s\n", qPrintable(QString(text).replace('\n', " / ")));
    }
};

void wait_until(const std::function<bool()>& done, int limit_ms = 600000) {
    QEventLoop loop;
    QTimer poll;
    QObject::connect(&poll, &QTimer::timeout, &loop, [&] {
        if (done()) loop.quit();
    });
    poll.start(20);
    QTimer::singleShot(limit_ms, &loop, &QEventLoop::quit);
    loop.exec();
}

void settle(int ms = 400) {
    QEventLoop loop;
    QTimer::singleShot(ms, &loop, &QEventLoop::quit);
    loop.exec();
}

void shoot_screen(const QString& path) {
    const QPixmap pixels = QGuiApplication::primaryScreen()->grabWindow(0);
    pixels.save(path);
    std::printf("wrote %s (%dx%d)\n", qPrintable(path), pixels.width(), pixels.height());
}

void add_shoot(CorvaloApp& window, const QString& shoot) {
    window._on_dnd_drop({QDir(shoot).filePath(QStringLiteral("camera")),
                         QDir(shoot).filePath(QStringLiteral("recorder"))});
    wait_until([&] {
        for (const MediaItem& item : window.controller().video_files()) {
            if (item.info.duration() <= 0) return false;
        }
        return true;
    });
}

}  // namespace

int main(int argc, char* argv[]) {
    if (argc < 3) {
        std::fprintf(stderr, "usage: corvalo_window_shots SHOOT_DIR OUT_PREFIX\n");
        return 1;
    }
    QApplication app(argc, argv);
    load_interface_fonts();
    install_qt_translations();
    const QString shoot = QString::fromLocal8Bit(argv[1]);
    const QString prefix = QString::fromLocal8Bit(argv[2]);

    CorvaloApp::Options options;
    options.prompts = std::make_unique<SilentPrompts>();
    options.check_updates = false;
    CorvaloApp window(std::move(options));
    window.move(0, 0);
    window.show();
    add_shoot(window, shoot);

    window._start_sync();
    wait_until([&] { return !window.is_syncing(); });
    window._fit_timeline();
    settle();
    shoot_screen(prefix + QStringLiteral("-synced.png"));
    const TimelineWidget* timeline = window.widgets().timeline;
    int clips_drawn = 0, labelled = 0;
    for (const DrawnItem& item : timeline->clip_rects()) {
        if (item.type != QLatin1String("video")) continue;
        ++clips_drawn;
        labelled += item.label.isEmpty() ? 0 : 1;
    }
    std::printf("  %zu clips, %d drawn, %d with a label, %d rows of %d px\n",
                timeline->clips().size(), clips_drawn, labelled, timeline->row_count(),
                timeline->row_height());

    for (const DrawnItem& item : timeline->clip_rects()) {
        if (item.type != QLatin1String("video") ||
            timeline->clips()[item.index].status != QLatin1String("failed"))
            continue;
        const QPoint at(static_cast<int>((item.x1 + item.x2) / 2),
                        static_cast<int>((item.y1 + item.y2) / 2));
        QWidget* canvas = timeline->canvas();
        QMouseEvent move(QEvent::MouseMove, at, canvas->mapToGlobal(at), Qt::NoButton, Qt::NoButton,
                         Qt::NoModifier);
        QApplication::sendEvent(canvas, &move);
        settle();
        shoot_screen(prefix + QStringLiteral("-failed-tooltip.png"));
        std::printf("  tooltip:\n%s\n", qPrintable(item.tooltip));
        QEvent leave(QEvent::Leave);
        QApplication::sendEvent(canvas, &leave);
        break;
    }

    // A second run, cancelled as soon as it reports.
    window._start_sync();
    settle(1500);
    window._cancel_sync();
    wait_until([&] { return !window.is_syncing(); });
    settle();
    shoot_screen(prefix + QStringLiteral("-cancelled.png"));
    std::printf("  status line: %s\n", qPrintable(window.widgets().lbl_detail->text()));
    return 0;
}
