// Batch synchronisation: every clip against every recording, with per-file work done once.
#include <QCryptographicHash>
#include <QDir>
#include <QFileInfo>
#include <QTemporaryDir>

#if defined(__GLIBC__)
#include <malloc.h>
#endif

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <exception>
#include <future>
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

namespace corvalo {
namespace {

QString file_name(const QString& path) { return QFileInfo(path).fileName(); }

// Runs job(i) for i = 0 .. count - 1 on `workers` threads, started in index order; returns each
// job's escaped exception (null when it returned).
std::vector<std::exception_ptr> run_pool(std::size_t count, int workers,
                                         const std::function<void(std::size_t)>& job) {
    std::vector<std::exception_ptr> failures(count);
    std::atomic<std::size_t> next{0};
    const auto worker = [&] {
        for (std::size_t i = next++; i < count; i = next++) {
            try {
                job(i);
            } catch (...) {
                failures[i] = std::current_exception();
            }
        }
    };
    std::vector<std::thread> threads;
    const std::size_t n =
        std::min<std::size_t>(count, static_cast<std::size_t>(std::max(1, workers)));
    for (std::size_t t = 0; t < n; ++t) threads.emplace_back(worker);
    for (std::thread& t : threads) t.join();
    return failures;
}

void rethrow_first(const std::vector<std::exception_ptr>& failures) {
    for (const auto& f : failures) {
        if (f) std::rethrow_exception(f);
    }
}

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

// The extraction pool: jobs are queued as they become known (the recordings first, then each clip
// as soon as its probe says it has sound) and run in that order on `workers` threads, so the long
// recordings are extracted while the clips are still being probed. A finished extraction is
// reported under the pool's lock with the final number of jobs: one that finishes before the last
// job is queued is held back, and close() sends the held reports in the order the extractions
// finished. The workers go on meanwhile; after each extraction, `then` runs on the worker with
// the file's path and WAV (the batch analyses a recording there as soon as its WAV exists).
class ExtractionPool {
  public:
    using Report = std::function<void(const QString& path, int done, int total)>;
    using Then = std::function<void(const QString& path, const QString& wav)>;

    ExtractionPool(SyncEngine& engine, int workers, StageClock& clock, Report report, Then then)
        : engine_(engine), clock_(clock), report_(std::move(report)), then_(std::move(then)) {
        for (int t = 0; t < std::max(1, workers); ++t) threads_.emplace_back([this] { run(); });
    }
    ~ExtractionPool() { wait(); }

    void add(const QString& path, const QString& wav) {
        std::lock_guard lock(mutex_);
        queue_.push_back({path, wav});
        ++total_;
        wake_.notify_one();
    }
    // No more jobs.
    void close() {
        std::lock_guard lock(mutex_);
        if (closed_) return;
        closed_ = true;
        for (const QString& path : held_) report_(path, ++done_, total_);
        held_.clear();
        wake_.notify_all();
    }
    // Closes and waits for every job.
    void wait() {
        close();
        for (std::thread& t : threads_) {
            if (t.joinable()) t.join();
        }
    }
    // The WAVs written; valid after wait().
    const std::set<QString>& extracted() const { return extracted_; }

  private:
    struct Job {
        QString path;
        QString wav;
    };

    void run() {
        while (true) {
            Job job;
            {
                std::unique_lock lock(mutex_);
                wake_.wait(lock, [&] { return !queue_.empty() || closed_; });
                if (queue_.empty()) return;
                job = std::move(queue_.front());
                queue_.pop_front();
            }
            if (engine_.cancel_requested()) continue;
            try {
                {
                    const StageClock::Job timed(clock_, StageClock::extraction);
                    engine_._extract_audio(job.path, job.wav);
                }
                {
                    std::lock_guard lock(mutex_);
                    extracted_.insert(job.wav);
                    if (closed_) {
                        report_(job.path, ++done_, total_);
                    } else {
                        held_.push_back(job.path);
                    }
                }
            } catch (const std::exception& e) {
                log::error("Ошибка извлечения аудио для %s: %s", job.path, e.what());
                continue;
            }
            then_(job.path, job.wav);
        }
    }

    SyncEngine& engine_;
    StageClock& clock_;
    const Report report_;
    const Then then_;
    std::mutex mutex_;  // guards everything below
    std::condition_variable wake_;
    std::deque<Job> queue_;
    bool closed_ = false;
    int total_ = 0;
    int done_ = 0;
    std::set<QString> extracted_;
    std::vector<QString> held_;  // finished before close(), not reported yet
    std::vector<std::thread> threads_;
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

    // The job of clip v (process_video). Raises only CancelledError.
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
        if (!clip.wav) return early(QStringLiteral("Ошибка извлечения аудио"));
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

}  // namespace

std::vector<SyncResultEntry> SyncEngine::sync_batch(const QStringList& video_paths,
                                                    const QStringList& audio_paths,
                                                    const BatchProgress& progress_cb,
                                                    std::optional<int> max_workers) {
    log::info("=== SYNC_BATCH START: %d видео, %d аудио ===", static_cast<int>(video_paths.size()),
              static_cast<int>(audio_paths.size()));
    const unsigned cores = std::thread::hardware_concurrency();
    const int workers = max_workers ? std::max(1, *max_workers)
                                    : static_cast<int>(cores ? std::min(4u, cores) : 4u);
    if (video_paths.isEmpty()) return {};
    fix_allocator_threshold();

    QTemporaryDir folder(QDir(QDir::tempPath()).filePath(QStringLiteral("corvalo_batch_XXXXXX")));
    folder.setAutoRemove(false);
    const QString batch_dir = folder.path();
    struct Cleanup {
        QTemporaryDir& dir;
        ~Cleanup() {
            if (dir.isValid() && !dir.remove()) {
                log::error("Ошибка очистки временных файлов батча %s: %s", dir.path(),
                           "folder not removed");
            }
        }
    } cleanup{folder};
    if (!folder.isValid()) throw std::runtime_error("cannot create the batch folder");

    const auto report = [&](double fraction, const QString& message, const ProgressEvent& event) {
        if (progress_cb) progress_cb(fraction, message, event);
    };
    const auto init_event = [](int index, int total) {
        ProgressEvent e;
        e.type = "init";
        e.index = index;
        e.total = total;
        return e;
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
        audio_wavs.emplace(r.path, QDir(batch_dir).filePath(wav_name("a_", r.path)));
    }
    // A recording is analysed on a thread of its own as soon as its WAV exists, so the recordings
    // are analysed in parallel and while the other files are extracted. Its report is sent later,
    // in list order (below). Each recording's data is written only by its analysis and read only
    // after every analysis has finished.
    const auto analyse = [&](const QString& path, const QString& wav) {
        for (RecordingData& r : recordings) {
            if (r.path != path || cancel_requested() || !QFileInfo::exists(wav)) continue;
            const StageClock::Job timed(clock, StageClock::recording_analysis);
            try {
                const bool from_file = shortcuts_enabled();
                std::vector<SourcePtr> signals;
                if (!from_file) {  // the whole file in memory, as a check of the passes over blocks
                    const SampleBlock block = read_wav(wav);
                    for (SignalPtr& x : _extract_channel_signals(&block)) {
                        signals.push_back(std::make_shared<const MemorySignal>(std::move(x)));
                    }
                }
                // The timecode and the preview of the first signal (the mix) run beside the
                // onset sequences, from the start.
                const SourcePtr first = from_file ? wav_first_signal(wav) : signals.front();
                auto timecode = std::async(std::launch::async, [&] {
                    const StageClock::Job beside(clock, StageClock::recording_analysis);
                    if (const auto* memory = dynamic_cast<const MemorySignal*>(first.get())) {
                        r.preview = std::make_shared<const std::vector<float>>(
                            preview_of(*memory->signal()));
                        return decode_ltc_from_audio(*memory->signal(), SAMPLE_RATE);
                    }
                    r.preview = std::make_shared<const std::vector<float>>(preview_of(*first));
                    return decode_ltc_from_audio(*first, SAMPLE_RATE);
                });
                try {
                    r.onsets = from_file ? make_wav_onset_record(wav, nullptr, {}, workers, &clock)
                                         : make_onset_record(signals, nullptr, {}, workers, &clock);
                } catch (...) {
                    timecode.wait();
                    throw;
                }
                r.timecode = timecode.get();
            } catch (const std::exception& e) {
                log::error("Не удалось рассчитать онсеты для %s: %s", r.path, e.what());
            }
        }
    };
    std::mutex analyses_mutex;                // guards analyses
    std::vector<std::future<void>> analyses;  // waited for on every way out
    ExtractionPool pool(
        *this, workers, clock,
        [&](const QString& path, int done, int total) {
            report(static_cast<double>(done) / total * 0.2,
                   QStringLiteral("Извлечено аудио из %1 (%2/%3)...")
                       .arg(file_name(path))
                       .arg(done)
                       .arg(total),
                   init_event(done - 1, total));
        },
        [&](const QString& path, const QString& wav) {
            if (!audio_wavs.contains(path) || audio_wavs.at(path) != wav) return;
            std::lock_guard lock(analyses_mutex);
            analyses.push_back(std::async(std::launch::async, analyse, path, wav));
        });
    // Every recording is extracted whatever its probe says, so its extraction starts first.
    std::set<QString> queued;
    for (const RecordingData& r : recordings) {
        if (queued.insert(r.path).second) pool.add(r.path, audio_wavs.at(r.path));
    }
    // The probes run on a pool of their own meanwhile; their reports and results are taken in
    // list order here.
    std::vector<MediaInfo> infos(static_cast<std::size_t>(A + V));
    std::vector<bool> probed(infos.size(), false);
    std::mutex probe_mutex;  // guards infos and probed
    std::condition_variable probe_done;
    std::thread prober([&] {
        run_pool(infos.size(), workers, [&](std::size_t i) {
            const StageClock::Job timed(clock, StageClock::probes);
            const QString& path = i < static_cast<std::size_t>(A)
                                      ? audio_paths[static_cast<int>(i)]
                                      : video_paths[static_cast<int>(i) - A];
            MediaInfo info;  // a probe never fails: anything unexpected gives the defaults
            try {
                if (!cancel_requested()) info = get_media_info(path, ffmpeg, ffprobe);
            } catch (const std::exception& e) {
                log::debug("Probe failed for %s: %s", path, e.what());
            } catch (...) {
                log::debug("Probe failed for %s", path);
            }
            std::lock_guard lock(probe_mutex);
            infos[i] = std::move(info);
            probed[i] = true;
            probe_done.notify_all();
        });
    });
    struct Joiner {
        std::thread& t;
        ~Joiner() { t.join(); }
    } join_prober{prober};
    const auto probe_result = [&](std::size_t i) {
        std::unique_lock lock(probe_mutex);
        probe_done.wait(lock, [&] { return probed[i]; });
        return infos[i];
    };
    for (int a = 0; a < A; ++a) {
        _check_cancelled();
        auto& r = recordings[static_cast<std::size_t>(a)];
        report(0.0, QStringLiteral("Анализ аудиофайла %1...").arg(file_name(r.path)),
               init_event(a, A));
        r.info = probe_result(static_cast<std::size_t>(a));
    }
    for (int v = 0; v < V; ++v) {
        _check_cancelled();
        ClipData& c = clips[static_cast<std::size_t>(v)];
        c.path = video_paths[v];
        c.info = probe_result(static_cast<std::size_t>(A + v));
        const QString wav = QDir(batch_dir).filePath(wav_name("v_", c.path));
        if (c.info.has_audio() && video_wavs.emplace(c.path, wav).second) pool.add(c.path, wav);
    }
    pool.wait();
    for (std::future<void>& f : analyses) f.wait();
    const auto wav_if_extracted = [&](const std::unordered_map<QString, QString>& planned,
                                      const QString& path) -> std::optional<QString> {
        const auto it = planned.find(path);
        if (it == planned.end() || !pool.extracted().contains(it->second) ||
            !QFileInfo::exists(it->second)) {
            return std::nullopt;
        }
        return it->second;
    };
    for (auto& r : recordings) r.wav = wav_if_extracted(audio_wavs, r.path);
    for (auto& c : clips) c.wav = wav_if_extracted(video_wavs, c.path);
    _check_cancelled();

    // The analysis reports, in list order, for the recordings that have a WAV.
    for (int a = 0; a < A; ++a) {
        _check_cancelled();
        const RecordingData& r = recordings[static_cast<std::size_t>(a)];
        if (r.wav)
            report(0.2, QStringLiteral("Анализ спектра онсетов %1...").arg(file_name(r.path)),
                   init_event(a, A));
    }

    ClipJobs jobs(*this, recordings, clips, progress_cb, clock);
    rethrow_first(run_pool(clips.size(), workers, [&](std::size_t v) { jobs.run(v); }));
    clock.log();
    _check_cancelled();

    std::vector<std::optional<SyncResultEntry>> slots = jobs.take_slots();
    check_chronology(slots);
    std::vector<SyncResultEntry> entries;
    entries.reserve(slots.size());
    for (auto& s : slots) {
        if (s) entries.push_back(std::move(*s));
    }
    return entries;
}

}  // namespace corvalo
