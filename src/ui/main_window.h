#pragma once
// CorvaloApp: the application's main window. It holds the one SyncController, shows the two media
// lists, the timeline and the commands, and is the only place where background work reaches the
// widgets: every callback of a worker thread only puts a task on the UI task queue
// (ui_thread_safe), which the UI thread drains every 30 ms.
//
// Threads: construct, destroy and call every operation on the UI thread, except ui_thread_safe,
// which any thread may call. No operation waits on a worker; long work runs in the controller.
#include <QElapsedTimer>
#include <QHash>
#include <QMainWindow>
#include <QPointer>
#include <QString>
#include <QStringList>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include "controllers/sync_controller.h"
#include "ui/prompts.h"
#include "ui/timeline.h"
#include "ui/ui_task_queue.h"
#include "ui/update_dialog.h"
#include "update/updater.h"

class QFrame;
class QLabel;
class QProgressBar;
class QPushButton;
class QScrollArea;
class QSlider;
class QTimer;
class QVBoxLayout;
class QShortcut;

namespace corvalo::ui {

class Tooltip;

class CorvaloApp : public QMainWindow {
    Q_OBJECT
  public:
    // What tests and tools may replace; the defaults are the real program's.
    struct Options {
        std::unique_ptr<UserPrompts> prompts;  // native dialogs when null
        std::shared_ptr<SyncEngine> engine;    // a new engine when null
        bool check_updates = true;             // start the background update check
        // Opens the waveform comparison of a matched clip; the real window when empty.
        std::function<void(const MediaItem& item)> open_comparison;
    };

    static constexpr int kQueueIntervalMs = 30;
    static constexpr int kScaleSteps = 20;
    static constexpr double kScaleMin = 0.05;
    static constexpr double kScaleMax = 10.0;

    CorvaloApp();
    explicit CorvaloApp(Options options);
    ~CorvaloApp() override;

    // ---- UI task queue ----
    // Any thread: puts the operation with its arguments on the queue and returns at once.
    template <class F, class... Args>
    void ui_thread_safe(F&& operation, Args&&... args) {
        ui_queue_->put(std::bind_front(std::forward<F>(operation), std::forward<Args>(args)...));
    }
    // UI thread: runs every queued task, then runs again 30 ms later.
    void _check_ui_queue();
    // The longest time one drain took so far (ms): the UI thread's share of background work.
    qint64 longest_drain_ms() const { return longest_drain_ms_; }
    // How many times the video list has been refreshed so far.
    int video_list_refreshes() const { return video_list_refreshes_; }

    // ---- media lists and intake ----
    void _update_video_list();
    void _update_audio_list();
    void _add_video_files() { _add_files(true); }
    void _add_video_folder() { _add_folder(true); }
    void _add_audio_files() { _add_files(false); }
    void _add_audio_folder() { _add_folder(false); }
    // Dropped (or command-line) paths: folders scanned into both lists, ".xml" files imported,
    // media files sorted by extension, everything else ignored.
    void _on_dnd_drop(const QStringList& pieces);
    void _remove_file(int index, bool is_video);
    void _remove_path(const QString& path, bool is_video);

    // ---- sync run ----
    void _start_sync();
    void _cancel_sync();
    void _update_progress(double fraction, const QString& message,
                          const std::optional<ProgressEvent>& event);
    void _on_sync_finished(const std::vector<SyncResultEntry>& results);
    void _play_notification_sound(bool success);
    void _on_scale_change(double value);
    void _fit_timeline();
    // The slider's knob and the scale label for a scale the timeline chose itself.
    void _show_scale(double scale);
    void _on_timeline_clip_click(const MediaItem& item);
    void _on_synced_item_click(const MediaItem& item);

    // ---- commands ----
    void _import_from_xml(const std::optional<QString>& path = std::nullopt);
    void _export_xml();
    void _export_merged();
    std::optional<QString> _ask_export_mode();
    void _update_merge_progress(double fraction, const QString& message);
    void _on_merge_finished(const QStringList& exported, const QStringList& errors);
    void _open_folder(const QString& folder);
    void _clear_all();
    void _save_project();
    void _load_project();
    // Loads a project file without asking for it (the command line, the open command).
    void _load_project_file(const QString& path);
    // The command line's paths: one project file is opened, anything else goes through the same
    // intake as a drop.
    void open_paths(const QStringList& arguments);
    void _check_updates();
    void _on_update_found(const std::optional<UpdateInfo>& info);
    void _show_update_dialog();

    // ---- state, for the commands and for tests ----
    SyncController& controller() { return *controller_; }
    bool is_syncing() const { return is_syncing_; }
    bool is_merging() const { return merge_running_; }

    // The window's controls. The window owns them (Qt parents); tests read and click them
    // through this, nothing else keeps a pointer.
    struct Widgets {
        TimelineWidget* timeline = nullptr;
        QPushButton* btn_sync = nullptr;
        QPushButton* btn_cancel_sync = nullptr;
        QPushButton* btn_update_notice = nullptr;
        QPushButton* btn_save = nullptr;
        QPushButton* btn_open = nullptr;
        QPushButton* btn_import = nullptr;
        QLabel* lbl_scale = nullptr;
        QSlider* scale_slider = nullptr;
        QPushButton* btn_fit = nullptr;
        QLabel* lbl_detail = nullptr;
        QFrame* progress_frame = nullptr;
        QProgressBar* progress_bar = nullptr;
        QPushButton* btn_export = nullptr;
        QPushButton* btn_export_merged = nullptr;
        QPushButton* btn_clear = nullptr;
        QScrollArea* video_scroll = nullptr;
        QScrollArea* audio_scroll = nullptr;
        QLabel* lbl_video_count = nullptr;
        QLabel* lbl_audio_count = nullptr;
    };
    const Widgets& widgets() const { return w_; }

    // One row of a file list.
    struct FileRow {
        QFrame* frame = nullptr;
        QLabel* lbl_name = nullptr;
        QLabel* lbl_st = nullptr;
        QPushButton* btn_remove = nullptr;
        Tooltip* tooltip = nullptr;
        QString badge;
    };
    const QHash<QString, FileRow>& video_rows() const { return video_row_map_; }
    const QHash<QString, FileRow>& audio_rows() const { return audio_row_map_; }
    // The rows of one list from top to bottom.
    std::vector<FileRow> rows_in_order(bool is_video) const;
    // The video items last handed to the timeline, in its order.
    const std::vector<MediaItem>& timeline_items() const { return timeline_items_; }
    const std::optional<UpdateInfo>& latest_update_info() const { return latest_update_info_; }

    // The badge of a row and its colour.
    static std::pair<QString, QString> badge_for(const MediaItem& item);
    // The pieces of a dropped text: blanks separate, braces group, a backslash escapes.
    static QStringList split_drop_text(const QString& text);

    // Gives one of the program's dialogs the window's hotkeys (modal dialogs block the
    // application-wide ones).
    void bind_hotkeys_on(QWidget* dialog);

    // The export buttons' three looks.
    void apply_grey_look(QPushButton* button);
    void apply_ready_look(QPushButton* button);

  protected:
    void dragEnterEvent(QDragEnterEvent* event) override;
    void dragMoveEvent(QDragMoveEvent* event) override;
    void dropEvent(QDropEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

  private:
    struct Hotkey {
        const char* keys;
        std::function<void()> action;
    };
    std::vector<Hotkey> _hotkeys();
    void _build_ui();
    void _bind_hotkeys();
    QWidget* _build_header();
    QWidget* _build_content();
    QWidget* _build_controls_bar();
    QWidget* _build_progress_strip();
    QWidget* _build_bottom_bar();
    QWidget* _build_file_section(QWidget* parent, const QString& icon, const QString& title,
                                 bool is_video);
    void _render_file_list(bool is_video, const std::vector<MediaItem>& items);
    void _drop_all_rows(bool is_video);
    void _share_sidebar();
    void _hand_lists_to_timeline(const std::vector<MediaItem>& videos,
                                 const std::vector<MediaItem>& audios);
    void _add_paths(bool is_video, const QStringList& paths);
    void _add_files(bool is_video);
    void _probe_finished();
    void _add_folder(bool is_video);
    // A folder's media files of those extensions, its subfolders included, in natural name order.
    static QStringList _scan_folder(const QString& folder, const QStringList& extensions);
    void _set_export_buttons_ready(bool ready);
    void _set_sync_running_look();
    // After a run that stored nothing: lists and export buttons as the kept results say.
    void _show_previous_results();
    // The run's share, step and elapsed seconds on the export button and the strip.
    void _show_run_progress();
    QString _text_of(const QPushButton* button) const;

    Options options_;
    std::unique_ptr<UserPrompts> prompts_;
    std::unique_ptr<SyncController> controller_;
    Widgets w_;
    bool is_syncing_ = false;
    bool merge_running_ = false;
    bool asking_export_mode_ = false;
    int probes_running_ = 0;         // add calls whose probes have not yet ended
    bool cancel_requested_ = false;  // Esc during the current run
    bool cleared_during_run_ = false;  // "Очистить всё" during the current run  // the mode dialog
                                       // is open (its hotkeys must not reopen it)
    qint64 longest_drain_ms_ = 0;
    // While the queue drains, a progress event only marks the video list stale; the drain ends
    // with one refresh for all of them (a refresh costs time in the number of clips).
    bool draining_ = false;
    bool video_list_stale_ = false;
    // Recordings the current or last run could not use, by path: the run's line saying why.
    QHash<QString, QString> recording_errors_;
    int video_list_refreshes_ = 0;
    std::shared_ptr<UiTaskQueue> ui_queue_;
    QHash<QString, FileRow> video_row_map_;
    QHash<QString, FileRow> audio_row_map_;
    QVBoxLayout* sidebar_column_ = nullptr;
    QVBoxLayout* video_rows_layout_ = nullptr;
    QVBoxLayout* audio_rows_layout_ = nullptr;
    QWidget* cancel_holder_ = nullptr;
    std::optional<QElapsedTimer> last_prog_ui_time_;
    double run_fraction_ = 0.0;
    QString run_message_;
    QElapsedTimer run_clock_;
    QTimer* run_ticker_ = nullptr;  // once a second during a run: the elapsed time moves on
    std::optional<QString> export_merged_dir_;
    std::optional<UpdateInfo> latest_update_info_;
    std::vector<MediaItem> timeline_items_;
    std::vector<QShortcut*> shortcuts_;
    std::unique_ptr<UpdateChecker> update_checker_;
};

}  // namespace corvalo::ui
