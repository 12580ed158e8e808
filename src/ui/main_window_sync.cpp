// The main window's side of a sync run: start, cancel, progress, the end of the run, the
// notification sound, the zoom controls and the clicks that open the waveform comparison.
#include <QApplication>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QSlider>
#include <cmath>

#include "controllers/media_item.h"
#include "shared/log.h"
#include "shared/platform.h"
#include "ui/main_window.h"
#include "ui/style.h"
#include "ui/waveform.h"

namespace corvalo::ui {
namespace {

constexpr qint64 kProgressIntervalMs = 100;

}  // namespace

void CorvaloApp::_set_sync_running_look() {
    ButtonLook look = filled_look(QStringLiteral("#6366F1"), QStringLiteral("#4F46E5"), 25);
    look.disabled_fill = look.fill;
    look.disabled_text = look.text;
    apply_look(btn_export, look);
    btn_export->setEnabled(false);
}

void CorvaloApp::_start_sync() {
    if (_is_syncing) return;
    if (controller_->video_files().empty() || controller_->audio_files().empty()) {
        prompts_->show_warning(
            this, QStringLiteral("Внимание"),
            QStringLiteral("Загрузите хотя бы один видеофайл и один аудиофайл!"));
        return;
    }
    _is_syncing = true;
    btn_sync->setEnabled(false);
    btn_sync->setText(QStringLiteral("⏳ Синхронизация..."));
    btn_cancel_sync->setEnabled(true);
    btn_cancel_sync->setText(QStringLiteral("✕ Отмена"));
    _cancel_holder->show();
    _set_sync_running_look();
    btn_export->setText(QStringLiteral("⌛ 0% — Подготовка к синхронизации..."));
    _progress_bar->setValue(0);
    _progress_frame->show();

    const std::shared_ptr<UiTaskQueue> queue = _ui_queue;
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
    if (!_is_syncing) return;
    controller_->cancel_sync();
    btn_cancel_sync->setEnabled(false);
    btn_cancel_sync->setText(QStringLiteral("Отмена..."));
}

void CorvaloApp::_update_progress(double fraction, const QString& message,
                                  const std::optional<ProgressEvent>& event) {
    if (!_last_prog_ui_time || _last_prog_ui_time->elapsed() >= kProgressIntervalMs) {
        if (!_last_prog_ui_time) _last_prog_ui_time.emplace();
        _last_prog_ui_time->start();
        const int pct = static_cast<int>(std::floor(fraction * 100.0));
        _set_sync_running_look();
        btn_export->setText(QStringLiteral("⌛ %1% — %2").arg(pct).arg(message));
        _progress_bar->setValue(
            static_cast<int>(std::clamp(fraction, 0.0, 1.0) * _progress_bar->maximum()));
        // Paint the new text and bar now rather than at the next idle moment.
        btn_export->repaint();
        _progress_bar->repaint();
    }
    if (event && (event->type == "video_done" || event->type == "init")) {
        // A burst of events drained at once gets one refresh at the end of the drain.
        if (_draining) {
            _video_list_stale = true;
        } else {
            _update_video_list();
        }
    }
}

void CorvaloApp::_on_sync_finished(const std::vector<SyncResultEntry>& results) {
    _is_syncing = false;
    btn_sync->setEnabled(!_merge_running);  // a merged export started meanwhile keeps it disabled
    btn_sync->setText(QStringLiteral("Синхронизировать файлы"));
    _cancel_holder->hide();
    btn_cancel_sync->setEnabled(true);
    btn_cancel_sync->setText(QStringLiteral("✕ Отмена"));
    _progress_frame->hide();

    int synced_count = 0;
    for (const SyncResultEntry& entry : results) synced_count += entry.synced ? 1 : 0;
    const int total = static_cast<int>(results.size());

    controller_->apply_sync_outcome(results);
    _update_video_list();
    std::vector<MediaItem> decided;
    for (const MediaItem& item : controller_->video_files()) {
        if (item.status == QLatin1String("synced") || item.status == QLatin1String("failed"))
            decided.push_back(item);
    }
    const std::vector<MediaItem> audios = controller_->audio_files();
    _hand_lists_to_timeline(decided, audios);

    _play_notification_sound(synced_count > 0);
    // A merged export that is still running keeps its button and progress text.
    const auto set_looks = [this](bool ready) {
        if (_merge_running) {
            ready ? apply_ready_look(btn_export) : apply_grey_look(btn_export);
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

void CorvaloApp::_play_notification_sound(bool success) {
#ifdef _WIN32
    platform_message_beep(success);
#else
    (void)success;
    QApplication::beep();
#endif
}

void CorvaloApp::_on_scale_change(double value) {
    lbl_scale->setText(QString::asprintf("Масштаб: %.1fx", value));
    timeline->set_scale(value);
}

void CorvaloApp::_fit_timeline() {
    timeline->fit_all();
    const double scale = timeline->get_scale();
    const double step = (kScaleMax - kScaleMin) / kScaleSteps;
    const int knob =
        static_cast<int>(std::lround((std::clamp(scale, kScaleMin, kScaleMax) - kScaleMin) / step));
    {
        const QSignalBlocker block(scale_slider);
        scale_slider->setValue(knob);
    }
    lbl_scale->setText(QString::asprintf("Масштаб: %.1fx", scale));
}

void CorvaloApp::_on_timeline_clip_click(const MediaItem& item) { _on_synced_item_click(item); }

void CorvaloApp::_on_synced_item_click(const MediaItem& item) {
    if (!item.match_result) return;
    lbl_detail->setText(QStringLiteral("🎬 %1 — %2s")
                            .arg(item.name.isEmpty() ? QStringLiteral("?") : item.name)
                            .arg(QString::asprintf("%+.3f", item.offset.value_or(0.0))));
    if (options_.open_comparison) {
        options_.open_comparison(item);
        return;
    }
    QString ffmpeg;
    try {
        ffmpeg = controller_->engine().ffmpeg_path();
    } catch (const std::exception& failure) {
        // The window reports a missing FFmpeg itself when it tries to load.
        log::warning("FFmpeg для окна сравнения не найден: %s", failure.what());
    }
    auto* window = new WaveformComparisonWin(this, *item.match_result, ffmpeg);
    window->show();
    window->raise();
    window->activateWindow();
    window->setFocus();
}

}  // namespace corvalo::ui
