#pragma once
// SyncController: the main window's one door to the engine and the outputs. It holds the video
// list, the audio list (media items) and the results of the last sync run or loaded project, and
// runs the long operations on background threads: probing of added files (one thread per add call
// with a pool of 4), the batch sync (one worker per run) and the merged export (one worker per
// export). It owns no widget.
//
// Threads:
// - Every operation may be called from the UI thread; cancel_sync and the readers (video_files,
//   audio_files, results, is_syncing) from any thread.
// - Callbacks (on_update, progress_cb, finished_cb) run on the controller's worker threads, never
//   on the caller's, except the immediate finished_cb of export_merged without results. They must
//   not touch widgets: the window queues them onto its UI thread. An exception thrown by a
//   callback is caught and logged at the thread's edge.
// - Readers hand out copies: values cross threads, never pointers into live state. A probe
//   replaces an item's info in one step under the lists' lock, so a reader sees either the
//   placeholder or the complete record.
// - Workers keep the engine and the controller's shared state alive by reference counting, so the
//   controller may be destroyed while they run (its destructor asks a running sync to cancel and
//   waits for nothing). Workers that are still running when the process ends are abandoned with
//   it.
#include <QString>
#include <QStringList>
#include <functional>
#include <memory>
#include <vector>

#include "controllers/media_item.h"
#include "engine/records.h"
#include "engine/sync_engine.h"
#include "interchange/project_manager.h"
#include "interchange/xml_exporter.h"
#include "interchange/xml_importer.h"

namespace corvalo {

namespace detail {
struct ControllerState;  // the lists, results and flag that the workers share (sync_controller.cpp)
}

// Called once, on the probe thread, when every probe of one add call has ended.
using ProbeFinished = std::function<void()>;
// Progress of a sync run: the engine's (fraction 0..1, message, event), passed on unchanged from
// the engine's threads (several at once).
using SyncProgress = BatchProgress;
// End of an accepted sync run, on its worker: the entries of the run (one per clip, in the order
// of the video list), or an empty list when it was cancelled or failed.
using SyncFinished = std::function<void(const std::vector<SyncResultEntry>& results)>;
// Progress of a merged export, on its worker: (fraction 0..1, message).
using MergeProgress = std::function<void(double fraction, const QString& message)>;
// End of a merged export: the output files written and the error texts.
using MergeFinished = std::function<void(const QStringList& exported, const QStringList& errors)>;

class SyncController {
  public:
    // Creates its engine, which loads the calibration profile.
    SyncController();
    // Uses the given engine (tests and tools choose its profile or FFmpeg).
    explicit SyncController(std::shared_ptr<SyncEngine> engine);
    ~SyncController();
    SyncController(const SyncController&) = delete;
    SyncController& operator=(const SyncController&) = delete;

    // The engine. Safe from any thread (see sync_engine.h).
    SyncEngine& engine() const { return *engine_; }
    // The FFmpeg program the engine uses, or empty when none is found (the caller then reports
    // it when it needs the program). Any thread.
    QString known_ffmpeg_path() const;

    // ---- lists (copies) ----
    std::vector<MediaItem> video_files() const;
    std::vector<MediaItem> audio_files() const;
    std::vector<SyncResultEntry> results() const;
    // True from an accepted start_sync until its worker has stored the results.
    bool is_syncing() const;

    // ---- adding, removing, clearing (UI thread) ----
    // Appends a "pending" item with the placeholder info for every path that exists on disk and
    // is neither listed nor given earlier in the same call (exact text); others are skipped
    // silently. When anything was added, starts one probe thread that fills the new items' info
    // with get_media_info (4 at a time) and then calls on_update once. Returns at once with the
    // number of items added.
    int add_video_files(const QStringList& paths, ProbeFinished on_update = {});
    int add_audio_files(const QStringList& paths, ProbeFinished on_update = {});
    // Deletes the item at index when 0 <= index < size; otherwise nothing. results are kept.
    void remove_video_file(int index);
    void remove_audio_file(int index);
    // Empties both lists and results. A running sync goes on with the paths it took, and its
    // results are then not stored.
    void clear_all();

    // Writes the outcome of a finished run into the video items (the window does this when the
    // run has ended): see apply_sync_outcome in media_item.h.
    void apply_sync_outcome(const std::vector<SyncResultEntry>& results);

    // ---- sync run ----
    // Refused (returns at once, no callback ever) during a run or when either list is empty.
    // Otherwise sets is_syncing, clears the engine's cancel request, copies both path lists and
    // runs sync_batch on a new worker. At its end the worker replaces results by the run's list
    // (empty after a failure; a cancelled run keeps the previous results), clears is_syncing,
    // then calls finished_cb exactly once with the run's list (empty when cancelled or failed).
    void start_sync(SyncProgress progress_cb, SyncFinished finished_cb);
    // Asks a running sync to stop at the engine's next cancellation check. Any thread.
    void cancel_sync();

    // ---- outputs ----
    // Writes the results as FCP7 XML and returns the document text. Throws std::runtime_error
    // "Нет данных синхронизации для экспорта!" when there are no results; errors of the writer
    // reach the caller. Blocks on the file write.
    QString export_xml(const QString& output_path,
                       const QString& sequence_name = DEFAULT_SEQUENCE_NAME, bool auto_mute = true,
                       bool multicam = true);
    // Writes the results as the timeline format the path's extension names (".fcpxml" FCPXML,
    // ".mlt" MLT XML, else FCP7 XML as export_xml with auto_mute and multicam) and returns the
    // text. The same errors as export_xml. Blocks on the file write.
    QString export_timeline(const QString& output_path,
                            const QString& sequence_name = DEFAULT_SEQUENCE_NAME);
    // Merges recorder sound into copies of the synced clips on a new worker, working on a copy of
    // results taken now; mode "replace" or "add". Without results finished_cb is called at once
    // on the caller's thread with no files and the error "Нет данных синхронизации". A failure of
    // the worker gives no files and "Критическая ошибка: <text>". Callbacks are optional. A
    // second export is not refused.
    void export_merged(const QString& output_dir, MergeProgress progress_cb = {},
                       MergeFinished finished_cb = {},
                       const QString& mode = QStringLiteral("replace"));
    // Asks every running merged export to stop: its FFmpeg run is killed, its partial file
    // removed, and it ends with the files written so far. Any thread; nothing when none runs.
    void cancel_export();
    // Saves both lists and results as a project file; returns the absolute path written (the
    // ".corvalo" extension added when missing). Throws ProjectError. Blocks on the file write.
    QString save_project_to(const QString& file_path);
    // Loads a project file and installs its three lists, which it also returns. On failure
    // (ProjectError) the lists stay as they were. Blocks on the file read.
    Project load_project_from(const QString& file_path);

    // ---- inputs ----
    // The media named by an editor's FCP7 XML (parse_fcp7_xml); its XmlImportError and other
    // errors reach the caller. Blocks on the file read.
    Fcp7Media import_xml(const QString& xml_path) const;
    // Whether a path names a project file (by its extension, any case).
    static bool is_project_file(const QString& path);

  private:
    using ItemList = std::vector<std::shared_ptr<MediaItem>>;
    int add_files(ItemList& list, MediaItem (*make)(const QString&), const QStringList& paths,
                  ProbeFinished on_update);
    void remove_at(ItemList& list, int index);

    std::shared_ptr<SyncEngine> engine_;
    std::shared_ptr<detail::ControllerState> state_;
};

}  // namespace corvalo
