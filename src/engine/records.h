#pragma once
// Records that cross the engine's borders: sample blocks, LTC results, media info, the result of
// one pair synchronisation, batch entries and progress events. Plain values; safe to copy
// between threads.
#include <QHash>
#include <QString>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "engine/timecode/timecode.h"

namespace corvalo {

// One channel of sound: 32-bit reals from -1 to 1 at 16000 Hz.
using Signal = std::vector<float>;
using SignalPtr = std::shared_ptr<const Signal>;

// The sound of one file, planar: one signal per channel, all of equal length. A block with one
// channel is one-dimensional; with more it is frames x channels.
struct SampleBlock {
    std::vector<SignalPtr> channels;
    std::size_t frames() const { return channels.empty() ? 0 : channels.front()->size(); }
    std::size_t channel_count() const { return channels.size(); }
    bool empty() const { return frames() == 0; }
};

// A decoded LTC timecode.
struct LtcResult {
    std::string timecode_str;    // "HH:MM:SS:FF"
    double start_seconds = 0.0;  // time of day of the returned frame
    int hours = 0;
    int minutes = 0;
    int seconds = 0;
    int frames = 0;
    double fps = 25.0;            // exact frames per second (30000/1001 for 29.97)
    bool drop_frame = false;      // drop-frame labels
    std::int64_t bit_pos = 0;     // index of the frame's bit 0 in the decoded bit sequence
    std::int64_t sample_pos = 0;  // sample at which the frame's bit 0 begins in the signal
};

// What the media probe knows of a file: an ordered JSON object that always holds the eight
// known fields (duration, fps, width, height, has_video, has_audio, channels, sample_rate) when
// made by the probe, and whatever was stored when read back from a project file.
class MediaInfo {
  public:
    // A record of defaults, fields in their fixed order.
    MediaInfo();
    // Keeps every member of object as it stands (unknown members included).
    static MediaInfo from_json(nlohmann::ordered_json object);
    // An empty record (no fields at all).
    static MediaInfo empty();

    const nlohmann::ordered_json& json() const { return fields_; }
    nlohmann::ordered_json& json() { return fields_; }

    // Typed readers: the stored value, or the default when the field is absent or not a number.
    double duration() const;
    double fps() const;
    int width() const;
    int height() const;
    bool has_video() const;
    bool has_audio() const;
    int channels() const;
    int sample_rate() const;

    void set_duration(double v) { fields_["duration"] = v; }
    void set_fps(double v) { fields_["fps"] = v; }
    void set_width(int v) { fields_["width"] = v; }
    void set_height(int v) { fields_["height"] = v; }
    void set_has_video(bool v) { fields_["has_video"] = v; }
    void set_has_audio(bool v) { fields_["has_audio"] = v; }
    void set_channels(int v) { fields_["channels"] = v; }
    void set_sample_rate(int v) { fields_["sample_rate"] = v; }

    // The timecode the file carries in its container (member "timecode"), when the probe found
    // one; a stored member that does not read as one counts as none.
    std::optional<SourceTimecode> timecode() const;
    void set_timecode(const SourceTimecode& tc) { fields_["timecode"] = to_json(tc); }

    bool operator==(const MediaInfo& other) const { return fields_ == other.fields_; }

  private:
    nlohmann::ordered_json fields_;
};

// The engine's result of one pair synchronisation.
struct SyncResult {
    double offset_seconds = 0.0;
    double offset_end_seconds = 0.0;
    double drift_ms_per_min = 0.0;
    double drift_rate = 0.0;
    double confidence = 0.0;
    double video_duration = 0.0;
    double audio_duration = 0.0;
    bool success = false;
    QString message;
    std::optional<std::vector<float>> video_waveform;
    std::optional<std::vector<float>> audio_waveform;
    bool is_phase_inverted = false;
    // Not synced because the recording holds the clip's sound equally well at two places (the
    // message names them).
    bool ambiguous = false;
    double psr = 0.0;
    // How the offset was found: "timecode", "ltc" or "sound"; empty when nothing matched.
    QString sync_method;
    // The timecodes the pair was placed by, when it was.
    std::optional<SourceTimecode> video_timecode;
    std::optional<SourceTimecode> audio_timecode;
    // A timecode placement that the clip's sound was there to check but did not confirm: any
    // placement the sound confirms is preferred to it.
    bool sound_unconfirmed = false;
};

// Raised when the user cancelled a running sync.
class CancelledError : public std::runtime_error {
  public:
    explicit CancelledError(const std::string& message) : std::runtime_error(message) {}
};

// FFmpeg could not be found anywhere.
class FfmpegNotFoundError : public std::runtime_error {
  public:
    explicit FfmpegNotFoundError(const std::string& message) : std::runtime_error(message) {}
};

// The per-clip outcome of a sync run.
struct SyncResultEntry {
    QString video_path;
    MediaInfo video_info;
    bool synced = false;
    std::optional<QString> audio_path = QString();  // absent only in the failure variant
    std::optional<MediaInfo> audio_info;
    double offset = 0.0;
    double offset_end = 0.0;
    double drift_ms_per_min = 0.0;
    double drift_rate = 0.0;
    double confidence = 0.0;
    QString message = QStringLiteral("Совпадение не найдено");
    std::optional<bool> is_phase_inverted = false;  // absent only in the failure variant
    // How a synced clip was placed ("timecode", "ltc", "sound"); empty otherwise.
    QString sync_method;
    // The source timecode of each file (its LTC, else its container's), when it has one.
    std::optional<SourceTimecode> video_timecode;
    std::optional<SourceTimecode> audio_timecode;
};

// The third argument of the batch's progress callback.
struct ProgressEvent {
    // "init", "scanning", "video_done", or "file_error" (a recording that cannot take part, its
    // cause in the message; index and total as for "init")
    std::string type;
    QString path;                         // file_error: the recording
    int index = 0;                        // init, video_done
    int total = 0;                        // init, video_done
    int video_index = 0;                  // scanning
    int audio_index = 0;                  // scanning
    std::optional<SyncResultEntry> item;  // video_done
};

// The filter every stored media info goes through: null stays null; an object keeps, in order,
// each member that is text, number, flag or null, filters nested objects and arrays the same
// way and leaves out anything else (a binary sample buffer). Pure; any thread.
nlohmann::ordered_json _serialize_info(const nlohmann::ordered_json& value);

// A media info as stored: null for a record without fields, else the filtered object.
nlohmann::ordered_json stored_info(const MediaInfo& info);

// Sync result entries as JSON objects, with the keys and order of a project file's
// "sync_results" (one writer for project files and the CLI). "sync_method", "video_timecode"
// and "audio_timecode" follow the older keys, each only when the entry has it.
nlohmann::ordered_json entry_to_json(const SyncResultEntry& entry);
nlohmann::ordered_json entries_to_json(const std::vector<SyncResultEntry>& entries);

// The first entry of every video_path (pointers into entries, valid while it lives), so that
// many items find their entry in one pass instead of one scan each. Pure; any thread.
QHash<QString, const SyncResultEntry*> first_entry_by_video(
    const std::vector<SyncResultEntry>& entries);

}  // namespace corvalo
