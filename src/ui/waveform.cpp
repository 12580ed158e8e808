/*
 * Shows one sync result as two waveforms and plays the tracks on request. The constructor builds
 * the widgets, shows the window and starts a loader thread, whose result comes back through
 * _safe_after to on_loaded or on_load_failed; toggle_playback can start sound only after on_loaded
 * has stored the tracks. Each start takes a new generation number and its own worker thread, and
 * reports with an older number are ignored. Workers hold shared references to the playback state
 * and samples instead of using the window directly, so closing just sets flags and does not wait
 * for them.
 */
#include "ui/waveform.h"

#include <QCloseEvent>
#include <QCoreApplication>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QLabel>
#include <QPalette>
#include <QPushButton>
#include <QRadioButton>
#include <QShortcut>
#include <QVBoxLayout>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

#include "ui/audio_output.h"

namespace corvalo {
namespace {

const QString kPlayText = QStringLiteral("▶ Воспроизвести (Space)");
const QString kPauseText = QStringLiteral("⏸ Пауза (Space)");

QFont ui_font(int points, bool bold = false) {
    QFont font(QStringLiteral("Segoe UI"));
    font.setPointSize(points);
    font.setBold(bold);
    return font;
}

// The window's dark palette; the themed widgets keep their own look on it.
QPalette dark_palette() {
    QPalette palette;
    const QColor background(QStringLiteral("#1e1e2e"));
    const QColor text(QStringLiteral("#cdd6f4"));
    const QColor control(QStringLiteral("#313244"));
    palette.setColor(QPalette::Window, background);
    palette.setColor(QPalette::WindowText, text);
    palette.setColor(QPalette::Base, control);
    palette.setColor(QPalette::Text, text);
    palette.setColor(QPalette::Button, control);
    palette.setColor(QPalette::ButtonText, text);
    palette.setColor(QPalette::Highlight, QColor(QStringLiteral("#89b4fa")));
    palette.setColor(QPalette::HighlightedText, background);
    return palette;
}

QLabel* coloured_label(const QString& text, const char* colour, QWidget* parent) {
    auto* label = new QLabel(text, parent);
    QPalette palette = label->palette();
    palette.setColor(QPalette::WindowText, QColor(QString::fromLatin1(colour)));
    label->setPalette(palette);
    return label;
}

// One decimal: 12.34 becomes "12.3s".
QString seconds_text(double seconds) { return QString::number(seconds, 'f', 1) + QLatin1Char('s'); }

}  // namespace

// Keeps its own copy of entry, so the caller's may go away. The loader starts last, once the
// labels and the canvas that its result fills exist.
WaveformComparisonWin::WaveformComparisonWin(QWidget* owner, const SyncResultEntry& entry,
                                             const QString& ffmpeg)
    : QWidget(owner, Qt::Window), item(entry), ffmpeg_path(ffmpeg) {
    setAttribute(Qt::WA_DeleteOnClose);
    setWindowTitle(QStringLiteral("Corvalo — Сравнение осциллограмм и прослушивание"));
    resize(950, 560);
    setPalette(dark_palette());
    setAutoFillBackground(true);
    const QString v_name = QFileInfo(item.video_path).fileName();
    const QString a_name = QFileInfo(item.audio_path.value_or(QString())).fileName();
    // All four values go into a single arg() call, so a file name that contains "%1" is not itself
    // substituted. The plus sign is added by hand because number() writes only a minus: 1.5 shows
    // as +1.500, -0.25 as -0.250.
    build_layout(QStringLiteral("Сравнение: %1 ↔ %2  (Смещение: %3%4с)")
                     .arg(v_name, a_name, item.offset >= 0 ? QStringLiteral("+") : QString(),
                          QString::number(item.offset, 'f', 3)));
    auto* space = new QShortcut(QKeySequence(Qt::Key_Space), this);
    // Works whichever widget of this window has the focus.
    space->setContext(Qt::WindowShortcut);
    connect(space, &QShortcut::activated, this, &WaveformComparisonWin::toggle_playback);
    show();
    start_loader();
}

// Needed besides closeEvent: a window deleted together with its owner gets no close event, and its
// workers must still be told to stop.
WaveformComparisonWin::~WaveformComparisonWin() { end_everything(); }

void WaveformComparisonWin::build_layout(const QString& title) {
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);

    auto* top = new QHBoxLayout;
    top->setContentsMargins(10, 10, 10, 10);
    auto* title_label = new QLabel(title, this);
    title_label->setTextFormat(Qt::PlainText);  // file names, never read as markup
    title_label->setFont(ui_font(11, true));
    top->addWidget(title_label);
    top->addStretch(1);
    // The legend repeats the track colours of waveform_canvas.cpp; change both together.
    top->addWidget(coloured_label(QStringLiteral("■ Видео-звук"), "#ff9e64", this));
    top->addSpacing(5);
    top->addWidget(coloured_label(QStringLiteral("■ Рекордер"), "#9fd6d4", this));
    column->addLayout(top);

    auto* canvas_row = new QHBoxLayout;
    canvas_row->setContentsMargins(10, 5, 10, 5);
    canvas_ = new WaveformCanvas(this);
    canvas_row->addWidget(canvas_);
    column->addLayout(canvas_row, 1);

    auto* controls = new QHBoxLayout;
    controls->setContentsMargins(10, 5, 10, 5);
    controls->setSpacing(5);
    play_button_ = new QPushButton(kPlayText, this);
    connect(play_button_, &QPushButton::clicked, this, &WaveformComparisonWin::toggle_playback);
    controls->addWidget(play_button_);
    controls->addSpacing(15);
    auto* mode_label = new QLabel(QStringLiteral("Режим звука:"), this);
    mode_label->setFont(ui_font(9, true));
    controls->addWidget(mode_label);
    const std::pair<QString, PlayMode> modes[] = {
        {QStringLiteral("Вместе (Микс)"), PlayMode::Both},
        {QStringLiteral("Solo Камера"), PlayMode::Video},
        {QStringLiteral("Solo Рекордер"), PlayMode::Audio}};
    for (const auto& [text, mode] : modes) {
        auto* button = new QRadioButton(text, this);
        // Set before the connect below, so the initial choice does not call set_play_mode; the
        // mode at the start is whatever PlaybackState begins with.
        button->setChecked(mode == PlayMode::Both);
        connect(button, &QRadioButton::toggled, this, [this, mode](bool on) {
            // A change fires toggled on two buttons, the one going off and the one going on; only
            // the latter names the new mode.
            if (on) set_play_mode(mode);
        });
        controls->addWidget(button);
    }
    controls->addStretch(1);
    time_label_ = new QLabel(QStringLiteral("0.0s / 0.0s"), this);
    time_label_->setFont(ui_font(9));
    controls->addWidget(time_label_);
    column->addLayout(controls);

    auto* bottom = new QHBoxLayout;
    bottom->setContentsMargins(10, 10, 10, 10);
    status_label_ = new QLabel(QStringLiteral("Загрузка осциллограмм..."), this);
    status_label_->setTextFormat(Qt::PlainText);  // errors quote FFmpeg and file names
    status_label_->setFont(ui_font(9));
    bottom->addWidget(status_label_);
    bottom->addStretch(1);
    auto* close_button = new QPushButton(QStringLiteral("Закрыть"), this);
    connect(close_button, &QPushButton::clicked, this, &QWidget::close);
    bottom->addWidget(close_button);
    column->addLayout(bottom);
}

namespace {

// Qt's event queue orders a queued call after its posting, but ThreadSanitizer cannot see
// through it. This lock is held while a call is queued and taken again before the call runs or
// is dropped unrun (pending calls are deleted when the application ends), which shows it that
// order. Recursive, because the posting thread drops the moved-from copies while it holds it.
std::recursive_mutex g_handover;

// One call on its way to the UI thread. The window is held by a QPointer, which turns null when
// the window is destroyed, so run() can tell on arrival whether there is still something to call.
struct QueuedCall {
    QPointer<WaveformComparisonWin> window;
    std::function<void(WaveformComparisonWin&)> call;

    QueuedCall(QPointer<WaveformComparisonWin> w, std::function<void(WaveformComparisonWin&)> c)
        : window(std::move(w)), call(std::move(c)) {}
    // Spelled out because the destructor below suppresses the implicit move; declaring it also
    // rules out copying.
    QueuedCall(QueuedCall&&) = default;
    ~QueuedCall() { const std::lock_guard seen(g_handover); }  // before the members go
    void run() {
        { const std::lock_guard seen(g_handover); }
        if (window) call(*window);
    }
};

// Loader and playback threads are detached, so a closing window never waits for FFmpeg or an
// audio device; this tally is what lets a caller see that they have all ended.
struct WorkerTally {
    std::mutex lock;
    std::condition_variable changed;
    int live = 0;
};
WorkerTally g_workers;

// Lowers the tally when a worker's scope ends, also on an early return from the body. It notifies
// with the lock held, so a waiter cannot return before the notification is done.
struct WorkerEnd {
    ~WorkerEnd() {
        const std::lock_guard hold(g_workers.lock);
        --g_workers.live;
        g_workers.changed.notify_all();
    }
};

// Runs body on a detached thread, counted in the tally until everything it holds is destroyed.
template <typename Body>
void launch_worker(Body body) {
    {
        // Counted on the launching thread, before the new one exists: a wait that begins right
        // after the launch cannot see zero too early.
        const std::lock_guard hold(g_workers.lock);
        ++g_workers.live;
    }
    std::thread([body = std::move(body)]() mutable {
        const WorkerEnd end;  // destroyed last, after the body and all it captured
        // Captures of the thread's lambda would outlive end. Moving the body into a local declared
        // after it makes the shared state, samples and reports go first, because locals are
        // destroyed in reverse order.
        Body local = std::move(body);
        local();
    }).detach();
}

}  // namespace

// Sets no stop flag itself, so a window that is still open is merely waited for. No events are
// processed meanwhile: calls the workers queue stay in the queue until the event loop runs again.
// On a timeout the result is the condition as it stands then.
bool WaveformComparisonWin::_wait_for_workers(int timeout_ms) {
    std::unique_lock hold(g_workers.lock);
    return g_workers.changed.wait_for(hold, std::chrono::milliseconds(timeout_ms),
                                      [] { return g_workers.live == 0; });
}

void WaveformComparisonWin::_safe_after(const QPointer<WaveformComparisonWin>& window,
                                        std::function<void(WaveformComparisonWin&)> call) {
    QCoreApplication* app = QCoreApplication::instance();
    // Without an application there is no event loop to run the call, so it is dropped.
    if (!app) return;
    // Queued on the application object, which outlives every window; the guard is looked at on
    // the UI thread, where windows are destroyed, so it cannot change under the call.
    const std::lock_guard lock(g_handover);
    // Queued even when the caller is already on the UI thread, so call does not run inside
    // _safe_after.
    QMetaObject::invokeMethod(
        app, [queued = QueuedCall(window, std::move(call))]() mutable { queued.run(); },
        Qt::QueuedConnection);
}

// The request is built here on the UI thread and captured by value, so the worker reads no member
// of the window. It only passes self on to _safe_after and leaves the null check to the UI thread.
// Its reference to the state keeps the cancelled flag alive after the window is gone.
void WaveformComparisonWin::start_loader() {
    const QPointer<WaveformComparisonWin> self(this);
    launch_worker([request = preview_request(item, ffmpeg_path), state = _state, self] {
        PreviewOutcome outcome = load_preview(request, state->cancelled);
        // A cancelled load reports nothing, not even an error. The flag is read again because the
        // window may have closed after load_preview returned its result.
        if (outcome.cancelled || state->cancelled.load()) return;
        if (outcome.tracks) {
            // Shared and const, so the window and the playback workers can read the same samples
            // without a copy or a lock.
            auto tracks = std::make_shared<const PreviewTracks>(std::move(*outcome.tracks));
            _safe_after(self, [tracks](WaveformComparisonWin& w) { w.on_loaded(tracks); });
        } else {
            _safe_after(self, [error = outcome.error](WaveformComparisonWin& w) {
                w.on_load_failed(error);
            });
        }
    });
}

// Storing the tracks is what unlocks toggle_playback. The canvas gets copies of the display
// curves, since the tracks stay const and shared.
void WaveformComparisonWin::on_loaded(std::shared_ptr<const PreviewTracks> tracks) {
    _tracks = std::move(tracks);
    _preview_dur = _tracks->duration;
    canvas_->set_data(_tracks->video_display, _tracks->audio_display, _preview_dur);
    status_label_->setText(loaded_status());
    play_button_->setEnabled(AudioOutput::available());
    time_label_->setText(QStringLiteral("0.0s / ") + seconds_text(_preview_dur));
}

// _tracks stays null, so Space and the play button go on doing nothing.
void WaveformComparisonWin::on_load_failed(const QString& description) {
    status_label_->setText(QStringLiteral("Ошибка: ") + description);
}

// Asks for the audio output anew at each call, so toggle_playback can use it to refresh the
// message.
QString WaveformComparisonWin::loaded_status() const {
    const QString stretch =
        QStringLiteral("Участок наложения (%1 сек). ").arg(QString::number(_preview_dur, 'f', 1));
    if (!AudioOutput::available())
        return stretch +
               QStringLiteral("Звуковое устройство не найдено: прослушивание недоступно.");
    return stretch + QStringLiteral("Нажмите Space для прослушивания.");
}

void WaveformComparisonWin::toggle_playback() {
    if (!_tracks) return;
    if (!AudioOutput::available()) {
        status_label_->setText(loaded_status());  // says why nothing plays
        return;
    }
    if (_state->is_playing.load()) {
        stop_playback();
    } else {
        start_playback();
    }
}

void WaveformComparisonWin::set_play_mode(PlayMode mode) { _state->play_mode.store(mode); }

// Starts a new playback run. play_pos is not reset here, so the position left by a pause is kept;
// on_playback_ended rewinds it after a full run.
void WaveformComparisonWin::start_playback() {
    if (!_tracks || _tracks->video.empty()) return;
    std::uint64_t generation = 0;
    {
        // The number and the flag change under one lock, so code that holds control sees them
        // together and cannot take the new flag for the old run.
        const std::lock_guard lock(_state->control);
        generation = _state->generation.load() + 1;
        _state->generation.store(generation);
        _state->is_playing.store(true);
    }
    play_button_->setText(kPauseText);
    const QPointer<WaveformComparisonWin> self(this);
    PlaybackReports reports;
    // Reports are made off the UI thread, so they only queue a call. Each carries the generation
    // of its start: if run 3 is paused and run 4 begins at once, late reports of run 3 no longer
    // match and are dropped.
    reports.block_played = [self, generation](std::size_t position) {
        _safe_after(self, [generation, position](WaveformComparisonWin& w) {
            w.on_block_played(generation, position);
        });
    };
    reports.ended = [self, generation] {
        _safe_after(self,
                    [generation](WaveformComparisonWin& w) { w.on_playback_ended(generation); });
    };
    // The worker owns references to the state and the tracks, so both outlive a window that closes
    // during playback.
    launch_worker(
        [state = _state, tracks = _tracks, generation, reports = std::move(reports)]() mutable {
            run_playback(std::move(state), std::move(tracks), generation, std::move(reports));
        });
}

// Only asks for the stop and does not wait for the worker. The generation stays the same, so the
// end report of this run is still accepted unless a new start comes first.
void WaveformComparisonWin::stop_playback() {
    _state->is_playing.store(false);
    play_button_->setText(kPlayText);
}

void WaveformComparisonWin::on_block_played(std::uint64_t generation, std::size_t position) {
    // A block report may arrive after the end of its playback was handled: it is stale then.
    if (generation != _state->generation.load() || generation == _ended_generation) return;
    // A sample index becomes seconds; the cast keeps the fraction, so half of SAMPLE_RATE_PLAYBACK
    // gives 0.5.
    const double seconds = static_cast<double>(position) / SAMPLE_RATE_PLAYBACK;
    canvas_->set_playhead(seconds);
    time_label_->setText(seconds_text(seconds) + QStringLiteral(" / ") +
                         seconds_text(_preview_dur));
}

// An end from a replaced run is ignored; otherwise it would put the play text back on the button
// while the newer run is sounding.
void WaveformComparisonWin::on_playback_ended(std::uint64_t generation) {
    if (generation != _state->generation.load()) return;
    _ended_generation = generation;
    play_button_->setText(kPlayText);
    const std::size_t total = _tracks ? _tracks->video.size() : 0;
    // Rewinds only when the whole track was played, so that the next start begins at zero. After a
    // pause play_pos is below total and stays.
    if (_state->play_pos.load() >= total) {
        _state->play_pos.store(0);
        canvas_->set_playhead(0.0);
    }
}

// The flags are set before the base class accepts the close, after which Qt deletes the window.
void WaveformComparisonWin::closeEvent(QCloseEvent* event) {
    end_everything();
    QWidget::closeEvent(event);
}

// Runs twice for a closed window, from closeEvent and from the destructor; it only sets flags, so
// the second time changes nothing.
void WaveformComparisonWin::end_everything() {
    // The loader's FFmpeg is killed by the process runner once it sees the flag; the playback
    // worker leaves its wait within 50 ms and the device callback ends the stream at its next
    // block.
    _state->cancelled.store(true);
    _state->is_playing.store(false);
}

QString WaveformComparisonWin::status_text() const { return status_label_->text(); }
QString WaveformComparisonWin::time_text() const { return time_label_->text(); }
QString WaveformComparisonWin::play_button_text() const { return play_button_->text(); }
// True before loading too: the button is built enabled, and only on_loaded changes that.
bool WaveformComparisonWin::play_enabled() const { return play_button_->isEnabled(); }

}  // namespace corvalo
