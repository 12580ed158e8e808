// The sync controller on real media from the sample shoot: adding with de-duplication and
// background probes, removing, refused starts, a real run, cancellation, a failing engine and
// the callback rules around them.
#include "controllers/sync_controller.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTextStream>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <set>
#include <thread>

#include "shared/log.h"
#include "support/shoot.h"
#include "support/test_support.h"

namespace corvalo {
namespace {

using namespace std::chrono_literals;

// Counts calls from any thread; tests wait for a number of them.
class Calls {
  public:
    void hit() {
        std::lock_guard lock(mutex_);
        ++count_;
        threads_.insert(std::this_thread::get_id());
        changed_.notify_all();
    }
    bool wait_for(int n, std::chrono::milliseconds timeout = 120s) {
        std::unique_lock lock(mutex_);
        return changed_.wait_for(lock, timeout, [&] { return count_ >= n; });
    }
    int count() const {
        std::lock_guard lock(mutex_);
        return count_;
    }
    bool only_off(std::thread::id caller) const {
        std::lock_guard lock(mutex_);
        return !threads_.count(caller);
    }

  private:
    mutable std::mutex mutex_;
    std::condition_variable changed_;
    int count_ = 0;
    std::set<std::thread::id> threads_;
};

// A token for a callback to hold: `released` counts the tokens whose every copy is gone. Once a
// callback's token is released the controller holds no copy of that callback, so it can never
// be called again: "nothing more happens" is then a fact to check, not a pause to wait out.
class Releases {
  public:
    std::shared_ptr<void> token() const {
        return std::shared_ptr<void>(nullptr, [released = released_](void*) { released->hit(); });
    }
    bool wait_for(int n) const { return released_->wait_for(n); }
    int count() const { return released_->count(); }

  private:
    std::shared_ptr<Calls> released_ = std::make_shared<Calls>();
};

// What one sync run reported; its two callbacks hold tokens of `released`.
struct RunLog {
    Calls finished;
    Calls progress;
    Releases released;
    std::mutex mutex;
    std::vector<SyncResultEntry> entries;
    std::set<std::string> event_types;
    bool syncing_at_finish = true;

    SyncProgress on_progress() {
        return
            [this, token = released.token()](double, const QString&, const ProgressEvent& event) {
                {
                    std::lock_guard lock(mutex);
                    event_types.insert(event.type);
                }
                progress.hit();
            };
    }
    SyncFinished on_finished(const SyncController& controller) {
        return [this, &controller,
                token = released.token()](const std::vector<SyncResultEntry>& results) {
            {
                std::lock_guard lock(mutex);
                entries = results;
                syncing_at_finish = controller.is_syncing();
            }
            finished.hit();
        };
    }
};

std::shared_ptr<SyncEngine> test_engine() {
    return std::make_shared<SyncEngine>(QStringLiteral("/nonexistent/profile.json"));
}

QString shoot_file(const char* rel) { return test::sample_shoot().path(rel); }

const char* const kMatchedClip = "camera/FX6_A001/A001C002_230815_R1AB.mov";  // in rec_A at 23.46 s
const char* const kUnmatchedClip = "camera/GOPRO_HERO9/GX010125.MP4";         // in no recording
const char* const kRecA = "recorder/rec_A.wav";
const char* const kRecB = "recorder/rec_B.wav";

QString log_text() {
    QFile file(log::current_path());
    if (!file.open(QIODevice::ReadOnly)) return {};
    return QString::fromUtf8(file.readAll());
}

TEST(SyncControllerLists, AddingSkipsDuplicatesAndMissingPathsAndProbesInTheBackground) {
    SyncController controller(test_engine());
    const QString clip = shoot_file(kMatchedClip);
    const QString other = shoot_file(kUnmatchedClip);
    Calls probes;
    Releases released, released_unused;
    const int added = controller.add_video_files({clip, clip, "/nonexistent/a.mov", other},
                                                 [&, token = released.token()] { probes.hit(); });
    EXPECT_EQ(added, 2);
    // Listed before the probe, with the placeholder; a second call adds only what is new.
    std::vector<MediaItem> items = controller.video_files();
    ASSERT_EQ(items.size(), 2u);
    EXPECT_EQ(items[0].path, clip);
    EXPECT_EQ(items[0].name, QFileInfo(clip).fileName());
    EXPECT_EQ(items[0].status, "pending");
    EXPECT_FALSE(items[0].offset.has_value());

    ASSERT_TRUE(probes.wait_for(1));
    // Nothing new: no probe thread, so the call keeps no copy of its on_update.
    EXPECT_EQ(controller.add_video_files({other, clip},
                                         [&, token = released_unused.token()] { probes.hit(); }),
              0);
    EXPECT_EQ(released_unused.count(), 1);
    items = controller.video_files();
    EXPECT_NEAR(items[0].info.duration(), 25.0, 0.1);
    EXPECT_NEAR(items[1].info.duration(), 20.0, 0.1);
    EXPECT_TRUE(items[0].info.has_video());
    EXPECT_EQ(items[0].status, "pending");

    Calls audio_probes;
    EXPECT_EQ(controller.add_audio_files({shoot_file(kRecA)}, [&] { audio_probes.hit(); }), 1);
    ASSERT_TRUE(audio_probes.wait_for(1));
    const MediaItem recording = controller.audio_files().at(0);
    EXPECT_GT(recording.info.duration(), 60.0);
    EXPECT_FALSE(recording.info.has_video());

    // The first call's on_update came once, and its probe thread has let go of it.
    ASSERT_TRUE(released.wait_for(1));
    EXPECT_EQ(probes.count(), 1);
    EXPECT_TRUE(probes.only_off(std::this_thread::get_id()));
}

TEST(SyncControllerLists, PlaceholdersBeforeTheProbeEnds) {
    SyncController controller(test_engine());
    Calls probes;
    controller.add_video_files({shoot_file(kMatchedClip)}, [&] { probes.hit(); });
    controller.add_audio_files({shoot_file(kRecA)});
    // The probes take ffprobe runs; these reads come first.
    const MediaItem video = controller.video_files().at(0);
    const MediaItem audio = controller.audio_files().at(0);
    if (probes.count() == 0) {
        EXPECT_EQ(video.info.duration(), 0.0);
        EXPECT_TRUE(video.info.has_video());
        EXPECT_TRUE(video.info.has_audio());
    }
    EXPECT_EQ(audio.info.json(), MediaItem::audio_placeholder().json());
    ASSERT_TRUE(probes.wait_for(1));
}

TEST(SyncControllerLists, RemovingAndClearing) {
    SyncController controller(test_engine());
    Calls probes;
    controller.add_video_files({shoot_file(kMatchedClip), shoot_file(kUnmatchedClip)},
                               [&] { probes.hit(); });
    controller.add_audio_files({shoot_file(kRecA)});
    for (int bad : {-1, 2, 99}) controller.remove_video_file(bad);
    EXPECT_EQ(controller.video_files().size(), 2u);
    controller.remove_video_file(0);
    ASSERT_EQ(controller.video_files().size(), 1u);
    EXPECT_EQ(controller.video_files()[0].path, shoot_file(kUnmatchedClip));
    // The probe of the removed item ends without bringing it back.
    ASSERT_TRUE(probes.wait_for(1));
    EXPECT_EQ(controller.video_files().size(), 1u);
    EXPECT_GT(controller.video_files()[0].info.duration(), 0.0);

    controller.remove_audio_file(1);
    EXPECT_EQ(controller.audio_files().size(), 1u);
    controller.clear_all();
    EXPECT_TRUE(controller.video_files().empty());
    EXPECT_TRUE(controller.audio_files().empty());
    EXPECT_TRUE(controller.results().empty());
}

TEST(SyncControllerRun, RefusedStartsNeverCallBack) {
    SyncController controller(test_engine());
    RunLog refused;
    controller.start_sync(refused.on_progress(), refused.on_finished(controller));  // both empty
    controller.add_video_files({shoot_file(kMatchedClip)});
    controller.start_sync(refused.on_progress(), refused.on_finished(controller));  // no audio
    EXPECT_FALSE(controller.is_syncing());

    controller.add_audio_files({shoot_file(kRecA)});
    RunLog accepted;
    controller.start_sync(accepted.on_progress(), accepted.on_finished(controller));
    EXPECT_TRUE(controller.is_syncing());
    controller.start_sync(refused.on_progress(), refused.on_finished(controller));  // during a run
    // A refused start keeps no copy of its callbacks; the accepted run lets go of its own at its
    // end, so no call can come after these counts.
    EXPECT_EQ(refused.released.count(), 6);
    ASSERT_TRUE(accepted.finished.wait_for(1));
    ASSERT_TRUE(accepted.released.wait_for(2));
    EXPECT_EQ(accepted.finished.count(), 1);
    EXPECT_EQ(refused.finished.count(), 0);
    EXPECT_EQ(refused.progress.count(), 0);
}

// A real run on two clips and two recordings, then a cancelled one that leaves them in place.
TEST(SyncControllerRun, RunStoresResultsAndCancellationKeepsThem) {
    SyncController controller(test_engine());
    controller.add_video_files({shoot_file(kMatchedClip), shoot_file(kUnmatchedClip)});
    controller.add_audio_files({shoot_file(kRecA), shoot_file(kRecB)});
    // Without a run, cancelling asks nothing of the engine.
    controller.cancel_sync();
    EXPECT_FALSE(controller.engine().cancel_requested());

    RunLog run;
    controller.start_sync(run.on_progress(), run.on_finished(controller));
    // Later list changes do not reach the run.
    controller.add_video_files({shoot_file("camera/FX6_A001/A001C003_230815_R1AB.mov")});
    ASSERT_TRUE(run.finished.wait_for(1));
    {
        std::lock_guard lock(run.mutex);
        ASSERT_EQ(run.entries.size(), 2u);
        EXPECT_EQ(run.entries[0].video_path, shoot_file(kMatchedClip));
        EXPECT_TRUE(run.entries[0].synced) << run.entries[0].message.toStdString();
        EXPECT_EQ(run.entries[0].audio_path.value_or(""), shoot_file(kRecA));
        EXPECT_NEAR(run.entries[0].offset, 23.456708333, 0.001);
        EXPECT_EQ(run.entries[1].video_path, shoot_file(kUnmatchedClip));
        EXPECT_FALSE(run.entries[1].synced);
        EXPECT_FALSE(run.syncing_at_finish);
        EXPECT_TRUE(run.event_types.count("init"));
        EXPECT_TRUE(run.event_types.count("video_done"));
    }
    EXPECT_TRUE(run.finished.only_off(std::this_thread::get_id()));
    EXPECT_TRUE(run.progress.only_off(std::this_thread::get_id()));
    EXPECT_EQ(controller.results().size(), 2u);

    controller.apply_sync_outcome(controller.results());
    const std::vector<MediaItem> items = controller.video_files();
    EXPECT_EQ(items[0].status, "synced");
    EXPECT_NEAR(items[0].offset.value_or(0), 23.456708333, 0.001);
    EXPECT_EQ(items[1].status, "failed");
    EXPECT_EQ(items[2].status, "pending");

    // Cancelled from the engine's own thread at its first progress report.
    RunLog cancelled;
    controller.start_sync(
        [&](double, const QString&, const ProgressEvent&) {
            controller.cancel_sync();
            cancelled.progress.hit();
        },
        cancelled.on_finished(controller));
    ASSERT_TRUE(cancelled.finished.wait_for(1));
    {
        std::lock_guard lock(cancelled.mutex);
        EXPECT_TRUE(cancelled.entries.empty());
    }
    EXPECT_EQ(controller.results().size(), 2u);
    EXPECT_TRUE(log_text().contains(QStringLiteral("Синхронизация отменена пользователем.")));
    controller.clear_all();
    try {
        controller.export_xml(test::TempDir().file("out.xml"));
        ADD_FAILURE() << "export without results";
    } catch (const std::runtime_error& e) {
        EXPECT_STREQ(e.what(), "Нет данных синхронизации для экспорта!");
    }
}

// A failing engine (no FFmpeg anywhere) and callbacks that throw: the run ends with an empty list,
// one finished call and the error in the log; nothing escapes the worker.
TEST(SyncControllerRun, FailureGivesAnEmptyListAndThrowingCallbacksAreContained) {
    const QByteArray saved_path = qgetenv("PATH");
    qputenv("PATH", "/nonexistent");
    SyncController controller(test_engine());
    Calls probes;
    Releases probes_released;
    controller.add_video_files({shoot_file(kMatchedClip)},
                               [&, token = probes_released.token()] { probes.hit(); });
    controller.add_audio_files({shoot_file(kRecA)},
                               [&, token = probes_released.token()] { probes.hit(); });
    RunLog run;
    controller.start_sync(
        [token = run.released.token()](double, const QString&, const ProgressEvent&) {
            throw std::runtime_error("progress");
        },
        [&, token = run.released.token()](const std::vector<SyncResultEntry>& results) {
            {
                std::lock_guard lock(run.mutex);
                run.entries = results;
            }
            run.finished.hit();
            throw std::runtime_error("finished callback failed");
        });
    // Every thread is done with its callbacks (and so with the search path) before it is back.
    const bool finished = run.finished.wait_for(1) && probes.wait_for(2) &&
                          probes_released.wait_for(2) && run.released.wait_for(2);
    qputenv("PATH", saved_path);
    ASSERT_TRUE(finished);
    EXPECT_EQ(run.finished.count(), 1);
    EXPECT_TRUE(controller.results().empty());
    EXPECT_FALSE(controller.is_syncing());
    EXPECT_TRUE(
        log_text().contains(QStringLiteral("[ERROR]  Ошибка при пакетной синхронизации: ")));
}

TEST(SyncControllerRun, DestroyedDuringARunStillCallsBackOnce) {
    RunLog run;
    {
        SyncController controller(test_engine());
        controller.add_video_files({shoot_file(kMatchedClip)});
        controller.add_audio_files({shoot_file(kRecA)});
        controller.start_sync(run.on_progress(), [&](const std::vector<SyncResultEntry>& results) {
            {
                std::lock_guard lock(run.mutex);
                run.entries = results;
            }
            run.finished.hit();
        });
    }
    ASSERT_TRUE(run.finished.wait_for(1));
    std::lock_guard lock(run.mutex);
    EXPECT_TRUE(run.entries.empty());  // the destructor cancelled it
}

// A project file written by hand: the matched clip synced on rec_A, a clip that is not on disk.
QString write_project(const test::TempDir& dir) {
    const std::string clip = shoot_file(kMatchedClip).toStdString();
    const std::string recording = shoot_file(kRecA).toStdString();
    const nlohmann::json info{{"duration", 25.0}, {"fps", 25.0},         {"width", 320},
                              {"height", 180},    {"has_video", true},   {"has_audio", true},
                              {"channels", 2},    {"sample_rate", 48000}};
    const nlohmann::json project{
        {"format_version", 1},
        {"reviewer", "Ольга"},  // written by another version: kept by a save
        {"video_files", {{{"path", clip}}, {{"path", "/nonexistent/B.mov"}}}},
        {"audio_files", {{{"path", recording}}}},
        {"sync_results",
         {{{"video_path", clip},
           {"audio_path", recording},
           {"synced", true},
           {"offset", 23.5},
           {"video_info", info},
           {"audio_info", info}}}}};
    QFile file(dir.file("day1.corvalo"));
    EXPECT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(QByteArray::fromStdString(project.dump()));
    return dir.file("day1.corvalo");
}

// Loading installs the hand-written project, the XML export and a save work from it, and loads
// that fail leave everything as it was.
TEST(SyncControllerProject, LoadExportSaveAndFailedLoads) {
    test::TempDir dir;
    const QString path = write_project(dir);
    SyncController controller(test_engine());
    const Project loaded = controller.load_project_from(path);
    ASSERT_EQ(controller.video_files().size(), 2u);
    EXPECT_EQ(controller.video_files()[0].status, "synced");
    EXPECT_EQ(controller.video_files()[1].status, "missing");
    EXPECT_EQ(controller.audio_files().size(), 1u);
    ASSERT_EQ(controller.results().size(), 1u);
    EXPECT_EQ(loaded.results.size(), 1u);

    const QString xml = controller.export_xml(dir.file("out.xml"));
    EXPECT_TRUE(xml.contains("<xmeml"));
    EXPECT_TRUE(QFileInfo::exists(dir.file("out.xml")));

    const QString saved = controller.save_project_to(dir.file("copy"));
    EXPECT_EQ(saved, dir.file("copy.corvalo"));
    SyncController reopened(test_engine());
    const Project again = reopened.load_project_from(saved);
    EXPECT_EQ(reopened.results().size(), 1u);
    EXPECT_EQ(reopened.video_files()[0].status, "synced");
    EXPECT_EQ(again.stored.value("reviewer", ""), "Ольга");
    EXPECT_EQ(again.missing, QStringList{"/nonexistent/B.mov"});

    // A newer format is refused, not written back as format 1.
    QFile newer(dir.file("newer.corvalo"));
    ASSERT_TRUE(newer.open(QIODevice::WriteOnly));
    newer.write(R"({"format_version": 2, "video_files": [{"path": "/nonexistent/C.mov"}]})");
    newer.close();
    reopened.load_project_from(dir.file("newer.corvalo"));
    EXPECT_THROW(reopened.save_project_to(dir.file("newer.corvalo")), ProjectError);
    reopened.clear_all();
    reopened.add_video_files({shoot_file(kMatchedClip)});
    EXPECT_NO_THROW(reopened.save_project_to(dir.file("fresh.corvalo")));  // cleared: a new one

    QFile garbage(dir.file("garbage.corvalo"));
    ASSERT_TRUE(garbage.open(QIODevice::WriteOnly));
    garbage.write("{ not json");
    garbage.close();
    for (const QString& bad : {dir.file("absent.corvalo"), dir.file("garbage.corvalo")}) {
        EXPECT_THROW(controller.load_project_from(bad), ProjectError);
        EXPECT_EQ(controller.video_files().size(), 2u);
        EXPECT_EQ(controller.audio_files().size(), 1u);
        EXPECT_EQ(controller.results().size(), 1u);
    }
}

// What one merged export reported.
struct MergeLog {
    Calls finished;
    Calls progress;
    std::mutex mutex;
    QStringList exported, errors;

    MergeFinished on_finished() {
        return [this](const QStringList& files, const QStringList& texts) {
            {
                std::lock_guard lock(mutex);
                exported = files;
                errors = texts;
            }
            finished.hit();
        };
    }
};

TEST(SyncControllerExport, MergedExportOnItsWorker) {
    test::TempDir dir;
    SyncController controller(test_engine());
    controller.load_project_from(write_project(dir));

    MergeLog merge;
    controller.export_merged(
        dir.file("out"), [&](double, const QString&) { merge.progress.hit(); },
        merge.on_finished());
    controller.clear_all();  // the export works on the results it was given
    ASSERT_TRUE(merge.finished.wait_for(1));
    {
        std::lock_guard lock(merge.mutex);
        EXPECT_TRUE(merge.errors.isEmpty()) << merge.errors.join("; ").toStdString();
        ASSERT_EQ(merge.exported.size(), 1);
        EXPECT_TRUE(QFileInfo(merge.exported[0]).fileName().contains("_synced"));
        EXPECT_GT(QFileInfo(merge.exported[0]).size(), 1000);
    }
    EXPECT_GE(merge.progress.count(), 1);
    EXPECT_TRUE(merge.finished.only_off(std::this_thread::get_id()));
    EXPECT_TRUE(merge.progress.only_off(std::this_thread::get_id()));
}

TEST(SyncControllerExport, MergedExportFailureAndCancellation) {
    test::TempDir dir;
    SyncController controller(test_engine());
    controller.load_project_from(write_project(dir));

    // A folder that cannot be made (a file stands in its way) fails the whole export.
    QFile blocker(dir.file("blocker"));
    ASSERT_TRUE(blocker.open(QIODevice::WriteOnly));
    blocker.close();
    MergeLog failed;
    controller.export_merged(dir.file("blocker/out"), {}, failed.on_finished(), "add");
    ASSERT_TRUE(failed.finished.wait_for(1));
    {
        std::lock_guard lock(failed.mutex);
        EXPECT_TRUE(failed.exported.isEmpty());
        ASSERT_EQ(failed.errors.size(), 1);
        EXPECT_TRUE(failed.errors[0].startsWith(QStringLiteral("Критическая ошибка: ")))
            << failed.errors[0].toStdString();
    }
    EXPECT_TRUE(log_text().contains(QStringLiteral("[ERROR] Ошибка экспорта готовых файлов: ")));

    // Cancelled as its first clip starts: no file, the cancellation reported.
    MergeLog cancelled;
    controller.export_merged(
        dir.file("cancelled"), [&](double, const QString&) { controller.cancel_export(); },
        cancelled.on_finished());
    ASSERT_TRUE(cancelled.finished.wait_for(1));
    std::lock_guard lock(cancelled.mutex);
    EXPECT_TRUE(cancelled.exported.isEmpty());
    EXPECT_EQ(cancelled.errors, QStringList{QStringLiteral("Экспорт отменён пользователем.")});
    EXPECT_TRUE(QDir(dir.file("cancelled")).isEmpty());
}

TEST(SyncControllerExport, MergedExportWithoutResultsAnswersAtOnce) {
    SyncController controller(test_engine());
    bool called = false;
    controller.export_merged(
        test::TempDir().path(),
        [](double, const QString&) { ADD_FAILURE() << "no progress expected"; },
        [&](const QStringList& exported, const QStringList& errors) {
            called = true;
            EXPECT_TRUE(exported.isEmpty());
            EXPECT_EQ(errors, QStringList{QStringLiteral("Нет данных синхронизации")});
        });
    EXPECT_TRUE(called);
    controller.export_merged(test::TempDir().path());  // no callbacks given: nothing to call
}

}  // namespace
}  // namespace corvalo
