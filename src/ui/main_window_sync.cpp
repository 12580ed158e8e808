// The main window's side of a sync run: start, cancel, progress, the end of the run, the
// notification sound, the zoom controls and the clicks that open the waveform comparison.
#include <QApplication>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QSlider>
#include <QTimer>
#include <cmath>

#include "controllers/media_item.h"
#include "engine/timecode/timecode_sync.h"
#include "shared/log.h"
#include "shared/platform.h"
#include "ui/main_window.h"
#include "ui/style.h"
#include "ui/waveform.h"

namespace corvalo::ui {
namespace {

// Takes the window through one sync run at a time. _start_sync raises is_syncing_, sets the
// running look and starts the controller; the worker callbacks come back through the UI queue as
// _update_progress and finally _on_sync_finished, which lowers the flag and restores the controls.
// Cancelling only asks: the run counts as active until that last call. Meanwhile the export button
// doubles as the progress text. The remaining methods show a clip's match and keep the scale
// slider, its label and the timeline in agreement.
constexpr qint64 kProgressIntervalMs = 100;
constexpr int kProgressSteps = 1000;

}  // namespace

// The button is disabled during a run but carries the progress text, so its disabled colours are
// set to the normal ones to keep it from fading.
void CorvaloApp::_set_sync_running_look() {
    ButtonLook look = filled_look(brand::fill, brand::hover, 25);
    look.disabled_fill = look.fill;
    look.disabled_text = look.text;
    apply_look(w_.btn_export, look);
    w_.btn_export->setEnabled(false);
}

void CorvaloApp::_start_sync() {
    if (is_syncing_) return;
    if (controller_->video_files().empty() || controller_->audio_files().empty()) {
        prompts_->show_warning(
            this, QStringLiteral("Внимание"),
            QStringLiteral("Загрузите хотя бы один видеофайл и один аудиофайл!"));
        return;
    }
    is_syncing_ = true;
    cancel_requested_ = false;
    cleared_during_run_ = false;
    // These errors belong to the run before. The map is emptied first, so that the refresh draws
    // the rows with their ordinary badges.
    if (!recording_errors_.isEmpty()) {
        recording_errors_.clear();
        _update_audio_list();
    }
    w_.btn_sync->setEnabled(false);
    w_.btn_sync->setText(QStringLiteral("⏳ Синхронизация..."));
    w_.btn_cancel_sync->setEnabled(true);
    w_.btn_cancel_sync->setText(QStringLiteral("✕ Отмена"));
    cancel_holder_->show();
    _set_sync_running_look();
    run_fraction_ = 0.0;
    run_message_ = QStringLiteral("Подготовка к синхронизации...");
    // Started before the first _show_run_progress, which reads the elapsed time. The fraction of 0
    // set above makes the bar begin in its moving form.
    run_clock_.start();
    _show_run_progress();
    w_.progress_frame->show();
    run_ticker_->start();

    const std::shared_ptr<UiTaskQueue> queue = ui_queue_;
    // Both callbacks run on worker threads and only queue a task with copies of their values.
    controller_->start_sync(
        [queue, this](double fraction, const QString& message, const ProgressEvent& event) {
            queue->put(
                [this, fraction, message, event] { _update_progress(fraction, message, event); });
        },
        [queue, this](const std::vector<SyncResultEntry>& results) {
            queue->put([this, results] { _on_sync_finished(results); });
        });
}

void CorvaloApp::_cancel_sync() {
    if (!is_syncing_) return;
    controller_->cancel_sync();
    // Read in two places: _update_progress then leaves the cancelling text alone, and
    // _on_sync_finished can tell a cancelled run from one that found nothing.
    cancel_requested_ = true;
    w_.btn_cancel_sync->setEnabled(false);
    w_.btn_cancel_sync->setText(QStringLiteral("Отмена..."));
    w_.btn_export->setText(QStringLiteral("⌛ Отмена синхронизации..."));
    w_.lbl_detail->setText(QStringLiteral("⏳ Отмена: ждём завершения текущего шага..."));
}

void CorvaloApp::_show_run_progress() {
    // Rounded down: a fraction of 0.375 reads 37%, while the bar stands at 375 of its 1000 steps.
    const int pct = static_cast<int>(std::floor(run_fraction_ * 100.0));
    _set_sync_running_look();
    // The seconds go on while one long step (the analysis of a long recording) reports nothing.
    w_.btn_export->setText(QStringLiteral("⌛ %1% — %2 · %3 с")
                               .arg(pct)
                               .arg(run_message_)
                               .arg(run_clock_.elapsed() / 1000));
    if (run_fraction_ <= 0.0) {
        w_.progress_bar->setRange(0, 0);  // moving, until there is a share to show
    } else {
        w_.progress_bar->setRange(0, kProgressSteps);
        w_.progress_bar->setValue(
            static_cast<int>(std::clamp(run_fraction_, 0.0, 1.0) * kProgressSteps));
    }
}

void CorvaloApp::_update_progress(double fraction, const QString& message,
                                  const std::optional<ProgressEvent>& event) {
    // The first call passes because no timer exists yet; after that, text and bar change at most
    // once per interval. Reports in between are dropped from the display only: the event checks
    // below run on each call, so a file error or a finished clip still gets through.
    if (!last_prog_ui_time_ || last_prog_ui_time_->elapsed() >= kProgressIntervalMs) {
        if (!last_prog_ui_time_) last_prog_ui_time_.emplace();
        last_prog_ui_time_->start();
        run_fraction_ = fraction;
        run_message_ = message;
        if (!cancel_requested_) _show_run_progress();
        // Paint the new text and bar now rather than at the next idle moment.
        w_.btn_export->repaint();
        w_.progress_bar->repaint();
    }
    if (event && event->type == "file_error") {
        // _render_file_list looks reasons up in this map by path, so the entry has to be in place
        // before the refresh.
        recording_errors_.insert(event->path, message);
        _update_audio_list();
    }
    if (event && (event->type == "video_done" || event->type == "init")) {
        // A burst of events drained at once gets one refresh at the end of the drain.
        if (draining_) {
            video_list_stale_ = true;
        } else {
            _update_video_list();
        }
    }
}

void CorvaloApp::_on_sync_finished(const std::vector<SyncResultEntry>& results) {
    is_syncing_ = false;
    run_ticker_->stop();
    w_.btn_sync->setEnabled(
        !merge_running_);  // a merged export started meanwhile keeps it disabled
    w_.btn_sync->setText(QStringLiteral("Синхронизировать файлы"));
    cancel_holder_->hide();
    w_.btn_cancel_sync->setEnabled(true);
    w_.btn_cancel_sync->setText(QStringLiteral("✕ Отмена"));
    w_.progress_frame->hide();

    // A run that ended without entries after Esc was cancelled; one whose lists were cleared
    // meanwhile has nothing left to mark. Neither is a failure, and the results of the run
    // before stay what they were.
    if (cleared_during_run_ || (results.empty() && cancel_requested_)) {
        _show_previous_results();
        w_.lbl_detail->setText(cleared_during_run_
                                   ? QStringLiteral("⛔ Синхронизация прервана: списки очищены")
                                   : QStringLiteral("⛔ Синхронизация отменена"));
        return;
    }

    int synced_count = 0;
    for (const SyncResultEntry& entry : results) synced_count += entry.synced ? 1 : 0;
    const int total = static_cast<int>(results.size());

    // Has to come before the refresh, which reads the items and results back from the controller.
    controller_->apply_sync_outcome(results);
    _update_video_list();
    std::vector<MediaItem> decided;
    for (const MediaItem& item : controller_->video_files()) {
        if (item.status == QLatin1String("synced") || item.status == QLatin1String("failed"))
            decided.push_back(item);
    }
    const std::vector<MediaItem> audios = controller_->audio_files();
    // _update_video_list has just given the timeline all videos; this second call narrows it, and
    // timeline_items_ with it, to the synced and failed ones. In the other order the full list
    // would win.
    _hand_lists_to_timeline(decided, audios);

    _play_notification_sound(synced_count > 0);
    // A merged export that is still running keeps its button and progress text.
    const auto set_looks = [this](bool ready) {
        if (merge_running_) {
            ready ? apply_ready_look(w_.btn_export) : apply_grey_look(w_.btn_export);
        } else {
            _set_export_buttons_ready(ready);
        }
    };
    if (synced_count > 0) {
        set_looks(true);
        prompts_->show_info(this, QStringLiteral("Готово"),
                            QStringLiteral("Успешно синхронизировано %1 из %2 клипов!")
                                .arg(synced_count)
                                .arg(total));
    } else {
        set_looks(false);
        prompts_->show_warning(
            this, QStringLiteral("Внимание"),
            QStringLiteral("Не удалось найти совпадения формы волны для добавленных файлов."));
    }
}

// Redraws from what the controller still holds. The ended run's entries are not applied on this
// path, and export is offered if at least one kept entry is synced.
void CorvaloApp::_show_previous_results() {
    const std::vector<SyncResultEntry> kept = controller_->results();
    const bool any_synced =
        std::any_of(kept.begin(), kept.end(), [](const SyncResultEntry& e) { return e.synced; });
    _update_video_list();
    if (merge_running_) {
        any_synced ? apply_ready_look(w_.btn_export) : apply_grey_look(w_.btn_export);
    } else {
        _set_export_buttons_ready(any_synced);
    }
}

void CorvaloApp::_play_notification_sound(bool success) {
#ifdef _WIN32
    platform_message_beep(success);
#else
    (void)success;
    QApplication::beep();
#endif
}

void CorvaloApp::_on_scale_change(double value) {
    w_.lbl_scale->setText(QString::asprintf("Масштаб: %.1fx", value));
    w_.timeline->set_scale(value);
}

void CorvaloApp::_show_scale(double scale) {
    // Turns a scale into a slider position: kScaleMin lands on 0 and kScaleMax on kScaleSteps. A
    // scale outside that range is clamped for the knob only; the label shows the real value.
    const double step = (kScaleMax - kScaleMin) / kScaleSteps;
    const int knob =
        static_cast<int>(std::lround((std::clamp(scale, kScaleMin, kScaleMax) - kScaleMin) / step));
    {
        // Without the blocker, setValue would announce the rounded knob position as if the user
        // had moved the slider.
        const QSignalBlocker block(w_.scale_slider);
        w_.scale_slider->setValue(knob);
    }
    // With one decimal 0.04 would read as 0.0, so scales below 0.1 get two.
    w_.lbl_scale->setText(
        QString::asprintf(scale < 0.1 ? "Масштаб: %.2fx" : "Масштаб: %.1fx", scale));
}

// The fitted scale is known only after fit_all, so it is read back for the slider and label.
void CorvaloApp::_fit_timeline() {
    w_.timeline->fit_all();
    _show_scale(w_.timeline->get_scale());
}

void CorvaloApp::_on_timeline_clip_click(const MediaItem& item) { _on_synced_item_click(item); }

void CorvaloApp::_on_synced_item_click(const MediaItem& item) {
    // A clip without a match has nothing to compare; the click leaves even the detail line as it
    // was.
    if (!item.match_result) return;
    QString detail = QStringLiteral("🎬 %1 — %2s")
                         .arg(item.name.isEmpty() ? QStringLiteral("?") : item.name)
                         .arg(QString::asprintf("%+.3f", item.offset.value_or(0.0)));
    const SyncResultEntry& match = *item.match_result;
    if (!sync_method_text(match.sync_method).isEmpty())
        detail += QStringLiteral(" · ") + sync_method_text(match.sync_method);
    // The timecode stored with the match comes first; the item's own stands in when there is none.
    const std::optional<SourceTimecode> timecode =
        match.video_timecode ? match.video_timecode : item.info.timecode();
    if (timecode)
        detail += QStringLiteral(" · ⏱ ") + QString::fromStdString(describe_timecode(*timecode));
    w_.lbl_detail->setText(detail);
    // A handler set in the options takes the place of the comparison window.
    if (options_.open_comparison) {
        options_.open_comparison(item);
        return;
    }
    // An empty path: the window reports a missing FFmpeg itself when it tries to load.
    auto* window =
        new WaveformComparisonWin(this, *item.match_result, controller_->known_ffmpeg_path());
    // Shown before it is moved, because the frame's size with its borders is settled only once the
    // window is shown.
    window->show();
    window->move(on_screen(window->frameGeometry(), window->frameGeometry().center()));
    window->raise();
    window->activateWindow();
    window->setFocus();
}

}  // namespace corvalo::ui
