/*
 * Keeps the media lists, the sync results and the loaded project document, and does probing,
 * syncing and merging on detached threads. Added files are listed at once and probed in the
 * background; start_sync turns the listed paths into results, and the exports and the project save
 * work on copies of them. Each thread owns what it uses through shared_ptr and copied values, so
 * it does not depend on the controller's lifetime. The three mutexes of the shared state are never
 * held together. Callbacks made by a worker run on that worker's thread, not on the caller's.
 */
#include "controllers/sync_controller.h"

#include <QFileInfo>
#include <algorithm>
#include <atomic>
#include <cstdint>
#include <exception>
#include <mutex>
#include <set>
#include <thread>
#include <tuple>
#include <utility>

#include "engine/media_probe.h"
#include "interchange/media_merger.h"
#include "interchange/timeline_export.h"
#include "interchange/xml_exporter.h"
#include "shared/file_names.h"
#include "shared/log.h"
#include "shared/thread_pool.h"

namespace corvalo {

namespace {

constexpr int kProbeWorkers = 4;

using ItemPtr = std::shared_ptr<MediaItem>;

// Runs work and keeps every exception inside: what a worker thread does at its edge.
template <class Work>
void guarded(const char* what, Work&& work) noexcept {
    // An exception that leaves a thread's function ends the whole process, so thread bodies and
    // user callbacks on workers go through here.
    try {
        work();
    } catch (const std::exception& e) {
        log::exception(log::format("Unexpected failure (%s): %s", what, e.what()), e);
    } catch (...) {
        log::error("Unexpected failure (%s)", what);
    }
}

}  // namespace

// Everything the workers share with the controller. Workers hold it by shared_ptr, so it outlives
// the controller when they do.
struct detail::ControllerState {
    // Guards both lists and every field of every item created here, listed or already removed
    // (a probe may still write into a removed item).
    mutable std::mutex lists_mutex;
    // The project document the lists came from (guarded by lists_mutex): a save keeps what this
    // version does not know of it. Null when the lists were not loaded from a project.
    nlohmann::ordered_json loaded_project;
    std::vector<ItemPtr> video;
    std::vector<ItemPtr> audio;

    // Guards results and clears (how many times clear_all has run).
    mutable std::mutex results_mutex;
    std::vector<SyncResultEntry> results;
    std::uint64_t clears = 0;

    // Set by start_sync when it accepts a run, and cleared by the run's thread, or by start_sync
    // itself when that thread cannot be started.
    std::atomic<bool> is_syncing{false};

    // Guards merge_cancels: the cancel flags of the merged exports that may still run.
    std::mutex merges_mutex;
    // The export's closure owns its flag; the list only watches it, so an export need not sign off
    // when it ends.
    std::vector<std::weak_ptr<std::atomic<bool>>> merge_cancels;

    std::shared_ptr<std::atomic<bool>> new_merge_cancel() {
        auto flag = std::make_shared<std::atomic<bool>>(false);
        std::lock_guard lock(merges_mutex);
        // Flags of ended exports are dropped here, which keeps the list from growing with every
        // export.
        std::erase_if(merge_cancels, [](const auto& weak) { return weak.expired(); });
        merge_cancels.push_back(flag);
        return flag;
    }
    void cancel_merges() {
        std::lock_guard lock(merges_mutex);
        for (const auto& weak : merge_cancels) {
            // lock() holds the flag alive while it is set, even if its export ends at this moment.
            if (auto flag = weak.lock()) flag->store(true);
        }
    }

    // list must be one of this object's own vectors: the reference is formed without the lock, and
    // the contents are read only under it. The items are copied by value, so a caller never shares
    // one with a probe.
    std::vector<MediaItem> copy(const std::vector<ItemPtr>& list) const {
        std::lock_guard lock(lists_mutex);
        std::vector<MediaItem> items;
        items.reserve(list.size());
        for (const ItemPtr& item : list) items.push_back(*item);
        return items;
    }

    void set_results(std::vector<SyncResultEntry> entries) {
        std::lock_guard lock(results_mutex);
        results = std::move(entries);
    }
    void clear_results() {
        std::lock_guard lock(results_mutex);
        results.clear();
        ++clears;
    }
    std::uint64_t clear_count() const {
        std::lock_guard lock(results_mutex);
        return clears;
    }
    // A run's results, unless the lists were cleared after it started (at clear count started):
    // they would name files no longer listed.
    void set_run_results(std::vector<SyncResultEntry> entries, std::uint64_t started) {
        // The comparison and the replacement share one lock, so a clear cannot slip in between. A
        // run that started at count 2 and ends at count 3 loses its entries.
        std::lock_guard lock(results_mutex);
        if (clears == started) results = std::move(entries);
    }
};

namespace {

struct ProbeJob {
    ItemPtr item;
    QString path;  // copied on the caller's thread: the probe reads no item field
};

// The probe thread of one add call: get_media_info for every job, kProbeWorkers at a time, each
// result stored in one step; then on_update once.
void run_probes(const std::shared_ptr<detail::ControllerState>& state,
                const std::shared_ptr<SyncEngine>& engine, const std::vector<ProbeJob>& jobs,
                const ProbeFinished& on_update);

}  // namespace

SyncController::SyncController() : SyncController(std::make_shared<SyncEngine>()) {}

SyncController::SyncController(std::shared_ptr<SyncEngine> engine)
    : engine_(std::move(engine)), state_(std::make_shared<detail::ControllerState>()) {}

// Only asks the sync and the merges to stop and does not wait for them. Their threads keep the
// engine and the state they use alive, and callbacks may still arrive after this returns.
SyncController::~SyncController() {
    cancel_sync();
    cancel_export();
}

std::vector<MediaItem> SyncController::video_files() const { return state_->copy(state_->video); }

std::vector<MediaItem> SyncController::audio_files() const { return state_->copy(state_->audio); }

std::vector<SyncResultEntry> SyncController::results() const {
    std::lock_guard lock(state_->results_mutex);
    return state_->results;
}

bool SyncController::is_syncing() const { return state_->is_syncing.load(); }

namespace {

// The new items of one add call, appended to list under the lists' lock.
std::vector<ProbeJob> append_new(detail::ControllerState& state, std::vector<ItemPtr>& list,
                                 const QStringList& paths, MediaItem (*make)(const QString&)) {
    // Held from the duplicate check to the append, so two add calls at the same time cannot both
    // list one path.
    std::lock_guard lock(state.lists_mutex);
    std::set<QString> taken;
    for (const ItemPtr& item : list) taken.insert(item->path);
    std::vector<ProbeJob> jobs;
    for (const QString& path : paths) {
        // Paths are compared as exact strings, against the list and against earlier ones in the
        // same call. Given a, a and a path that does not exist, an empty list gains one item.
        if (taken.count(path) || !path_exists(path)) continue;
        taken.insert(path);
        jobs.push_back({std::make_shared<MediaItem>(make(path)), path});
        // The list and the job share one item, which is how the probe's result shows up in the
        // list.
        list.push_back(jobs.back().item);
    }
    return jobs;
}

void run_probes(const std::shared_ptr<detail::ControllerState>& state,
                const std::shared_ptr<SyncEngine>& engine, const std::vector<ProbeJob>& jobs,
                const ProbeFinished& on_update) {
    // No more threads than jobs: two files get two, ten files get four. jobs is not empty here,
    // because add_files returns early otherwise.
    ThreadPool pool(static_cast<int>(std::min<std::size_t>(kProbeWorkers, jobs.size())));
    for_each_index(pool, jobs.size(), pool.thread_count(), [&](std::size_t i) {
        const ProbeJob& job = jobs[i];
        try {
            // The slow probe runs without the lock, and only the move into the item is made under
            // it, so readers are not held up and see either the old info or the complete new one.
            MediaInfo info = get_media_info(job.path, engine->ffmpeg_path());
            std::lock_guard lock(state->lists_mutex);
            job.item->info = std::move(info);
        } catch (const std::exception& e) {
            // A failed probe leaves the item's info as it was and does not stop the other jobs.
            log::error("Error get_media_info %s: %s", job.path, e.what());
        } catch (...) {
            log::error("Error get_media_info %s: %s", job.path, "unknown error");
        }
    });
    if (on_update) on_update();
}

}  // namespace

int SyncController::add_video_files(const QStringList& paths, ProbeFinished on_update) {
    return add_files(state_->video, &MediaItem::video, paths, std::move(on_update));
}

int SyncController::add_audio_files(const QStringList& paths, ProbeFinished on_update) {
    return add_files(state_->audio, &MediaItem::audio, paths, std::move(on_update));
}

// Returns how many items were listed, without waiting for their probes.
int SyncController::add_files(ItemList& list, MediaItem (*make)(const QString&),
                              const QStringList& paths, ProbeFinished on_update) {
    std::vector<ProbeJob> jobs = append_new(*state_, list, paths, make);
    // With nothing new no thread starts and on_update is not called, so a caller must not wait for
    // it after a return of 0.
    if (jobs.empty()) return 0;
    // Counted before jobs is moved into the thread's closure.
    const int added = static_cast<int>(jobs.size());
    try {
        std::thread([state = state_, engine = engine_, jobs = std::move(jobs),
                     on_update = std::move(on_update)] {
            guarded("probe thread", [&] { run_probes(state, engine, jobs, on_update); });
        }).detach();
    } catch (const std::system_error& e) {
        // Without a probe thread the items keep their placeholders.
        log::error("Probe thread not started: %s", e.what());
    }
    return added;
}

void SyncController::remove_video_file(int index) { remove_at(state_->video, index); }

void SyncController::remove_audio_file(int index) { remove_at(state_->audio, index); }

void SyncController::remove_at(ItemList& list, int index) {
    std::lock_guard lock(state_->lists_mutex);
    // An index outside the list is ignored. The check shares the lock with the erase, so the list
    // cannot shrink in between.
    if (index < 0 || index >= static_cast<int>(list.size())) return;
    list.erase(list.begin() + index);
}

void SyncController::clear_all() {
    {
        std::lock_guard lock(state_->lists_mutex);
        state_->video.clear();
        state_->audio.clear();
        // Goes together with the lists; otherwise the next save would carry over content of a
        // project that is no longer open.
        state_->loaded_project = nullptr;
    }
    // Also raises the clear count, which makes a sync run still in progress drop its results.
    state_->clear_results();
}

void SyncController::apply_sync_outcome(const std::vector<SyncResultEntry>& results) {
    std::lock_guard lock(state_->lists_mutex);
    // The qualification is needed: inside the class the member of the same name hides the free
    // functions.
    for (const ItemPtr& item : state_->video) corvalo::apply_sync_outcome(*item, results);
}

// Starts at most one run at a time and returns at once. A call with an empty list, or during a
// run, does nothing and makes no callback. An accepted run ends with one call of finished_cb,
// whether it succeeds, fails, is cancelled or gets no thread.
void SyncController::start_sync(SyncProgress progress_cb, SyncFinished finished_cb) {
    QStringList video_paths, audio_paths;
    {
        std::lock_guard lock(state_->lists_mutex);
        if (state_->video.empty() || state_->audio.empty()) return;
        for (const ItemPtr& item : state_->video) video_paths << item->path;
        for (const ItemPtr& item : state_->audio) audio_paths << item->path;
    }
    bool idle = false;
    // Test and set are one step, so of two simultaneous calls only one goes on.
    if (!state_->is_syncing.compare_exchange_strong(idle, true)) return;
    // Must follow the acceptance: earlier, a refused call could wipe out the cancel request of the
    // run in progress. Left out, an old request could stop the new run.
    engine_->reset_cancel();

    // The closure takes the paths by value, so the lists may change during the run, and notes the
    // clear count on the caller's thread before the run begins.
    auto run = [state = state_, engine = engine_, video_paths, audio_paths,
                started = state_->clear_count(), progress_cb = std::move(progress_cb),
                finished_cb] {
        std::vector<SyncResultEntry> entries;
        bool cancelled = false;
        // Guarded so that an exception from progress_cb is logged and does not pass through
        // sync_batch as if the sync had failed.
        const BatchProgress forward = [&progress_cb](double fraction, const QString& message,
                                                     const ProgressEvent& event) {
            if (progress_cb)
                guarded("sync progress callback", [&] { progress_cb(fraction, message, event); });
        };
        try {
            entries = engine->sync_batch(video_paths, audio_paths, forward);
        } catch (const CancelledError&) {
            cancelled = true;
            log::info("Синхронизация отменена пользователем.");
        } catch (const std::exception& e) {
            // entries is still empty here and, unlike after a cancel, it is stored: a failed run
            // replaces the earlier results with none.
            log::exception(log::format(" Ошибка при пакетной синхронизации: %s", e.what()), e);
        } catch (...) {
            log::error(" Ошибка при пакетной синхронизации: %s", "unknown error");
        }
        // results first, then the flag: a run accepted after the flag clears can never have its
        // results replaced by this one. A cancelled run leaves the previous results in place: the
        // user stopped this run, not the work before it.
        if (!cancelled) state->set_run_results(entries, started);
        state->is_syncing.store(false);
        // The flag is already clear, so finished_cb may start the next run. It gets an empty list
        // after a failure or a cancel.
        if (finished_cb) guarded("sync finished callback", [&] { finished_cb(entries); });
    };
    try {
        // finished_cb was copied into run, not moved, because the handler below still needs it
        // once run is gone.
        std::thread(std::move(run)).detach();
    } catch (const std::system_error& e) {
        // Accepted, so it must end like a failed run: empty results, one finished call.
        log::exception(log::format(" Ошибка при пакетной синхронизации: %s", e.what()), e);
        state_->set_results({});
        state_->is_syncing.store(false);
        if (finished_cb) guarded("sync finished callback", [&] { finished_cb({}); });
    }
}

void SyncController::cancel_sync() {
    // Only passes the request on. The run ends on its own thread and still calls finished_cb.
    if (state_->is_syncing.load()) engine_->cancel();
}

QString SyncController::export_xml(const QString& output_path, const QString& sequence_name,
                                   bool auto_mute, bool multicam) {
    // Works on a copy of the results and on the caller's thread; errors reach the caller as
    // exceptions.
    const std::vector<SyncResultEntry> entries = results();
    if (entries.empty()) throw std::runtime_error("Нет данных синхронизации для экспорта!");
    return generate_fcp7_xml(sequence_name, entries, output_path, known_ffmpeg_path(), auto_mute,
                             multicam);
}

QString SyncController::export_timeline(const QString& output_path, const QString& sequence_name) {
    const std::vector<SyncResultEntry> entries = results();
    if (entries.empty()) throw std::runtime_error("Нет данных синхронизации для экспорта!");
    return corvalo::export_timeline(sequence_name, entries, output_path, known_ffmpeg_path());
}

QString SyncController::known_ffmpeg_path() const {
    // The XML writer runs no program; a missing FFmpeg must not stop the export of a loaded
    // project.
    try {
        return engine_->ffmpeg_path();
    } catch (const FfmpegNotFoundError&) {
        // Only a missing FFmpeg becomes an empty path; other exceptions go on to the caller.
        return {};
    }
}

Fcp7Media SyncController::import_xml(const QString& xml_path) const {
    return parse_fcp7_xml(xml_path);
}

// Looks at the ending of the name alone, in any letter case, and does not open the file.
bool SyncController::is_project_file(const QString& path) {
    return path.endsWith(QString::fromLatin1(PROJECT_EXTENSION), Qt::CaseInsensitive);
}

// Has no busy flag as start_sync has: several exports may run side by side, each with its own
// cancel flag and its own copy of the results.
void SyncController::export_merged(const QString& output_dir, MergeProgress progress_cb,
                                   MergeFinished finished_cb, const QString& mode) {
    std::vector<SyncResultEntry> entries = results();
    if (entries.empty()) {
        // Called directly, on the caller's thread and before export_merged returns.
        if (finished_cb) finished_cb({}, {QStringLiteral("Нет данных синхронизации")});
        return;
    }
    auto run = [engine = engine_, entries = std::move(entries), output_dir, mode,
                progress_cb = std::move(progress_cb), finished_cb,
                cancel = state_->new_merge_cancel()] {
        const auto forward = [&progress_cb](double fraction, const QString& message) {
            if (progress_cb)
                guarded("merge progress callback", [&] { progress_cb(fraction, message); });
        };
        QStringList exported, errors;
        // Makes a failure look the same however it arose: no exported files and a single error.
        const auto failed = [&](const QString& text) {
            exported.clear();
            errors = QStringList{QStringLiteral("Критическая ошибка: ") + text};
        };
        try {
            // ffmpeg_path is asked for inside the try, so a missing FFmpeg reaches finished_cb as
            // an error of this export.
            std::tie(exported, errors) = merge_batch(entries, output_dir, engine->ffmpeg_path(),
                                                     forward, mode, cancel.get());
        } catch (const std::exception& e) {
            log::exception(log::format("Ошибка экспорта готовых файлов: %s", e.what()), e);
            failed(QString::fromUtf8(e.what()));
        } catch (...) {
            log::error("Ошибка экспорта готовых файлов: %s", "unknown error");
            failed(QStringLiteral("unknown error"));
        }
        // Reached after success, failure and cancellation alike, so the caller can rely on this
        // call to end its waiting.
        if (finished_cb) guarded("merge finished callback", [&] { finished_cb(exported, errors); });
    };
    try {
        std::thread(std::move(run)).detach();
    } catch (const std::system_error& e) {
        log::exception(log::format("Ошибка экспорта готовых файлов: %s", e.what()), e);
        if (finished_cb)
            finished_cb({}, {QStringLiteral("Критическая ошибка: ") + QString::fromUtf8(e.what())});
    }
}

// Reaches all merged exports still running, since each has its flag in the list; a later export
// gets a fresh flag and is not affected.
void SyncController::cancel_export() { state_->cancel_merges(); }

QString SyncController::save_project_to(const QString& file_path) {
    nlohmann::ordered_json loaded;
    {
        std::lock_guard lock(state_->lists_mutex);
        // Copied, so that no lock is held while save_project runs. The lists and the results below
        // are copies too, each taken under its own lock.
        loaded = state_->loaded_project;
    }
    return save_project(file_path, video_files(), audio_files(), results(),
                        loaded.is_null() ? nullptr : &loaded);
}

Project SyncController::load_project_from(const QString& file_path) {
    // Comes before any change to the state: if loading throws, the current lists and results stay
    // as they are.
    Project project = load_project(file_path);
    const auto shared = [](const std::vector<MediaItem>& items) {
        std::vector<ItemPtr> list;
        list.reserve(items.size());
        // Each item is copied into a new shared object, so the Project returned to the caller
        // shares none with the lists.
        for (const MediaItem& item : items) list.push_back(std::make_shared<MediaItem>(item));
        return list;
    };
    std::vector<ItemPtr> video = shared(project.video_files);
    std::vector<ItemPtr> audio = shared(project.audio_files);
    {
        std::lock_guard lock(state_->lists_mutex);
        // Replaces the list, not the items in it: a probe begun earlier writes into its old item
        // and cannot touch a loaded one.
        state_->video = std::move(video);
        state_->audio = std::move(audio);
        state_->loaded_project = project.stored;
    }
    state_->set_results(project.results);
    return project;
}

}  // namespace corvalo
