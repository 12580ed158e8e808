// Batch synchronisation: every clip against every recording, with per-file work done once.
#include <QCryptographicHash>
#include <QDir>
#include <QFileInfo>
#include <QLockFile>
#include <QTemporaryDir>

#if defined(__GLIBC__)
#include <malloc.h>
#endif

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <exception>
#include <mutex>
#include <thread>
#include <unordered_map>

#include "engine/analysis.h"
#include "engine/audio.h"
#include "engine/batch/clip_stage.h"
#include "engine/ltc_decoder.h"
#include "engine/media_probe.h"
#include "engine/signal_source.h"
#include "engine/stage_clock.h"
#include "engine/sync_engine.h"
#include "shared/file_names.h"
#include "shared/log.h"
#include "shared/thread_pool.h"

namespace corvalo {
namespace {

QString file_name(const QString& path) { return QFileInfo(path).fileName(); }

// The batch's large buffers (correlations of hours of onsets, spectra, clip samples) are a few MB
// each and short-lived, made on several threads. glibc raises its mmap threshold after each such
// buffer is freed, so later ones come from per-thread arenas that keep the memory; with a fixed
// threshold they are mapped and returned, and peak memory stays near what is in use. Process-wide,
// set once.
void fix_allocator_threshold() {
#if defined(__GLIBC__)
    static std::once_flag once;
    std::call_once(once, [] { mallopt(M_MMAP_THRESHOLD, 4 << 20); });
#endif
}

QString wav_name(const QString& prefix, const QString& path) {
    return prefix +
           QString::fromLatin1(
               QCryptographicHash::hash(encode_file_name(path), QCryptographicHash::Md5).toHex()) +
           QStringLiteral(".wav");
}

// The pools of one batch, each bounded by the batch's worker count: probes (ffprobe runs), the
// extractions (FFmpeg runs; the recordings first, then each clip as its probe says it has sound)
// and the work on samples (recording analyses, then the clip jobs).
struct BatchPools {
    explicit BatchPools(int workers) : probes(workers), extraction(workers), analysis(workers) {}
    ThreadPool probes;
    ThreadPool extraction;
    ThreadPool analysis;
};

// The extraction stage: jobs run in the order they were added, each as soon as its file's probe
// is in. A finished extraction is reported under the stage's lock with the final number of jobs:
// one that finishes before the last job is added is held back, and close() sends the held reports
// in the order the extractions finished. The workers go on meanwhile; after each extraction that
// was not cancelled, `then` runs on the worker with the file's path, its WAV and the outcome (the
// batch queues a recording's analysis there as soon as its WAV exists, and a clip's pairs).
class ExtractionStage {
  public:
    using Report = std::function<void(const QString& path, int done, int total)>;
    // extracted: whether the WAV was written; failure: why it was refused or stopped, if it was.
    using Then = std::function<void(const QString& path, const QString& wav, bool extracted,
                                    const std::optional<QString>& failure)>;

    ExtractionStage(SyncEngine& engine, ThreadPool& pool, StageClock& clock, Report report,
                    Then then)
        : engine_(engine),
          clock_(clock),
          report_(std::move(report)),
          then_(std::move(then)),
          jobs_(pool) {}

    // probed: the file's probe, whose facts bound the extraction (a file it found unusable is
    // refused with its cause). Any thread.
    void add(const QString& path, const QString& wav, ProbeOutcome probed) {
        {
            std::lock_guard lock(mutex_);
            ++total_;
        }
        jobs_.submit([this, path, wav, probed = std::move(probed)] {
            const EndOfJob counted(*this);
            run(path, wav, probed);
        });
    }
    // No more jobs.
    void close() {
        std::lock_guard lock(mutex_);
        if (closed_) return;
        closed_ = true;
        for (const QString& path : held_) report_(path, ++done_, total_);
        held_.clear();
    }
    // Closes and waits for every job, leaving them to the pool's workers: the calling thread
    // never runs an extraction, so no more than the workers' number of FFmpeg runs are at work.
    void wait() {
        close();
        {
            std::unique_lock lock(mutex_);
            ended_one_.wait(lock, [&] { return ended_ == total_; });
        }
        jobs_.wait();
    }
    // Why the file's extraction was refused or stopped, or nothing; valid after wait().
    std::optional<QString> failure(const QString& path) const {
        const auto it = failures_.find(path);
        if (it == failures_.end()) return std::nullopt;
        return it->second;
    }

  private:
    // Counts a job as ended on every way out of it.
    struct EndOfJob {
        ExtractionStage& stage;
        ~EndOfJob() {
            std::lock_guard lock(stage.mutex_);
            ++stage.ended_;
            stage.ended_one_.notify_all();
        }
    };

    void run(const QString& path, const QString& wav, const ProbeOutcome& probed) {
        if (engine_.cancel_requested()) return;
        try {
            if (probed.problem) throw ExtractionError(*probed.problem, file_name(path));
            {
                const StageClock::Job timed(clock_, StageClock::extraction);
                engine_._extract_audio(path, wav, 0, true, &probed.info);
            }
            std::lock_guard lock(mutex_);
            if (closed_) {
                report_(path, ++done_, total_);
            } else {
                held_.push_back(path);
            }
        } catch (const CancelledError&) {
            return;
        } catch (const ExtractionError& e) {
            log::error("Ошибка извлечения аудио для %s: %s", path, e.what());
            {
                std::lock_guard lock(mutex_);
                failures_.emplace(path, e.cause());
            }
            return then_(path, wav, false, e.cause());
        } catch (const std::exception& e) {
            log::error("Ошибка извлечения аудио для %s: %s", path, e.what());
            return then_(path, wav, false, std::nullopt);
        }
        then_(path, wav, true, std::nullopt);
    }

    SyncEngine& engine_;
    StageClock& clock_;
    const Report report_;
    const Then then_;
    std::mutex mutex_;  // guards everything below
    std::condition_variable ended_one_;
    bool closed_ = false;
    int total_ = 0;
    int ended_ = 0;  // jobs that returned, whatever their outcome
    int done_ = 0;   // extractions reported
    std::unordered_map<QString, QString> failures_;
    std::vector<QString> held_;  // finished before close(), not reported yet
    TaskGroup jobs_;             // last: waited for before the members above go
};

// The probe stage: every file probed on the probe pool, recordings first, while the extractions
// run. `probed` runs on the probe's worker as soon as a probe is in (the batch queues the file's
// extraction there); the results are also taken in list order by result(i), which waits for
// probe i and its `probed` call.
class ProbeStage {
  public:
    using Probed = std::function<void(std::size_t i, const ProbeOutcome& outcome)>;

    ProbeStage(ThreadPool& pool, const QStringList& paths, const QString& ffmpeg,
               const std::optional<QString>& ffprobe, const SyncEngine& engine, StageClock& clock,
               Probed probed)
        : probed_cb_(std::move(probed)),
          outcomes_(static_cast<std::size_t>(paths.size())),
          probed_(outcomes_.size(), false),
          probes_(pool) {
        for (qsizetype i = 0; i < paths.size(); ++i) {
            probes_.submit([this, i, path = paths[i], ffmpeg, ffprobe, &engine, &clock] {
                // A probe never fails: anything unexpected gives the defaults.
                ProbeOutcome outcome;
                try {
                    const StageClock::Job timed(clock, StageClock::probes);
                    if (!engine.cancel_requested())
                        outcome = probe_media(path, ffmpeg, ffprobe, engine.cancel_flag());
                } catch (const std::exception& e) {
                    log::debug("Probe failed for %s: %s", path, e.what());
                } catch (...) {
                    log::debug("Probe failed for %s", path);
                }
                const auto index = static_cast<std::size_t>(i);
                try {
                    probed_cb_(index, outcome);
                } catch (const std::exception& e) {
                    log::error("Ошибка при обработке %s: %s", path, e.what());
                }
                std::lock_guard lock(mutex_);
                outcomes_[index] = std::move(outcome);
                probed_[index] = true;
                ++probed_count_;
                done_.notify_all();
            });
        }
    }

    ProbeOutcome result(std::size_t i) {
        std::unique_lock lock(mutex_);
        done_.wait(lock, [&] { return probed_[i]; });
        return outcomes_[i];
    }
    // Waits for every probe and its `probed` call.
    void wait() {
        std::unique_lock lock(mutex_);
        done_.wait(lock, [&] { return probed_count_ == outcomes_.size(); });
    }

  private:
    const Probed probed_cb_;
    std::mutex mutex_;  // guards outcomes_, probed_ and probed_count_
    std::condition_variable done_;
    std::vector<ProbeOutcome> outcomes_;
    std::vector<bool> probed_;
    std::size_t probed_count_ = 0;
    TaskGroup probes_;  // last: waited for before the members above go
};

// The batch's temporary folder of WAVs, removed on every way out of the batch. It holds a lock
// file naming this process, so that a later batch removes the folder of a process that was
// killed before it could.
class BatchFolder {
  public:
    BatchFolder() {
        remove_abandoned();
        dir_.setAutoRemove(false);
        if (!dir_.isValid()) throw std::runtime_error("cannot create the batch folder");
        owner_.emplace(dir_.filePath(kOwnerFile));
        owner_->setStaleLockTime(0);  // held for as long as the batch runs
        if (!owner_->tryLock(0)) log::warning("Batch folder %s not locked", dir_.path());
    }
    ~BatchFolder() {
        owner_->unlock();
        if (!dir_.remove()) {
            log::error("Ошибка очистки временных файлов батча %s: %s", dir_.path(),
                       "folder not removed");
        }
    }
    BatchFolder(const BatchFolder&) = delete;
    BatchFolder& operator=(const BatchFolder&) = delete;

    QString wav(const QString& prefix, const QString& path) const {
        return QDir(dir_.path()).filePath(wav_name(prefix, path));
    }

  private:
    static constexpr const char* kOwnerFile = "owner.lock";

    // Folders of earlier batches whose process no longer runs. Only a folder with a lock file is
    // considered, so a folder that a running batch has just made is never taken for one.
    static void remove_abandoned() {
        const QDir temp(QDir::tempPath());
        for (const QString& name : temp.entryList({QStringLiteral("corvalo_batch_*")},
                                                  QDir::Dirs | QDir::NoDotAndDotDot)) {
            const QDir folder(temp.filePath(name));
            const QString lock_path = folder.filePath(kOwnerFile);
            if (!QFileInfo::exists(lock_path)) continue;
            QLockFile lock(lock_path);
            lock.setStaleLockTime(0);
            if (!lock.tryLock(0)) continue;  // its batch still runs
            lock.unlock();
            if (QDir(folder).removeRecursively())
                log::info("Removed the folder of an interrupted batch: %s", folder.path());
        }
    }

    QTemporaryDir dir_{QDir(QDir::tempPath()).filePath(QStringLiteral("corvalo_batch_XXXXXX"))};
    std::optional<QLockFile> owner_;
};

// The recording analyses: each queued on the analysis pool as soon as its recording's WAV exists,
// ahead of the clips' pairs, so the recordings are analysed in parallel and while the other files
// are extracted. Each recording's data is written only by its analysis, which then calls `ready`
// with the recording's index; it is read only after that.
class RecordingAnalyses {
  public:
    using Ready = std::function<void(std::size_t recording)>;

    RecordingAnalyses(SyncEngine& engine, ThreadPool& pool, std::vector<RecordingData>& recordings,
                      StageClock& clock, Ready ready)
        : engine_(engine),
          pool_(pool),
          recordings_(recordings),
          clock_(clock),
          ready_(std::move(ready)),
          analyses_(pool, ThreadPool::first) {}

    // Queues the analysis of every recording listed with this path; any thread.
    void add(const QString& path, const QString& wav) {
        analyses_.submit([this, path, wav] {
            for (std::size_t a = 0; a < recordings_.size(); ++a) {
                RecordingData& r = recordings_[a];
                if (r.path != path) continue;
                analyse(r, wav);
                if (engine_.cancel_requested()) continue;
                if (QFileInfo::exists(wav)) r.wav = wav;
                ready_(a);
            }
        });
    }
    void wait() { analyses_.wait(); }

  private:
    void analyse(RecordingData& r, const QString& wav) {
        if (engine_.cancel_requested() || !QFileInfo::exists(wav)) return;
        const StageClock::Job timed(clock_, StageClock::recording_analysis);
        try {
            const bool from_file = engine_.shortcuts_enabled();
            std::vector<SourcePtr> signals;
            if (!from_file) {  // the whole file in memory, as a check of the passes over blocks
                const SampleBlock block = read_wav(wav);
                for (SignalPtr& x : _extract_channel_signals(&block)) {
                    signals.push_back(std::make_shared<const MemorySignal>(std::move(x)));
                }
            }
            // The timecode and the preview of the first signal (the mix) run beside the onset
            // sequences, from the start.
            const SourcePtr first = from_file ? wav_first_signal(wav) : signals.front();
            std::optional<LtcResult> timecode;
            TaskGroup beside(pool_);
            beside.submit([&] {
                const StageClock::Job timed_beside(clock_, StageClock::recording_analysis);
                if (const auto* memory = dynamic_cast<const MemorySignal*>(first.get())) {
                    r.preview =
                        std::make_shared<const std::vector<float>>(preview_of(*memory->signal()));
                    timecode = decode_ltc_from_audio(*memory->signal(), SyncEngine::SAMPLE_RATE);
                    return;
                }
                const CancellableSource cancellable(*first, *engine_.cancel_flag());
                r.preview = std::make_shared<const std::vector<float>>(preview_of(cancellable));
                timecode = decode_ltc_from_audio(cancellable, SyncEngine::SAMPLE_RATE);
            });
            try {
                r.onsets = from_file ? make_wav_onset_record(wav, nullptr, {}, &pool_, &clock_,
                                                             engine_.cancel_flag())
                                     : make_onset_record(signals, nullptr, {}, &pool_, &clock_);
            } catch (...) {
                beside.wait();
                throw;
            }
            beside.wait();
            r.timecode = timecode;
        } catch (const CancelledError&) {
            return;
        } catch (const std::exception& e) {
            log::error("Не удалось рассчитать онсеты для %s: %s", r.path, e.what());
        }
    }

    SyncEngine& engine_;
    ThreadPool& pool_;
    std::vector<RecordingData>& recordings_;
    StageClock& clock_;
    const Ready ready_;
    TaskGroup analyses_;  // last: waited for before the members above go
};

ProgressEvent init_event(int index, int total) {
    ProgressEvent e;
    e.type = "init";
    e.index = index;
    e.total = total;
    return e;
}

// The decided entries in list order, chronology checked; clips without an entry are left out.
std::vector<SyncResultEntry> collect_entries(std::vector<std::optional<SyncResultEntry>> slots) {
    check_chronology(slots);
    std::vector<SyncResultEntry> entries;
    entries.reserve(slots.size());
    for (auto& s : slots) {
        if (s) entries.push_back(std::move(*s));
    }
    return entries;
}

int batch_workers(std::optional<int> max_workers) {
    const unsigned cores = std::thread::hardware_concurrency();
    return max_workers ? std::max(1, *max_workers)
                       : static_cast<int>(cores ? std::min(4u, cores) : 4u);
}

}  // namespace

std::vector<SyncResultEntry> SyncEngine::sync_batch(const QStringList& video_paths,
                                                    const QStringList& audio_paths,
                                                    const BatchProgress& progress_cb,
                                                    std::optional<int> max_workers) {
    log::info("=== SYNC_BATCH START: %d видео, %d аудио ===", static_cast<int>(video_paths.size()),
              static_cast<int>(audio_paths.size()));
    const int workers = batch_workers(max_workers);
    if (video_paths.isEmpty()) return {};
    fix_allocator_threshold();
    const BatchFolder folder;
    const auto report = [&](double fraction, const QString& message, const ProgressEvent& event) {
        if (progress_cb) progress_cb(fraction, message, event);
    };

    StageClock clock;
    _check_cancelled();
    const QString ffmpeg = ffmpeg_path();
    const std::optional<QString> ffprobe = ffprobe_path();

    const int A = static_cast<int>(audio_paths.size());
    const int V = static_cast<int>(video_paths.size());
    std::vector<RecordingData> recordings(static_cast<std::size_t>(A));
    std::vector<ClipData> clips(static_cast<std::size_t>(V));
    // Extraction: each distinct file once (a path listed twice shares one WAV).
    std::unordered_map<QString, QString> audio_wavs;  // planned WAV of each recording
    for (int a = 0; a < A; ++a) {
        auto& r = recordings[static_cast<std::size_t>(a)];
        r.path = audio_paths[a];
        audio_wavs.emplace(r.path, folder.wav("a_", r.path));
    }

    BatchPools pools(workers);
    ClipStage stage(*this, pools.analysis, recordings, clips, progress_cb, clock);
    RecordingAnalyses analyses(*this, pools.analysis, recordings, clock,
                               [&](std::size_t a) { stage.recording_ready(a); });
    // A clip's extraction outcome, kept for the clips listed later with the same path; and the
    // clips waiting for an extraction still running. Guarded by clip_wavs_mutex.
    struct ClipWav {
        std::optional<std::pair<bool, std::optional<QString>>> outcome;  // extracted, failure
        std::vector<std::size_t> waiting;
    };
    std::mutex clip_wavs_mutex;
    std::unordered_map<QString, ClipWav> clip_wavs;
    const auto clip_extracted = [&](std::size_t v, const QString& wav, bool extracted,
                                    const std::optional<QString>& failure) {
        ClipData& c = clips[v];
        if (extracted && QFileInfo::exists(wav)) c.wav = wav;
        c.extraction_failure = failure;
        stage.clip_ready(v);
    };
    ExtractionStage extraction(
        *this, pools.extraction, clock,
        [&](const QString& path, int done, int total) {
            report(static_cast<double>(done) / total * 0.2,
                   QStringLiteral("Извлечено аудио из %1 (%2/%3)...")
                       .arg(file_name(path))
                       .arg(done)
                       .arg(total),
                   init_event(done - 1, total));
        },
        [&](const QString& path, const QString& wav, bool extracted,
            const std::optional<QString>& failure) {
            if (audio_wavs.contains(path) && audio_wavs.at(path) == wav) {
                if (extracted) return analyses.add(path, wav);
                for (std::size_t a = 0; a < recordings.size(); ++a) {
                    if (recordings[a].path == path) stage.recording_ready(a);
                }
                return;
            }
            std::vector<std::size_t> waiting;
            {
                std::lock_guard lock(clip_wavs_mutex);
                ClipWav& known = clip_wavs[path];
                known.outcome.emplace(extracted, failure);
                waiting.swap(known.waiting);
            }
            for (std::size_t v : waiting) clip_extracted(v, wav, extracted, failure);
        });
    // Each file's extraction is queued by its own probe, on the probe's worker: a recording's
    // once every listing of it is probed (each listing keeps its own record), a clip's when its
    // probe says it has sound.
    std::mutex unprobed_mutex;
    std::unordered_map<QString, int> unprobed;  // listings of each recording not yet probed
    for (const RecordingData& r : recordings) ++unprobed[r.path];
    const auto recording_probed = [&](std::size_t a, const ProbeOutcome& outcome) {
        RecordingData& r = recordings[a];
        r.info = outcome.info;
        {
            std::lock_guard lock(unprobed_mutex);
            if (--unprobed.at(r.path) > 0) return;
        }
        extraction.add(r.path, audio_wavs.at(r.path), outcome);
    };
    const auto clip_probed = [&](std::size_t v, const ProbeOutcome& outcome) {
        ClipData& c = clips[v];
        c.info = outcome.info;
        c.problem = outcome.problem;
        if (c.problem || !c.info.has_audio()) return stage.clip_ready(v);
        const QString wav = folder.wav("v_", c.path);
        std::optional<std::pair<bool, std::optional<QString>>> known_outcome;
        {
            std::lock_guard lock(clip_wavs_mutex);
            const auto [known, added] = clip_wavs.try_emplace(c.path);
            if (known->second.outcome) {
                known_outcome = known->second.outcome;
            } else {
                known->second.waiting.push_back(v);
            }
            if (added) extraction.add(c.path, wav, outcome);
        }
        if (known_outcome) clip_extracted(v, wav, known_outcome->first, known_outcome->second);
    };
    for (int v = 0; v < V; ++v) clips[static_cast<std::size_t>(v)].path = video_paths[v];
    const auto recordings_count = static_cast<std::size_t>(A);
    ProbeStage probes(pools.probes, audio_paths + video_paths, ffmpeg, ffprobe, *this, clock,
                      [&](std::size_t i, const ProbeOutcome& outcome) {
                          if (i < recordings_count) return recording_probed(i, outcome);
                          clip_probed(i - recordings_count, outcome);
                      });
    for (int a = 0; a < A; ++a) {
        _check_cancelled();
        report(0.0,
               QStringLiteral("Анализ аудиофайла %1...")
                   .arg(file_name(recordings[static_cast<std::size_t>(a)].path)),
               init_event(a, A));
        probes.result(static_cast<std::size_t>(a));
    }
    probes.wait();
    _check_cancelled();
    extraction.wait();
    analyses.wait();
    _check_cancelled();

    // The analysis reports, in list order, for the recordings that have a WAV; a recording that
    // cannot take part is reported with its cause.
    for (int a = 0; a < A; ++a) {
        _check_cancelled();
        const RecordingData& r = recordings[static_cast<std::size_t>(a)];
        if (r.wav) {
            report(0.2, QStringLiteral("Анализ спектра онсетов %1...").arg(file_name(r.path)),
                   init_event(a, A));
            continue;
        }
        const QString cause =
            extraction.failure(r.path).value_or(QStringLiteral("не удалось извлечь звук"));
        ProgressEvent e = init_event(a, A);
        e.type = "file_error";
        e.path = r.path;
        report(0.2,
               QStringLiteral("Аудиофайл %1 не используется: %2").arg(file_name(r.path), cause), e);
    }

    stage.wait();
    clock.log();
    _check_cancelled();
    return collect_entries(stage.take_slots());
}

}  // namespace corvalo
