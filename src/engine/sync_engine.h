#pragma once
// SyncEngine: finds FFmpeg, extracts sound at 16 kHz, computes signal features, synchronises one
// clip with one recording (sync) and a shoot's clips with its recordings (sync_batch).
//
// Threads: one engine is shared by the controller's threads and the batch's worker pools.
// cancel / reset_cancel / _check_cancelled, the tool paths and the calibration profile are safe
// from any thread; the signal operations are static and stateless.
#include <QString>
#include <QStringList>
#include <array>
#include <atomic>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "engine/records.h"
#include "shared/process.h"

namespace corvalo {

using BandWeights = std::map<std::string, double>;

struct OnsetRecord;
struct ClipAnalysis;

// Progress of one pair synchronisation: (fraction 0..1, message). Called on the calling thread.
using PairProgress = std::function<void(double, const QString&)>;
// Progress of a batch: (fraction, message, event). Called from several threads at once.
using BatchProgress = std::function<void(double, const QString&, const ProgressEvent&)>;

// What a caller of sync may already have. Everything passed in is only read, so the same
// blocks and records may be shared by concurrent calls.
struct SyncInputs {
    QString video_path;
    QString audio_path;
    PairProgress progress_cb;
    std::optional<QString> video_wav_path;
    std::optional<QString> audio_wav_path;
    std::shared_ptr<const SampleBlock> video_data;
    std::shared_ptr<const SampleBlock> audio_data;
    std::shared_ptr<const OnsetRecord> audio_onset_cache;
    // A timecode decoded before; an inner absent means "decoded, and there is none".
    std::optional<std::optional<LtcResult>> ltc_v_cache;
    std::optional<std::optional<LtcResult>> ltc_a_cache;
    // The timecode each file carries in its container (the media probe's); an inner absent means
    // "probed, and there is none". When not given, sync probes a file that exists for it.
    std::optional<std::optional<SourceTimecode>> video_timecode;
    std::optional<std::optional<SourceTimecode>> audio_timecode;
    // Values the batch already holds and that sync would otherwise compute again with the
    // identical result: durations (from the probes), the clip's analysis, the two previews.
    std::optional<double> video_duration;
    std::optional<double> audio_duration;
    std::shared_ptr<const ClipAnalysis> video_analysis;
    std::shared_ptr<const std::vector<float>> video_preview;
    std::shared_ptr<const std::vector<float>> audio_preview;
    // The caller keeps only successful results (the batch). A pair whose coarse values show that
    // it can only be rejected as noise then skips the fine alignment and the drift measurement;
    // its progress reports stay the same, but its result's confidence and psr are not computed.
    bool successful_only = false;
    // The drift-tolerant second search (engine/drift_search.h) instead of the normal one: for a
    // long clip that no recording accepted with the normal search.
    bool drift_tolerant = false;
    // For a clip that no recording accepted otherwise, whose sound the room, the device or the
    // place's noise has left only faintly like the recording's onsets (a far camera, AGC, hum): the
    // two mono mixes are searched with no rule skipping or rejecting the winner, and the agreement
    // of its direct-sound arrivals (search/arrival_agreement.h) decides instead of the noise
    // rules, the chance level and the verification. Its chance is counted this many times (every
    // pair searched so for the clip); 0 keeps the normal flow.
    int arrival_tries = 0;
};

// An extraction refused or stopped for a cause the user can act on (what() is
// "<cause>:\n<file name>").
class ExtractionError : public std::runtime_error {
  public:
    ExtractionError(const QString& cause, const QString& file_name)
        : std::runtime_error((cause + QStringLiteral(":\n") + file_name).toStdString()),
          cause_(cause) {}
    const QString& cause() const { return cause_; }

  private:
    QString cause_;
};

class SyncEngine {
  public:
    static constexpr int SAMPLE_RATE = 16000;
    static constexpr int DISPLAY_POINTS = 600;

    // Loads "calibration_profile.json" from the base folder when it is there.
    SyncEngine();
    // Loads the profile from the given file instead (tests, tools).
    explicit SyncEngine(const QString& profile_path);

    // Tool paths: discovered on first use and kept (FFmpeg discovery failures propagate and
    // store nothing; a missing ffprobe is looked for again at every use).
    QString ffmpeg_path();
    void set_ffmpeg_path(const QString& path);
    std::optional<QString> ffprobe_path();

    // The calibration profile (a JSON object) or absent.
    std::shared_ptr<const nlohmann::json> calibration_profile() const;
    void set_calibration_profile(std::optional<nlohmann::json> profile);

    // The search's work-saving paths (SearchOptions::shortcuts) in this engine's syncs and
    // batches: on unless turned off, which tests do to show that they change no result. Any
    // thread.
    void set_shortcuts_enabled(bool enabled) { shortcuts_enabled_.store(enabled); }
    bool shortcuts_enabled() const { return shortcuts_enabled_.load(); }

    void cancel();
    void reset_cancel();
    bool cancel_requested() const;
    // The flag behind cancel(), for runs of child processes that it must stop; any thread.
    const std::atomic<bool>* cancel_flag() const { return &cancel_requested_; }
    // Throws CancelledError("Синхронизация отменена пользователем.") when cancellation is set.
    void _check_cancelled() const;

    // FFmpeg with the given arguments, no time limit; cancel kills it. Throws when it cannot be
    // started.
    ProcessResult _run_ffmpeg(const QStringList& arguments, const OutputWatch* watch = nullptr);
    // Extracts the sound of input_path as 16-bit PCM WAV at sample_rate (0: SAMPLE_RATE), with
    // all channels, retrying once mixed down to mono. Bounded by what the probe says (probed, or
    // probed here): a file that is not regular, unreadable, empty or not media at all, and a
    // source rate outside 1-768 kHz, are refused before FFmpeg starts; an output beyond the
    // probed duration or one that stops growing is stopped. A stopped, failed or cancelled run's
    // output is removed; cancel raises CancelledError at once, never retried. The refusals and
    // stops raise ExtractionError; a plain failure std::runtime_error with
    // "Файл не содержит аудиодорожку или не удалось извлечь звук:\n<file name>".
    void _extract_audio(const QString& input_path, const QString& output_path, int sample_rate = 0,
                        bool keep_channels = true, const MediaInfo* probed = nullptr);
    // Container duration in seconds (ffprobe, then FFmpeg's banner), 0.0 when unknown.
    double _get_duration(const QString& path);

    // ---- signal features (stateless) ----
    static std::string _detect_acoustic_environment(std::span<const float> signal, int sample_rate);
    static Signal _bandpass(std::span<const float> signal, double low, double high, int sample_rate,
                            int order = 4);
    // Two stretches band-passed at once, each the same as _bandpass of it alone.
    static std::array<Signal, 2> _bandpass(std::span<const float> first,
                                           std::span<const float> second, double low, double high,
                                           int sample_rate, int order = 4);
    static Signal _extract_onset_features(std::span<const float> signal, int sample_rate,
                                          const BandWeights* band_weights = nullptr,
                                          const std::string& environment = std::string());
    static std::vector<float> _downsample_display(std::span<const float> signal, int points);

    // ---- synchronisation ----
    // One clip against one recording: by timecode when both carry one (LTC, else the
    // container's) and the clip lies inside the recording, checked by the sound near that
    // offset; else onset correlation search, drift and verdict. Raises only CancelledError; every
    // other failure is an unsuccessful result. Blocks the calling thread (FFmpeg runs, analysis);
    // any thread, several at once.
    SyncResult sync(const SyncInputs& inputs);

    // Every clip against every recording on max_workers threads (default min(4, processors)):
    // one entry per clip in list order. Raises CancelledError when cancelled and
    // FfmpegNotFoundError when there is no FFmpeg. progress_cb must be thread-safe.
    std::vector<SyncResultEntry> sync_batch(const QStringList& video_paths,
                                            const QStringList& audio_paths,
                                            const BatchProgress& progress_cb = {},
                                            std::optional<int> max_workers = std::nullopt);

  private:
    SyncResult sync_unguarded(const SyncInputs& inputs, const QString& work_dir);
    // The timecode in a file's container, probed; absent for no path or no file.
    std::optional<SourceTimecode> container_timecode(const QString& path);
    void load_profile(const QString& path);

    mutable std::mutex tools_mutex_;
    std::optional<QString> ffmpeg_path_;
    std::optional<QString> ffprobe_path_;

    mutable std::mutex profile_mutex_;
    std::shared_ptr<const nlohmann::json> profile_;

    std::atomic<bool> cancel_requested_{false};
    std::atomic<bool> shortcuts_enabled_{true};
};

// The channel signals of a block: a one-channel block gives its own signal; more channels give
// the mono mix, then each live channel (is_live_channel, engine/audio.h). An absent or empty
// block gives one empty signal. Live channels are shared, not copied; a caller that already
// holds the block's mono mix passes it instead of having it mixed again.
std::vector<SignalPtr> _extract_channel_signals(const SampleBlock* block, SignalPtr mix = nullptr);

// How long an extraction's output may stop growing before it is stopped: 30 s. Tests shorten
// it; any thread.
void _set_extraction_stall_ms(int milliseconds);

// Sort key that orders digit runs by number: Clip9.mov before clip10.mov (text lower-cased).
struct NaturalSortKey {
    std::vector<QString> parts;  // alternating text and digit runs, text first
    bool operator<(const NaturalSortKey& other) const;
    bool operator==(const NaturalSortKey& other) const;
};
NaturalSortKey natural_sort_key(const QString& text);

// Rejects synced entries whose offsets break the shooting order of their camera's clips.
void check_chronology(std::vector<std::optional<SyncResultEntry>>& entries);

// The profile's value for a key, when the profile is a non-empty object holding it.
const nlohmann::json* profile_value(const nlohmann::json* profile, const char* key);
// A tuning value as a real number: a JSON number or numeric text; anything else (or a missing
// key) gives the fallback, so a malformed profile never stops a sync.
double profile_number(const nlohmann::json* object, const char* key, double fallback);
double profile_number(const nlohmann::json& value, double fallback);
// The profile's onset band weights, when it has any.
std::optional<BandWeights> profile_band_weights(const nlohmann::json* profile);

}  // namespace corvalo
