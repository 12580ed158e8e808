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
#include <set>
#include <thread>
#include <unordered_map>

#include "engine/analysis.h"
#include "engine/audio.h"
#include "engine/drift_search.h"
#include "engine/ltc_decoder.h"
#include "engine/media_probe.h"
#include "engine/signal_source.h"
#include "engine/stage_clock.h"
#include "engine/sync_engine.h"
#include "engine/timecode/timecode_sync.h"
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
               QCryptographicHash::hash(path.toUtf8(), QCryptographicHash::Md5).toHex()) +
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

// The extraction stage: jobs run in the order they were added, so the long recordings are
// extracted while the clips are still being probed. A finished extraction is reported under the
// stage's lock with the final number of jobs: one that finishes before the last job is added is
// held back, and close() sends the held reports in the order the extractions finished. The
// workers go on meanwhile; after each extraction, `then` runs on the worker with the file's path
// and WAV (the batch queues a recording's analysis there as soon as its WAV exists).
class ExtractionStage {
  public:
    using Report = std::function<void(const QString& path, int done, int total)>;
    using Then = std::function<void(const QString& path, const QString& wav)>;

    ExtractionStage(SyncEngine& engine, ThreadPool& pool, StageClock& clock, Report report,
                    Then then)
        : engine_(engine),
          clock_(clock),
          report_(std::move(report)),
          then_(std::move(then)),
          jobs_(pool) {}

    // probed: the file's probe when it is known already (clips), else the extraction probes.
    void add(const QString& path, const QString& wav, std::optional<MediaInfo> probed = {}) {
        {
            std::lock_guard lock(mutex_);
            ++total_;
        }
        jobs_.submit([this, path, wav, probed] { run(path, wav, probed); });
    }
    // No more jobs.
    void close() {
        std::lock_guard lock(mutex_);
        if (closed_) return;
        closed_ = true;
        for (const QString& path : held_) report_(path, ++done_, total_);
        held_.clear();
    }
    // Closes and waits for every job.
    void wait() {
        close();
        jobs_.wait();
    }
    // Whether the WAV was written; valid after wait().
    bool extracted(const QString& wav) const { return extracted_.contains(wav); }
    // Why the file's extraction was refused or stopped, or nothing; valid after wait().
    std::optional<QString> failure(const QString& path) const {
        const auto it = failures_.find(path);
        if (it == failures_.end()) return std::nullopt;
        return it->second;
    }

  private:
    void run(const QString& path, const QString& wav, const std::optional<MediaInfo>& probed) {
        if (engine_.cancel_requested()) return;
        try {
            {
                const StageClock::Job timed(clock_, StageClock::extraction);
                engine_._extract_audio(path, wav, 0, true, probed ? &*probed : nullptr);
            }
            std::lock_guard lock(mutex_);
            extracted_.insert(wav);
            if (closed_) {
                report_(path, ++done_, total_);
            } else {
                held_.push_back(path);
            }
        } catch (const CancelledError&) {
            return;
        } catch (const ExtractionError& e) {
            log::error("Ошибка извлечения аудио для %s: %s", path, e.what());
            std::lock_guard lock(mutex_);
            failures_.emplace(path, e.cause());
            return;
        } catch (const std::exception& e) {
            log::error("Ошибка извлечения аудио для %s: %s", path, e.what());
            return;
        }
        then_(path, wav);
    }

    SyncEngine& engine_;
    StageClock& clock_;
    const Report report_;
    const Then then_;
    std::mutex mutex_;  // guards everything below
    bool closed_ = false;
    int total_ = 0;
    int done_ = 0;
    std::set<QString> extracted_;
    std::unordered_map<QString, QString> failures_;
    std::vector<QString> held_;  // finished before close(), not reported yet
    TaskGroup jobs_;             // last: waited for before the members above go
};

// The probe stage: every file probed on the probe pool, recordings first, while the extractions
// run; the results are taken in list order by result(i), which waits for probe i.
class ProbeStage {
  public:
    ProbeStage(ThreadPool& pool, const QStringList& paths, const QString& ffmpeg,
               const std::optional<QString>& ffprobe, const SyncEngine& engine, StageClock& clock)
        : outcomes_(static_cast<std::size_t>(paths.size())),
          probed_(outcomes_.size(), false),
          probes_(pool) {
        for (qsizetype i = 0; i < paths.size(); ++i) {
            probes_.submit([this, i, path = paths[i], ffmpeg, ffprobe, &engine, &clock] {
                const StageClock::Job timed(clock, StageClock::probes);
                // A probe never fails: anything unexpected gives the defaults.
                ProbeOutcome outcome;
                try {
                    if (!engine.cancel_requested())
                        outcome = probe_media(path, ffmpeg, ffprobe, engine.cancel_flag());
                } catch (const std::exception& e) {
                    log::debug("Probe failed for %s: %s", path, e.what());
                } catch (...) {
                    log::debug("Probe failed for %s", path);
                }
                std::lock_guard lock(mutex_);
                outcomes_[static_cast<std::size_t>(i)] = std::move(outcome);
                probed_[static_cast<std::size_t>(i)] = true;
                done_.notify_all();
            });
        }
    }

    ProbeOutcome result(std::size_t i) {
        std::unique_lock lock(mutex_);
        done_.wait(lock, [&] { return probed_[i]; });
        return outcomes_[i];
    }

  private:
    std::mutex mutex_;  // guards outcomes_ and probed_
    std::condition_variable done_;
    std::vector<ProbeOutcome> outcomes_;
    std::vector<bool> probed_;
    TaskGroup probes_;  // last: waited for before the members above go
};

// What the batch prepared for one recording; complete before any clip job starts.
struct RecordingData {
    QString path;
    MediaInfo info;
    std::optional<QString> wav;
    // The signals are read from the WAV when needed, never held whole.
    std::shared_ptr<const OnsetRecord> onsets;
    std::optional<std::optional<LtcResult>> timecode;
    std::shared_ptr<const std::vector<float>> preview;
};

struct ClipData {
    QString path;
    MediaInfo info;
    std::optional<QString> wav;
    std::optional<QString> problem;  // why the file cannot be used (from its probe)
    std::optional<QString> extraction_failure;
};

// The clip stage: one job per clip, each matching its clip against every recording and storing
// the decided entry in the clip's slot. The recording and clip data are complete and only read;
// each job writes only its own slot, and the count of decided clips is atomic.
class ClipJobs {
  public:
    ClipJobs(SyncEngine& engine, const std::vector<RecordingData>& recordings,
             const std::vector<ClipData>& clips, const BatchProgress& progress, StageClock& clock)
        : engine_(engine),
          recordings_(recordings),
          clips_(clips),
          progress_(progress),
          clock_(clock),
          slots_(clips.size()) {}

    // The job of clip v. Raises only CancelledError.
    void run(std::size_t v) {
        if (engine_.cancel_requested()) return;
        const ClipData& clip = clips_[v];
        const StageClock::Job timed(clock_, StageClock::clip_jobs);
        try {
            decide(v);
            log::debug("Batch clip %s: CPU %.3f s", file_name(clip.path), timed.cpu());
        } catch (const CancelledError&) {
            throw;
        } catch (const std::exception& e) {
            log::exception(log::format("Ошибка при обработке видео %s", clip.path), e);
            SyncResultEntry failed;
            failed.video_path = clip.path;
            failed.video_info = clip.info;
            failed.audio_path.reset();
            failed.is_phase_inverted.reset();
            failed.message = QStringLiteral("Ошибка: ") + QString::fromUtf8(e.what());
            slots_[v] = std::move(failed);
        }
    }

    std::vector<std::optional<SyncResultEntry>> take_slots() { return std::move(slots_); }

  private:
    int clip_count() const { return static_cast<int>(clips_.size()); }
    int recording_count() const { return static_cast<int>(recordings_.size()); }

    void report(double fraction, const QString& message, const ProgressEvent& event) const {
        if (progress_) progress_(fraction, message, event);
    }

    // Stores the entry; a decided clip is also reported with its message.
    void store(std::size_t v, SyncResultEntry entry, const QString* decided_message) {
        slots_[v] = entry;
        if (!decided_message) return;
        const int d = ++decided_;
        ProgressEvent e;
        e.type = "video_done";
        e.index = static_cast<int>(v);
        e.total = clip_count();
        e.item = std::move(entry);
        report(0.25 + static_cast<double>(d) / clip_count() * 0.7,
               file_name(clips_[v].path) + QStringLiteral(": ") + *decided_message, e);
    }

    void decide(std::size_t v) {
        const ClipData& clip = clips_[v];
        SyncResultEntry entry;
        entry.video_path = clip.path;
        entry.video_info = clip.info;
        const auto early = [&](const QString& message) {
            entry.message = message;
            store(v, entry, nullptr);
        };
        entry.video_timecode = clip.info.timecode();
        if (clip.problem) {
            entry.message = *clip.problem;
            store(v, entry, &entry.message);
            return;
        }
        if (!clip.info.has_audio()) {
            if (const auto placed = place_without_sound(clip)) {
                fill(entry, placed->result, recordings_[placed->recording]);
                const QString message = entry.message;
                store(v, std::move(entry), &message);
                return;
            }
            entry.message = QStringLiteral("Нет аудиодорожки в видео");
            const QString reported = QStringLiteral("нет аудиодорожки");
            store(v, entry, &reported);
            return;
        }
        if (recordings_.empty()) return early(QStringLiteral("Нет аудиофайлов для синхронизации"));
        if (!clip.wav) {
            return early(clip.extraction_failure ? QStringLiteral("Ошибка извлечения аудио: ") +
                                                       *clip.extraction_failure
                                                 : QStringLiteral("Ошибка извлечения аудио"));
        }
        std::shared_ptr<const SampleBlock> samples;
        try {
            samples = std::make_shared<const SampleBlock>(read_wav(*clip.wav));
        } catch (const std::exception& e) {
            log::error("Не удалось прочитать видео WAV для %s: %s", clip.path, e.what());
            return early(QStringLiteral("Ошибка чтения аудио: ") + QString::fromUtf8(e.what()));
        }
        auto best = best_match(v, samples);
        // Only a long clip that no recording accepted gets the drift-tolerant search, so every
        // clip that the normal search syncs keeps its result.
        if (!best &&
            drift_search_applies(clip.info.duration(), engine_.calibration_profile().get())) {
            best = best_match(v, samples, true);
        }
        if (best) fill(entry, best->first, recordings_[static_cast<std::size_t>(best->second)]);
        const QString message = entry.message;
        store(v, std::move(entry), &message);
    }

    static void fill(SyncResultEntry& entry, const SyncResult& m, const RecordingData& r) {
        entry.synced = true;
        entry.audio_path = r.path;
        entry.audio_info = r.info;
        entry.offset = m.offset_seconds;
        entry.offset_end = m.offset_end_seconds;
        entry.drift_ms_per_min = m.drift_ms_per_min;
        entry.drift_rate = m.drift_rate;
        entry.confidence = m.confidence;
        entry.message = m.message;
        entry.is_phase_inverted = m.is_phase_inverted;
        entry.sync_method = m.sync_method.isEmpty() ? QStringLiteral("sound") : m.sync_method;
        if (m.video_timecode) entry.video_timecode = m.video_timecode;
        entry.audio_timecode = m.audio_timecode ? m.audio_timecode : recording_timecode(r);
    }

    // The timecode a recording is placed by: its LTC, else its container's.
    static std::optional<SourceTimecode> recording_timecode(const RecordingData& r) {
        return placing_timecode(r.timecode ? *r.timecode : std::nullopt, r.info.timecode(),
                                SyncEngine::SAMPLE_RATE);
    }

    // A clip without sound, by its container's timecode alone.
    std::optional<TimecodeOnlyMatch> place_without_sound(const ClipData& clip) const {
        const std::optional<SourceTimecode> tc = clip.info.timecode();
        if (!tc) return std::nullopt;
        std::vector<std::pair<std::optional<SourceTimecode>, double>> placing;
        for (const RecordingData& r : recordings_)
            placing.emplace_back(recording_timecode(r), r.info.duration());
        return place_by_timecode_alone(*tc, clip.info.duration(), placing);
    }

    // The accepted match of highest confidence over the recordings (the earlier one on equal
    // confidence) and its recording's index, by the normal or the drift-tolerant search.
    std::optional<std::pair<SyncResult, int>> best_match(
        std::size_t v, const std::shared_ptr<const SampleBlock>& samples,
        bool drift_tolerant = false) {
        const ClipData& clip = clips_[v];
        const SignalPtr mono = mono_mix(*samples);
        const std::optional<LtcResult> timecode =
            decode_ltc_from_audio(*mono, SyncEngine::SAMPLE_RATE);
        const auto preview = std::make_shared<const std::vector<float>>(preview_of(*mono));
        std::shared_ptr<const ClipAnalysis> analysis;  // built on first need, shared by the pairs
        std::optional<std::pair<SyncResult, int>> best;
        const int A = recording_count(), V = clip_count(), vi = static_cast<int>(v);
        // Recordings whose timecode holds the clip come first; when one of them accepts it, the
        // others are not searched.
        const std::optional<SourceTimecode> clip_tc =
            placing_timecode(timecode, clip.info.timecode(), SyncEngine::SAMPLE_RATE);
        std::vector<int> order;
        for (int a = 0; a < A; ++a) {
            const auto rec_tc = recording_timecode(recordings_[static_cast<std::size_t>(a)]);
            if (clip_tc && rec_tc &&
                span_inside(timecode_offset(*clip_tc, *rec_tc), clip.info.duration(),
                            recordings_[static_cast<std::size_t>(a)].info.duration(), *clip_tc))
                order.push_back(a);
        }
        const std::size_t placed = order.size();
        for (int a = 0; a < A; ++a) {
            if (std::find(order.begin(), order.begin() + static_cast<std::ptrdiff_t>(placed), a) ==
                order.begin() + static_cast<std::ptrdiff_t>(placed))
                order.push_back(a);
        }
        for (std::size_t k = 0; k < order.size(); ++k) {
            const int a = order[k];
            if (k == placed && placed > 0 && best) break;
            if (engine_.cancel_requested()) break;
            const RecordingData& r = recordings_[static_cast<std::size_t>(a)];
            if (!r.wav) continue;
            if (!analysis)
                analysis = make_clip_analysis(*samples, mono, engine_.calibration_profile().get());
            SyncInputs in;
            in.video_path = clip.path;
            in.audio_path = r.path;
            in.progress_cb = [&, a](double f, const QString& m) {
                ProgressEvent e;
                e.type = "scanning";
                e.video_index = vi;
                e.audio_index = a;
                report(0.25 + (vi + (a + f) / A) / V * 0.7,
                       QStringLiteral("[%1/%2] %3 ↔ %4: %5")
                           .arg(vi + 1)
                           .arg(V)
                           .arg(file_name(clip.path), file_name(r.path), m),
                       e);
            };
            in.video_wav_path = clip.wav;
            in.audio_wav_path = r.wav;
            in.video_data = samples;
            in.audio_onset_cache = r.onsets;
            in.ltc_v_cache = timecode;
            in.ltc_a_cache = r.timecode;
            in.video_timecode = clip.info.timecode();
            in.audio_timecode = r.info.timecode();
            in.video_duration = clip.info.duration();
            in.audio_duration = r.info.duration();
            in.video_analysis = analysis;
            in.video_preview = preview;
            in.audio_preview = r.preview;
            in.successful_only = true;
            in.drift_tolerant = drift_tolerant;
            SyncResult result = engine_.sync(in);
            if (result.success && (!best || result.confidence > best->first.confidence))
                best.emplace(std::move(result), a);
        }
        return best;
    }

    SyncEngine& engine_;
    const std::vector<RecordingData>& recordings_;
    const std::vector<ClipData>& clips_;
    const BatchProgress& progress_;
    StageClock& clock_;
    std::vector<std::optional<SyncResultEntry>> slots_;  // slot v written only by clip v's job
    std::atomic<int> decided_{0};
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
// so the recordings are analysed in parallel and while the other files are extracted. Each
// recording's data is written only by its analysis and read only after wait().
class RecordingAnalyses {
  public:
    RecordingAnalyses(SyncEngine& engine, ThreadPool& pool, std::vector<RecordingData>& recordings,
                      StageClock& clock)
        : engine_(engine), pool_(pool), recordings_(recordings), clock_(clock), analyses_(pool) {}

    // Queues the analysis of every recording listed with this path; any thread.
    void add(const QString& path, const QString& wav) {
        analyses_.submit([this, path, wav] {
            for (RecordingData& r : recordings_) {
                if (r.path == path) analyse(r, wav);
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
    std::unordered_map<QString, QString> audio_wavs, video_wavs;  // planned WAV of each file
    for (int a = 0; a < A; ++a) {
        auto& r = recordings[static_cast<std::size_t>(a)];
        r.path = audio_paths[a];
        audio_wavs.emplace(r.path, folder.wav("a_", r.path));
    }

    BatchPools pools(workers);
    RecordingAnalyses analyses(*this, pools.analysis, recordings, clock);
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
        [&](const QString& path, const QString& wav) {
            if (audio_wavs.contains(path) && audio_wavs.at(path) == wav) analyses.add(path, wav);
        });
    // Every recording is extracted whatever its probe says, so its extraction starts first.
    std::set<QString> queued;
    for (const RecordingData& r : recordings) {
        if (queued.insert(r.path).second) extraction.add(r.path, audio_wavs.at(r.path));
    }
    ProbeStage probes(pools.probes, audio_paths + video_paths, ffmpeg, ffprobe, *this, clock);
    for (int a = 0; a < A; ++a) {
        _check_cancelled();
        auto& r = recordings[static_cast<std::size_t>(a)];
        report(0.0, QStringLiteral("Анализ аудиофайла %1...").arg(file_name(r.path)),
               init_event(a, A));
        r.info = probes.result(static_cast<std::size_t>(a)).info;
    }
    for (int v = 0; v < V; ++v) {
        _check_cancelled();
        ClipData& c = clips[static_cast<std::size_t>(v)];
        c.path = video_paths[v];
        ProbeOutcome probed = probes.result(static_cast<std::size_t>(A + v));
        c.info = std::move(probed.info);
        c.problem = std::move(probed.problem);
        const QString wav = folder.wav("v_", c.path);
        if (!c.problem && c.info.has_audio() && video_wavs.emplace(c.path, wav).second)
            extraction.add(c.path, wav, c.info);
    }
    extraction.wait();
    analyses.wait();
    const auto wav_if_extracted = [&](const std::unordered_map<QString, QString>& planned,
                                      const QString& path) -> std::optional<QString> {
        const auto it = planned.find(path);
        if (it == planned.end() || !extraction.extracted(it->second) ||
            !QFileInfo::exists(it->second)) {
            return std::nullopt;
        }
        return it->second;
    };
    for (auto& r : recordings) r.wav = wav_if_extracted(audio_wavs, r.path);
    for (auto& c : clips) {
        c.wav = wav_if_extracted(video_wavs, c.path);
        c.extraction_failure = extraction.failure(c.path);
    }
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
        report(0.2,
               QStringLiteral("Аудиофайл %1 не используется: %2").arg(file_name(r.path), cause), e);
    }

    ClipJobs jobs(*this, recordings, clips, progress_cb, clock);
    rethrow_first(
        for_each_index(pools.analysis, clips.size(), workers, [&](std::size_t v) { jobs.run(v); }));
    clock.log();
    _check_cancelled();
    return collect_entries(jobs.take_slots());
}

}  // namespace corvalo
