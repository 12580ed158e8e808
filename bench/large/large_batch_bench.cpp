// The large batch: a generated shoot (scripts/make-sample-shoot --large) synced twice in one
// process, first through the controller as the window calls it, with every progress report
// recorded and its order checked, then through the main window itself (offscreen), started with
// its sync button, with a 5 ms timer on the UI thread recording the longest gap between its
// ticks. For each run: wall time, the process's resident memory sampled every 250 ms against the
// share of clips decided (memory that grows with the clips processed shows there), and the
// results against the generator's truth (the right recording, offset error under 1 ms).
// FFmpeg's own processes are not part of the figures.
// Usage: corvalo_large_bench SHOOT_DIR [--skip-window] [--skip-controller]
#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QFileInfo>
#include <QProgressBar>
#include <QPushButton>
#include <QTimer>
#include <atomic>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstdio>
#include <mutex>
#include <thread>

#include "controllers/sync_controller.h"
#include "shared/log.h"
#include "support/progress_order.h"
#include "support/shoot.h"
#include "ui/main_window.h"
#include "ui/timeline.h"

using namespace corvalo;
using namespace std::chrono_literals;

namespace {

constexpr double kOffsetTolerance = 0.001;
constexpr int kTimeoutMs = 30 * 60 * 1000;

long rss_kb(const char* field) {
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly)) return 0;
    for (const QByteArray& line : status.readAll().split('\n')) {
        if (line.startsWith(field))
            return line.mid(static_cast<int>(std::strlen(field)))
                .trimmed()
                .split(' ')
                .first()
                .toLong();
    }
    return 0;
}

// Samples VmRSS every 250 ms on its own thread, each with the share of clips decided then.
class MemorySampler {
  public:
    std::atomic<double> decided_share{0.0};

    MemorySampler() {
        thread_ = std::thread([this] {
            std::unique_lock lock(mutex_);
            while (!stop_) {
                samples_.push_back(
                    {clock_.elapsed() / 1000.0, decided_share.load(), rss_kb("VmRSS:")});
                wake_.wait_for(lock, 250ms, [this] { return stop_; });
            }
        });
        clock_.start();
    }
    ~MemorySampler() { stop(); }
    void stop() {
        {
            std::lock_guard lock(mutex_);
            stop_ = true;
        }
        wake_.notify_all();
        if (thread_.joinable()) thread_.join();
    }
    // Peak and the memory when a quarter, half, three quarters and all of the clips were decided.
    void print(const char* run) {
        stop();
        long peak = 0;
        for (const Sample& s : samples_) peak = std::max(peak, s.rss_kb);
        std::printf("%s peak RSS (sampled):        %.0f MB\n", run, peak / 1024.0);
        std::printf("%s RSS by clips decided:     ", run);
        for (double share : {0.0, 0.25, 0.5, 0.75, 1.0}) {
            long at = -1;
            for (const Sample& s : samples_) {
                if (s.share >= share) {
                    at = s.rss_kb;
                    break;
                }
            }
            if (at >= 0) std::printf(" %3.0f%%: %.0f MB", share * 100, at / 1024.0);
        }
        // The clip stage, from the first decided clip to the last: its memory should stay flat.
        long low = 0, high = 0;
        for (const Sample& s : samples_) {
            if (s.share <= 0.0 || s.share > 1.0) continue;
            low = low ? std::min(low, s.rss_kb) : s.rss_kb;
            high = std::max(high, s.rss_kb);
        }
        std::printf("\n%s RSS while clips are decided: %.0f..%.0f MB\n", run, low / 1024.0,
                    high / 1024.0);
    }

  private:
    struct Sample {
        double t;
        double share;
        long rss_kb;
    };
    std::mutex mutex_;
    std::condition_variable wake_;
    bool stop_ = false;
    std::vector<Sample> samples_;
    QElapsedTimer clock_;
    std::thread thread_;
};

// The results against the truth: clips on the right recording within the tolerance, and the
// ways of being wrong.
bool print_correctness(const char* run, const test::Shoot& shoot,
                       const std::vector<SyncResultEntry>& results) {
    int right = 0, off = 0, wrong_recording = 0, missed = 0, false_match = 0, rejected = 0;
    double worst = 0.0;
    QStringList failures;
    for (const SyncResultEntry& r : results) {
        const QString rel = QDir(shoot.dir).relativeFilePath(r.video_path);
        const test::ShootClip& truth = shoot.clip(rel);
        const QString got = r.synced
                                ? QDir(shoot.dir).relativeFilePath(r.audio_path.value_or(QString()))
                                : QString();
        if (!truth.recording) {
            if (r.synced) {
                ++false_match;
                failures << rel + ": matched " + got + " but is in no recording";
            } else {
                ++rejected;
            }
        } else if (!r.synced) {
            ++missed;
            failures << rel + ": not matched (" + r.message + ")";
        } else if (got != *truth.recording) {
            ++wrong_recording;
            failures << rel + ": on " + got + " instead of " + *truth.recording;
        } else {
            const double error = std::abs(r.offset - truth.offset);
            worst = std::max(worst, error);
            if (error < kOffsetTolerance) {
                ++right;
            } else {
                ++off;
                failures << rel +
                                QStringLiteral(": offset error %1 ms").arg(error * 1000, 0, 'f', 3);
            }
        }
    }
    std::printf(
        "%s clips: %zu; right %d, offset >= 1 ms %d, wrong recording %d, missed %d, "
        "in no recording and rejected %d, false matches %d; largest offset error %.3f ms\n",
        run, results.size(), right, off, wrong_recording, missed, rejected, false_match,
        worst * 1000);
    for (const QString& f : failures.mid(0, 20)) std::printf("%s   %s\n", run, qPrintable(f));
    return failures.isEmpty() && results.size() == shoot.clips.size();
}

QStringList shoot_paths(const test::Shoot& shoot, const char* folder) {
    QStringList paths;
    for (const test::ShootClip& c : shoot.clips) {
        if (folder == QLatin1String("camera")) paths << shoot.path(c.file);
    }
    if (folder == QLatin1String("recorder")) {
        for (const QString& r : shoot.recordings) paths << shoot.path(r);
    }
    return paths;
}

// The first run: the controller with the progress order recorded.
bool controller_run(const test::Shoot& shoot) {
    SyncController controller(std::make_shared<SyncEngine>());
    std::mutex mutex;
    std::condition_variable changed;
    int probes_done = 0;
    const auto probed = [&] {
        std::lock_guard lock(mutex);
        ++probes_done;
        changed.notify_all();
    };
    controller.add_video_files(shoot_paths(shoot, "camera"), probed);
    controller.add_audio_files(shoot_paths(shoot, "recorder"), probed);
    {
        std::unique_lock lock(mutex);
        changed.wait(lock, [&] { return probes_done == 2; });
    }
    QStringList videos, audios;
    for (const MediaItem& item : controller.video_files()) videos << item.path;
    for (const MediaItem& item : controller.audio_files()) audios << item.path;

    test::ProgressOrderLog order;
    MemorySampler memory;
    std::atomic<int> decided{0};
    const BatchProgress record = order.callback();
    std::optional<std::vector<SyncResultEntry>> results;
    QElapsedTimer wall;
    wall.start();
    controller.start_sync(
        [&](double fraction, const QString& message, const ProgressEvent& event) {
            record(fraction, message, event);
            if (event.type == "video_done")
                memory.decided_share = ++decided / static_cast<double>(videos.size());
        },
        [&](const std::vector<SyncResultEntry>& entries) {
            std::lock_guard lock(mutex);
            results = entries;
            changed.notify_all();
        });
    {
        std::unique_lock lock(mutex);
        changed.wait(lock, [&] { return results.has_value(); });
    }
    const double seconds = wall.elapsed() / 1000.0;
    memory.decided_share = 2.0;  // after the run
    std::printf(
        "== controller run: %lld clips against %lld recordings (%d workers)\n",
        static_cast<long long>(videos.size()), static_cast<long long>(audios.size()),
        static_cast<int>(std::min<unsigned>(4, std::max(1u, std::thread::hardware_concurrency()))));
    std::printf("[controller] wall time:                 %.1f s\n", seconds);
    memory.print("[controller]");
    const auto problems = order.check(videos, audios, *results);
    const auto reports = order.reports();
    std::printf("[controller] progress reports:          %zu; order %s\n", reports.size(),
                problems.empty() ? "as expected for every clip" : "BROKEN");
    for (const std::string& p : problems) std::printf("[controller]   %s\n", p.c_str());
    const bool correct = print_correctness("[controller]", shoot, *results);
    return correct && problems.empty();
}

class SilentPrompts : public ui::UserPrompts {
  public:
    QString last;
    void show_info(QWidget*, const QString& title, const QString& text) override {
        last = title + ": " + text;
    }
    void show_warning(QWidget*, const QString& title, const QString& text) override {
        last = title + ": " + text;
    }
    void show_error(QWidget*, const QString& title, const QString& text) override {
        last = title + ": " + text;
    }
    bool ask_yes_no(QWidget*, const QString&, const QString&) override { return false; }
};

// Runs the event loop until done() holds, checked every 10 ms (QTest's waits would sleep between
// event passes and show up as stalls).
void run_until(const std::function<bool()>& done) {
    QEventLoop loop;
    QTimer poll;
    poll.setInterval(10);
    QObject::connect(&poll, &QTimer::timeout, &loop, [&] {
        if (done()) loop.quit();
    });
    QTimer::singleShot(kTimeoutMs, &loop, &QEventLoop::quit);
    poll.start();
    loop.exec();
}

// The second run: the window, started with its button, the UI thread watched.
bool window_run(const test::Shoot& shoot) {
    auto prompts = std::make_unique<SilentPrompts>();
    SilentPrompts* said = prompts.get();
    ui::CorvaloApp::Options options;
    options.prompts = std::move(prompts);
    options.check_updates = false;
    options.open_comparison = [](const MediaItem&) {};
    ui::CorvaloApp app(std::move(options));
    app.show();
    app._on_dnd_drop({shoot.path("camera"), shoot.path("recorder")});
    const auto probed = [&] {
        for (const MediaItem& item : app.controller().video_files()) {
            if (item.info.duration() <= 0) return false;
        }
        for (const MediaItem& item : app.controller().audio_files()) {
            if (item.info.duration() <= 0) return false;
        }
        return true;
    };
    run_until(probed);
    // What one refresh costs on the UI thread with every clip still pending (as during the run).
    QElapsedTimer cost;
    cost.start();
    for (int i = 0; i < 20; ++i) app._update_video_list();
    const double refresh_ms = cost.elapsed() / 20.0;
    cost.restart();
    for (int i = 0; i < 5; ++i) app.widgets().timeline->repaint();
    const double paint_ms = cost.elapsed() / 5.0;

    MemorySampler memory;
    QTimer progress_watch;  // the share of the bar, for the memory samples
    QObject::connect(&progress_watch, &QTimer::timeout, [&] {
        const double bar = static_cast<double>(app.widgets().progress_bar->value()) /
                           std::max(1, app.widgets().progress_bar->maximum());
        memory.decided_share = bar < 0.25 ? 0.0 : std::min(1.0, (bar - 0.25) / 0.7);
    });
    progress_watch.start(100);
    QTimer ticks;
    QElapsedTimer clock;
    qint64 last = 0, longest = 0;
    int late = 0;
    QStringList late_gaps;  // when the gaps over 100 ms ended, and the bar then
    ticks.setInterval(5);
    QObject::connect(&ticks, &QTimer::timeout, [&] {
        const qint64 now = clock.elapsed();
        longest = std::max(longest, now - last);
        if (now - last > 100) {
            ++late;
            late_gaps << QStringLiteral("%1 ms at %2 s (bar %3%)")
                             .arg(now - last)
                             .arg(now / 1000.0, 0, 'f', 1)
                             .arg(100 * app.widgets().progress_bar->value() /
                                  std::max(1, app.widgets().progress_bar->maximum()));
        }
        last = now;
    });
    clock.start();
    ticks.start();
    QElapsedTimer wall;
    wall.start();
    app.widgets().btn_sync->click();
    run_until([&] { return !app.is_syncing(); });
    const double seconds = wall.elapsed() / 1000.0;
    ticks.stop();
    progress_watch.stop();
    memory.decided_share = 2.0;

    const std::vector<SyncResultEntry> results = app.controller().results();
    std::printf("== window run: %zu clips against %zu recordings, started with its sync button\n",
                app.controller().video_files().size(), app.controller().audio_files().size());
    std::printf("[window]     wall time:                 %.1f s\n", seconds);
    memory.print("[window]    ");
    std::printf(
        "[window]     longest UI-thread stall:   %lld ms (%d gaps over 100 ms); longest queue "
        "drain %lld ms\n",
        longest, late, app.longest_drain_ms());
    for (const QString& gap : late_gaps.mid(0, 10))
        std::printf("[window]       gap %s\n", qPrintable(gap));
    std::printf(
        "[window]     before the run: one video list refresh %.1f ms, one timeline paint %.1f ms\n",
        refresh_ms, paint_ms);
    std::printf("[window]     told the user:             %s\n", qPrintable(said->last));
    return print_correctness("[window]    ", shoot, results);
}

}  // namespace

int main(int argc, char** argv) {
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication qapp(argc, argv);
    QStringList args = QCoreApplication::arguments().mid(1);
    const bool skip_window = args.removeAll(QStringLiteral("--skip-window")) > 0;
    const bool skip_controller = args.removeAll(QStringLiteral("--skip-controller")) > 0;
    if (args.size() != 1) {
        std::fprintf(stderr,
                     "usage: corvalo_large_bench SHOOT_DIR [--skip-window] [--skip-controller]\n");
        return 1;
    }
    log::init(args.first());
    const test::Shoot shoot = test::load_shoot(args.first());
    std::printf("log: %s\n", qPrintable(log::current_path()));
    bool ok = true;
    if (!skip_controller) ok = controller_run(shoot) && ok;
    if (!skip_window) ok = window_run(shoot) && ok;
    std::printf("peak RSS of the process (VmHWM): %.0f MB\n", rss_kb("VmHWM:") / 1024.0);
    return ok ? 0 : 3;
}
