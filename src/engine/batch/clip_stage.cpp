#include "engine/batch/clip_stage.h"

#include <QFileInfo>
#include <condition_variable>
#include <exception>
#include <functional>
#include <limits>
#include <mutex>
#include <utility>

#include "engine/analysis.h"
#include "engine/audio.h"
#include "engine/drift_search.h"
#include "engine/ltc_decoder.h"
#include "engine/preview.h"
#include "engine/search/arrival_agreement.h"
#include "engine/timecode/timecode_sync.h"
#include "shared/log.h"

#if defined(__GLIBC__)
#include <malloc.h>
#endif

namespace corvalo {
namespace {

QString file_name(const QString& path) { return QFileInfo(path).fileName(); }

// The last round's searches band-pass and transform second-long slices by the dozen on every
// worker; glibc keeps what they free inside each worker's arena, between the small blocks that
// outlive them (entries, reports), so the arenas only grow. Handing the free pages back when
// such a clip is decided keeps memory near what is in use.
void return_free_memory() {
#if defined(__GLIBC__)
    malloc_trim(0);
#endif
}

// A pair's progress report, held until the reports of the pairs before it are sent.
struct PairReport {
    double fraction;
    QString message;
    ProgressEvent event;
};

// What the pairs of one clip share: its samples, their mix and its analysis (made by the clip's
// start, or by the first pair that needs it when the start did not keep it). Kept while pairs of
// the clip are queued, read again when later pairs come.
struct ClipInput {
    std::shared_ptr<const SampleBlock> samples;
    SignalPtr mono;
    std::shared_ptr<const ClipAnalysis> analysis;  // set under ClipWork::building
};

// One step of a clip's search: recordings in the order their results are weighed, and per
// position the pair's state.
struct PairSlot {
    bool queued = false;
    bool finished = false;
    std::vector<PairReport> held;  // reports made before the pairs ahead had finished
    std::optional<SyncResult> result;
    std::exception_ptr failure;
};

struct ClipWork {
    enum class Phase { waiting, parked, searching, decided };
    Phase phase = Phase::waiting;
    bool drift_round = false;
    // The last round, for a clip that no recording accepted: the direct-sound arrivals decide.
    bool arrivals_round = false;
    // The message of the first pair that found the clip's sound at two places equally well.
    QString ambiguous;
    bool placed_step = false;  // the step of the recordings whose timecode holds the clip
    std::vector<int> rest;     // the other recordings, searched when the placed ones accept nothing
    // The placed step's best when the sound left it unconfirmed, weighed with the other
    // recordings' results.
    std::optional<std::pair<SyncResult, int>> unconfirmed;
    std::vector<int> order;  // the step's recordings
    std::vector<PairSlot> slots;
    std::size_t cursor = 0;  // the first slot whose reports are not all sent
    std::size_t finished = 0;
    int pending = 0;  // queued or running pairs
    std::shared_ptr<ClipInput> input;
    std::optional<std::optional<LtcResult>> timecode;
    std::shared_ptr<const std::vector<float>> preview;
    std::optional<SourceTimecode> placing;
    double cpu = 0.0;
    std::mutex building;  // one thread builds the clip's input at a time
};

}  // namespace

class ClipStage::Impl {
  public:
    Impl(SyncEngine& engine, ThreadPool& pool, const std::vector<RecordingData>& recordings,
         const std::vector<ClipData>& clips, const BatchProgress& progress, StageClock& clock)
        : engine_(engine),
          recordings_(recordings),
          clips_(clips),
          progress_(progress),
          clock_(clock),
          work_(clips.size()),
          slots_(clips.size()),
          reported_(clips.size()),
          ready_(recordings.size(), false),
          tasks_(pool, ThreadPool::normal),
          late_tasks_(pool, ThreadPool::last) {}

    // Recording a has its data, or will have none (no WAV); once per recording.
    void recording_ready(std::size_t a) {
        std::vector<std::size_t> complete;
        {
            std::lock_guard lock(mutex_);
            ready_[a] = true;
            ++ready_count_;
            for (std::size_t v = 0; v < work_.size(); ++v) {
                ClipWork& w = work_[v];
                if (w.phase != ClipWork::Phase::searching) continue;
                for (std::size_t k = 0; k < w.order.size(); ++k) {
                    if (static_cast<std::size_t>(w.order[k]) == a && queue_slot(v, k))
                        complete.push_back(v);
                }
            }
            if (all_ready()) {
                for (std::size_t v = 0; v < work_.size(); ++v) {
                    if (work_[v].phase == ClipWork::Phase::parked) submit([this, v] { resume(v); });
                }
            }
        }
        for (std::size_t v : complete) step_complete(v, nullptr);
    }

    // Clip v is probed and its extraction done or not needed; once per clip.
    void clip_ready(std::size_t v) {
        std::lock_guard lock(mutex_);
        submit([this, v] { start(v); }, ThreadPool::last);
    }

    // Waits for every task (after the last ready call); rethrows a cancel a pair raised.
    void wait() {
        {
            std::unique_lock lock(mutex_);
            idle_.wait(lock, [&] { return outstanding_ == 0; });
        }
        tasks_.wait();
        late_tasks_.wait();
        if (cancelled_) std::rethrow_exception(cancelled_);
    }

    std::vector<std::optional<SyncResultEntry>> take_slots() { return std::move(slots_); }

  private:
    int clip_count() const { return static_cast<int>(clips_.size()); }
    // The pairs the last round searches for a clip: every recording with sound.
    int arrival_tries() const {
        int n = 0;
        for (const RecordingData& r : recordings_) n += r.wav.has_value();
        return std::max(1, n);
    }
    // Whether the last round could accept the clip in any recording: a clip too short for enough
    // windows of agreement is not searched again, since no placement of it could be taken (its
    // entry stays what the rounds before left). Without the clip's sound at hand it is searched.
    bool arrivals_could_decide(const ClipInput* input) const {
        if (!input || !input->mono) return true;
        const auto clip = static_cast<double>(input->mono->size());
        const int tries = arrival_tries();
        for (const RecordingData& r : recordings_) {
            if (!r.wav) continue;
            double longest = r.onsets ? 0.0 : std::numeric_limits<double>::infinity();
            if (r.onsets) {
                for (const SourcePtr& signal : r.onsets->signals)
                    longest = std::max(longest, static_cast<double>(signal->size()));
            }
            if (arrivals_could_accept(clip, longest, tries)) return true;
        }
        return false;
    }
    int recording_count() const { return static_cast<int>(recordings_.size()); }
    bool all_ready() const { return ready_count_ == recordings_.size(); }

    void report(double fraction, const QString& message, const ProgressEvent& event) const {
        if (progress_) progress_(fraction, message, event);
    }

    // Called in the handler of a CancelledError: the stage ends with it.
    void note_cancel() {
        std::lock_guard lock(mutex_);
        if (!cancelled_) cancelled_ = std::current_exception();
    }

    // Queues a task of the stage; the caller holds the mutex.
    void submit(std::function<void()> task, ThreadPool::Rank rank = ThreadPool::normal) {
        ++outstanding_;
        const auto run = [this, task = std::move(task)] {
            if (!engine_.cancel_requested()) task();
            std::lock_guard lock(mutex_);
            if (--outstanding_ == 0) idle_.notify_all();
        };
        (rank == ThreadPool::last ? late_tasks_ : tasks_).submit(run);
    }

    // The first steps of a clip: the outcomes that need no search, then its sound read, its
    // timecode and preview made, and its search begun.
    void start(std::size_t v) {
        const ClipData& clip = clips_[v];
        ClipWork& w = work_[v];
        const StageClock::Job timed(clock_, StageClock::clip_jobs);
        try {
            SyncResultEntry entry = new_entry(clip);
            if (clip.problem) {
                entry.message = *clip.problem;
                return decide(v, std::move(entry), true, timed.cpu());
            }
            if (!clip.info.has_audio()) {
                if (clip.info.timecode()) return park(v, timed.cpu());
                return decide_without_sound(v, timed.cpu());
            }
            const auto early = [&](const QString& message) {
                entry.message = message;
                decide(v, std::move(entry), false, timed.cpu());
            };
            if (recordings_.empty())
                return early(QStringLiteral("Нет аудиофайлов для синхронизации"));
            if (!clip.wav) {
                return early(clip.extraction_failure ? QStringLiteral("Ошибка извлечения аудио: ") +
                                                           *clip.extraction_failure
                                                     : QStringLiteral("Ошибка извлечения аудио"));
            }
            auto input = std::make_shared<ClipInput>();
            try {
                input->samples = std::make_shared<const SampleBlock>(read_wav(*clip.wav));
            } catch (const std::exception& e) {
                log::error("Не удалось прочитать видео WAV для %s: %s", clip.path, e.what());
                return early(QStringLiteral("Ошибка чтения аудио: ") + QString::fromUtf8(e.what()));
            }
            input->mono = mono_mix(*input->samples);
            std::optional<LtcResult> timecode =
                decode_ltc_from_audio(*input->mono, SyncEngine::SAMPLE_RATE);
            auto preview = std::make_shared<const std::vector<float>>(preview_of(*input->mono));
            const std::optional<SourceTimecode> placing =
                placing_timecode(timecode, clip.info.timecode(), SyncEngine::SAMPLE_RATE);
            // Made here, before any pair is queued, so that the clip's first pairs do not all
            // wait for one of them to make it.
            input->analysis = make_clip_analysis(*input->samples, input->mono,
                                                 engine_.calibration_profile().get());
            std::vector<std::size_t> complete;
            {
                std::lock_guard lock(mutex_);
                w.timecode = std::move(timecode);
                w.preview = std::move(preview);
                w.placing = placing;
                w.cpu += timed.cpu();
                if (placing && !all_ready()) {
                    w.phase = ClipWork::Phase::parked;
                    return;
                }
                if (begin_round(v, false, false, input)) complete.push_back(v);
            }
            for (std::size_t c : complete) step_complete(c, nullptr);
        } catch (const CancelledError&) {
            note_cancel();
        } catch (...) {
            fail(v, std::current_exception(), timed.cpu());
        }
    }

    void park(std::size_t v, double cpu) {
        std::lock_guard lock(mutex_);
        work_[v].cpu += cpu;
        if (all_ready()) {
            submit([this, v] { resume(v); });
        } else {
            work_[v].phase = ClipWork::Phase::parked;
        }
    }

    // A clip that waited for every recording.
    void resume(std::size_t v) {
        const StageClock::Job timed(clock_, StageClock::clip_jobs);
        try {
            if (!clips_[v].info.has_audio()) return decide_without_sound(v, timed.cpu());
            bool complete = false;
            {
                std::lock_guard lock(mutex_);
                work_[v].cpu += timed.cpu();
                complete = begin_round(v, false, false, nullptr);
            }
            if (complete) step_complete(v, nullptr);
        } catch (const CancelledError&) {
            note_cancel();
        } catch (...) {
            fail(v, std::current_exception(), timed.cpu());
        }
    }

    // Starts the normal or the drift-tolerant search of clip v, or the one where the direct-sound
    // arrivals decide: the recordings whose timecode holds the clip first, when there are any,
    // else every recording in list order. The caller holds the mutex; true when the first step is
    // complete already.
    bool begin_round(std::size_t v, bool drift, bool arrivals, std::shared_ptr<ClipInput> input) {
        ClipWork& w = work_[v];
        const ClipData& clip = clips_[v];
        w.drift_round = drift;
        w.arrivals_round = arrivals;
        std::vector<int> placed, rest;
        for (int a = 0; a < recording_count(); ++a) {
            const RecordingData& r = recordings_[static_cast<std::size_t>(a)];
            const auto rec_tc = w.placing ? recording_timecode(r) : std::nullopt;
            const bool holds =
                rec_tc && span_inside(timecode_offset(*w.placing, *rec_tc), clip.info.duration(),
                                      r.info.duration(), *w.placing);
            (holds ? placed : rest).push_back(a);
        }
        w.placed_step = !placed.empty();
        if (w.placed_step) {
            w.rest = std::move(rest);
            return begin_step(v, std::move(placed), std::move(input));
        }
        w.rest.clear();
        return begin_step(v, std::move(rest), std::move(input));
    }

    // The caller holds the mutex; true when the step is complete already.
    bool begin_step(std::size_t v, std::vector<int> order, std::shared_ptr<ClipInput> input) {
        ClipWork& w = work_[v];
        w.phase = ClipWork::Phase::searching;
        w.order = std::move(order);
        w.slots.assign(w.order.size(), PairSlot{});
        w.cursor = 0;
        w.finished = 0;
        w.input = std::move(input);
        bool complete = w.order.empty();
        for (std::size_t k = 0; k < w.order.size(); ++k) {
            if (ready_[static_cast<std::size_t>(w.order[k])] && queue_slot(v, k)) complete = true;
        }
        advance_reports(w);
        if (w.pending == 0) w.input.reset();
        return complete;
    }

    // Queues the pair of slot k, whose recording is ready, or finishes the slot at once when the
    // recording has no WAV. The caller holds the mutex; true when that completes the step.
    bool queue_slot(std::size_t v, std::size_t k) {
        ClipWork& w = work_[v];
        PairSlot& slot = w.slots[k];
        if (slot.queued) return false;
        slot.queued = true;
        const auto a = static_cast<std::size_t>(w.order[k]);
        if (!recordings_[a].wav) {
            slot.finished = true;
            ++w.finished;
            advance_reports(w);
            return w.finished == w.slots.size();
        }
        ++w.pending;
        submit([this, v, k, a] { run_pair(v, k, a); });
        return false;
    }

    // Sends the held reports of the slots whose turn has come. The caller holds the mutex.
    void advance_reports(ClipWork& w) {
        while (w.cursor < w.slots.size()) {
            PairSlot& slot = w.slots[w.cursor];
            for (const PairReport& r : slot.held) report(r.fraction, r.message, r.event);
            slot.held.clear();
            if (!slot.finished) return;
            ++w.cursor;
        }
    }

    void pair_report(std::size_t v, std::size_t k, PairReport r) {
        std::lock_guard lock(mutex_);
        ClipWork& w = work_[v];
        if (k == w.cursor) {
            report(r.fraction, r.message, r.event);
        } else {
            w.slots[k].held.push_back(std::move(r));
        }
    }

    // The clip's input for a pair, built when no queued pair holds it.
    std::shared_ptr<ClipInput> input_for_pair(std::size_t v) {
        ClipWork& w = work_[v];
        std::lock_guard building(w.building);
        std::shared_ptr<ClipInput> input;
        {
            std::lock_guard lock(mutex_);
            input = w.input;
        }
        if (!input) {
            input = std::make_shared<ClipInput>();
            input->samples = std::make_shared<const SampleBlock>(read_wav(*clips_[v].wav));
            input->mono = mono_mix(*input->samples);
        }
        if (!input->analysis) {
            input->analysis = make_clip_analysis(*input->samples, input->mono,
                                                 engine_.calibration_profile().get());
        }
        std::lock_guard lock(mutex_);
        w.input = input;  // this pair is pending, so it is kept until the last one ends
        return input;
    }

    void run_pair(std::size_t v, std::size_t k, std::size_t a) {
        const ClipData& clip = clips_[v];
        const RecordingData& r = recordings_[a];
        ClipWork& w = work_[v];
        std::shared_ptr<ClipInput> input;
        std::optional<SyncResult> result;
        std::exception_ptr failure;
        double cpu = 0.0;
        {
            const StageClock::Job timed(clock_, StageClock::clip_jobs);
            try {
                input = input_for_pair(v);
                const int A = recording_count(), V = clip_count(), vi = static_cast<int>(v),
                          ai = static_cast<int>(a);
                SyncInputs in;
                in.video_path = clip.path;
                in.audio_path = r.path;
                in.progress_cb = [&, k, ai](double f, const QString& m) {
                    // The last round repeats pairs already reported; its reports would take the
                    // clip's share of the bar back.
                    if (in.arrival_tries > 0) return;
                    ProgressEvent e;
                    e.type = "scanning";
                    e.video_index = vi;
                    e.audio_index = ai;
                    pair_report(v, k,
                                {0.25 + (vi + (ai + f) / A) / V * 0.7,
                                 QStringLiteral("[%1/%2] %3 ↔ %4: %5")
                                     .arg(vi + 1)
                                     .arg(V)
                                     .arg(file_name(clip.path), file_name(r.path), m),
                                 e});
                };
                std::optional<std::optional<LtcResult>> timecode;
                {
                    std::lock_guard lock(mutex_);
                    timecode = w.timecode;
                    in.video_preview = w.preview;
                    in.drift_tolerant = w.drift_round;
                    if (w.arrivals_round) in.arrival_tries = arrival_tries();
                }
                in.video_wav_path = clip.wav;
                in.audio_wav_path = r.wav;
                in.video_data = input->samples;
                in.audio_onset_cache = r.onsets;
                in.ltc_v_cache = timecode;
                in.ltc_a_cache = r.timecode;
                in.video_timecode = clip.info.timecode();
                in.audio_timecode = r.info.timecode();
                in.video_duration = clip.info.duration();
                in.audio_duration = r.info.duration();
                in.video_analysis = input->analysis;
                in.audio_preview = r.preview;
                in.successful_only = true;
                result = engine_.sync(in);
            } catch (const CancelledError&) {
                return note_cancel();
            } catch (...) {
                failure = std::current_exception();
            }
            cpu = timed.cpu();
        }
        {
            std::lock_guard lock(mutex_);
            PairSlot& slot = w.slots[k];
            slot.result = std::move(result);
            slot.failure = failure;
            slot.finished = true;
            ++w.finished;
            --w.pending;
            w.cpu += cpu;
            advance_reports(w);
            if (w.finished < w.slots.size()) {
                if (w.pending == 0) w.input.reset();
                return;
            }
        }
        step_complete(v, std::move(input));
    }

    // Every pair of the clip's step is in: weigh them in order, then the next step, the
    // drift-tolerant round or the decision. input: the clip's, when the caller still holds it.
    void step_complete(std::size_t v, std::shared_ptr<ClipInput> input) {
        ClipWork& w = work_[v];
        std::optional<std::pair<SyncResult, int>> best;
        std::exception_ptr failure;
        while (true) {
            if (engine_.cancel_requested()) return;
            std::lock_guard lock(mutex_);
            if (!best && w.unconfirmed) best = std::exchange(w.unconfirmed, std::nullopt);
            for (std::size_t k = 0; k < w.slots.size() && !failure; ++k) {
                PairSlot& slot = w.slots[k];
                failure = slot.failure;
                // The last round's ambiguity is not the clip's message: the rounds before, which
                // found none, keep the entry as it was.
                if (slot.result && slot.result->ambiguous && w.ambiguous.isEmpty() &&
                    !w.arrivals_round)
                    w.ambiguous = slot.result->message;
                if (slot.result && slot.result->success &&
                    (!best || preferred_match(*slot.result, best->first)))
                    best.emplace(std::move(*slot.result), w.order[k]);
            }
            // A timecode placement that the clip's sound left unconfirmed still lets the other
            // recordings be searched: a match the sound confirms there is preferred.
            if (failure || (best && !best->first.sound_unconfirmed)) break;
            bool complete = false;
            if (w.placed_step && !w.rest.empty()) {
                w.placed_step = false;
                w.unconfirmed = std::exchange(best, std::nullopt);
                complete = begin_step(v, std::move(w.rest), std::move(input));
            } else if (!best && !w.drift_round && !w.arrivals_round &&
                       drift_search_applies(clips_[v].info.duration(),
                                            engine_.calibration_profile().get())) {
                // Only a long clip that no recording accepted gets the drift-tolerant search, so
                // every clip that the normal search syncs keeps its result.
                complete = begin_round(v, true, false, std::move(input));
            } else if (!best && !w.arrivals_round && arrivals_could_decide(input.get())) {
                // Then the direct-sound arrivals decide, for a clip whose onsets the room or the
                // noise left too faint for the noise rules, or whose match the verification's
                // envelopes did not survive.
                complete = begin_round(v, false, true, std::move(input));
            } else {
                break;
            }
            if (!complete) return;
        }
        QString ambiguous;
        bool last_round = false;
        {
            std::lock_guard lock(mutex_);
            w.input.reset();
            ambiguous = w.ambiguous;
            last_round = w.arrivals_round;
        }
        if (failure) {
            fail(v, failure);
        } else {
            SyncResultEntry entry = new_entry(clips_[v]);
            if (best) fill(entry, best->first, recordings_[static_cast<std::size_t>(best->second)]);
            if (!best && !ambiguous.isEmpty()) entry.message = ambiguous;
            decide(v, std::move(entry), true, 0.0);
        }
        if (last_round) return_free_memory();
    }

    static SyncResultEntry new_entry(const ClipData& clip) {
        SyncResultEntry entry;
        entry.video_path = clip.path;
        entry.video_info = clip.info;
        entry.video_timecode = clip.info.timecode();
        return entry;
    }

    void decide_without_sound(std::size_t v, double cpu) {
        SyncResultEntry entry = new_entry(clips_[v]);
        if (const auto placed = place_without_sound(clips_[v])) {
            fill(entry, placed->result, recordings_[placed->recording]);
        } else {
            entry.message = QStringLiteral("Нет аудиодорожки в видео");
        }
        decide(v, std::move(entry), true, cpu);
    }

    // The failure variant of the entry, stored without a report.
    void fail(std::size_t v, const std::exception_ptr& failure, double cpu = 0.0) {
        const ClipData& clip = clips_[v];
        QString what;
        try {
            std::rethrow_exception(failure);
        } catch (const std::exception& e) {
            log::exception(log::format("Ошибка при обработке видео %s", clip.path), e);
            what = QString::fromUtf8(e.what());
        } catch (...) {
            log::error("Ошибка при обработке видео %s", clip.path);
        }
        SyncResultEntry failed;
        failed.video_path = clip.path;
        failed.video_info = clip.info;
        failed.audio_path.reset();
        failed.is_phase_inverted.reset();
        failed.message = QStringLiteral("Ошибка: ") + what;
        decide(v, std::move(failed), false, cpu);
    }

    // Stores clip v's entry and sends the reports of the decided clips whose turn has come, in
    // list order: a clip decided with `reported` gets its clip-decided report.
    void decide(std::size_t v, SyncResultEntry entry, bool reported, double cpu) {
        std::lock_guard lock(mutex_);
        ClipWork& w = work_[v];
        w.phase = ClipWork::Phase::decided;
        w.cpu += cpu;
        log::debug("Batch clip %s: CPU %.3f s", file_name(clips_[v].path), w.cpu);
        // What the search kept goes with the decision, so memory does not grow with the pairs.
        w.slots = {};
        w.order = {};
        w.rest = {};
        w.input.reset();
        w.preview.reset();
        slots_[v] = std::move(entry);
        reported_[v] = reported;
        while (next_report_ < work_.size() &&
               work_[next_report_].phase == ClipWork::Phase::decided) {
            const std::size_t d = next_report_++;
            if (!reported_[d]) continue;
            const SyncResultEntry& decided = *slots_[d];
            const QString message = decided.message == QStringLiteral("Нет аудиодорожки в видео")
                                        ? QStringLiteral("нет аудиодорожки")
                                        : decided.message;
            ProgressEvent e;
            e.type = "video_done";
            e.index = static_cast<int>(d);
            e.total = clip_count();
            e.item = decided;
            report(0.25 + static_cast<double>(++decided_) / clip_count() * 0.7,
                   file_name(clips_[d].path) + QStringLiteral(": ") + message, e);
        }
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

    SyncEngine& engine_;
    const std::vector<RecordingData>& recordings_;
    const std::vector<ClipData>& clips_;
    const BatchProgress& progress_;
    StageClock& clock_;
    std::mutex mutex_;  // guards everything below but the task groups
    std::condition_variable idle_;
    std::size_t outstanding_ = 0;  // tasks queued or running
    std::exception_ptr cancelled_;
    std::vector<ClipWork> work_;
    std::vector<std::optional<SyncResultEntry>> slots_;
    std::vector<bool> reported_;
    std::size_t next_report_ = 0;  // the first clip whose decision is not yet reported
    int decided_ = 0;              // clip-decided reports sent
    std::vector<bool> ready_;      // per recording
    std::size_t ready_count_ = 0;
    // Last: waited for before the members above go. The clip starts come after the pairs, so
    // queued pairs keep the clips read few.
    TaskGroup tasks_;
    TaskGroup late_tasks_;
};

ClipStage::ClipStage(SyncEngine& engine, ThreadPool& pool,
                     const std::vector<RecordingData>& recordings,
                     const std::vector<ClipData>& clips, const BatchProgress& progress,
                     StageClock& clock)
    : impl_(std::make_unique<Impl>(engine, pool, recordings, clips, progress, clock)) {}

ClipStage::~ClipStage() = default;

void ClipStage::recording_ready(std::size_t a) { impl_->recording_ready(a); }
void ClipStage::clip_ready(std::size_t v) { impl_->clip_ready(v); }
void ClipStage::wait() { impl_->wait(); }
std::vector<std::optional<SyncResultEntry>> ClipStage::take_slots() { return impl_->take_slots(); }

}  // namespace corvalo
