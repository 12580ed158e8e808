/*
 * Turns media info and sync result entries into ordered JSON and reads media info back with
 * defaults. A media info is a JSON object behind typed readers, so a field that is missing or of
 * the wrong type costs only a fallback at reading and the stored object stays unchanged. Writing
 * runs from the entry list through each entry to its media infos, which pass a recursive filter
 * that drops binary values. Key order in the output is the order of assignment.
 */
#include "engine/records.h"

#include "shared/file_names.h"

namespace corvalo {
namespace {

// Whole and fractional numbers both count, so a stored 25 reads as 25.0, while the text "25" gives
// the fallback.
double number_or(const nlohmann::ordered_json& j, const char* key, double fallback) {
    const auto it = j.find(key);
    return it != j.end() && it->is_number() ? it->get<double>() : fallback;
}

bool flag_or(const nlohmann::ordered_json& j, const char* key, bool fallback) {
    const auto it = j.find(key);
    return it != j.end() && it->is_boolean() ? it->get<bool>() : fallback;
}

std::string utf8(const QString& s) { return s.toStdString(); }

}  // namespace

MediaInfo::MediaInfo()
    : fields_({{"duration", 0.0},
               {"fps", 25.0},
               {"width", 1920},
               {"height", 1080},
               {"has_video", false},
               {"has_audio", false},
               {"channels", 2},
               {"sample_rate", 48000}}) {}

// Starts from the empty record, not the defaults, so fields the object lacks stay absent and are
// not written back as if they had been stored. Anything but an object, null included, gives the
// empty record.
MediaInfo MediaInfo::from_json(nlohmann::ordered_json object) {
    MediaInfo info = empty();
    if (object.is_object()) info.fields_ = std::move(object);
    return info;
}

MediaInfo MediaInfo::empty() {
    MediaInfo info;
    // An empty object rather than null.
    info.fields_ = nlohmann::ordered_json::object();
    return info;
}

double MediaInfo::duration() const { return number_or(fields_, "duration", 0.0); }
double MediaInfo::fps() const { return number_or(fields_, "fps", 25.0); }
// The cast cuts any fraction: a stored 1919.9 reads as 1919.
int MediaInfo::width() const { return static_cast<int>(number_or(fields_, "width", 1920)); }
int MediaInfo::height() const { return static_cast<int>(number_or(fields_, "height", 1080)); }
bool MediaInfo::has_video() const { return flag_or(fields_, "has_video", false); }
bool MediaInfo::has_audio() const { return flag_or(fields_, "has_audio", false); }
int MediaInfo::channels() const { return static_cast<int>(number_or(fields_, "channels", 2)); }
int MediaInfo::sample_rate() const {
    return static_cast<int>(number_or(fields_, "sample_rate", 48000));
}

std::optional<SourceTimecode> MediaInfo::timecode() const {
    const auto it = fields_.find("timecode");
    return it == fields_.end() ? std::nullopt : source_timecode_from_json(*it);
}

nlohmann::ordered_json _serialize_info(const nlohmann::ordered_json& value) {
    if (value.is_object()) {
        nlohmann::ordered_json out = nlohmann::ordered_json::object();
        for (const auto& [key, member] : value.items()) {
            // Binary members are skipped before the recursion, so their key vanishes instead of
            // staying with null.
            if (!member.is_binary()) out[key] = _serialize_info(member);
        }
        return out;
    }
    if (value.is_array()) {
        nlohmann::ordered_json out = nlohmann::ordered_json::array();
        for (const auto& element : value) {
            // Later elements move up: [1, binary, 2] becomes [1, 2].
            if (!element.is_binary()) out.push_back(_serialize_info(element));
        }
        return out;
    }
    // Only a binary value passed in directly gets here as binary; it becomes null.
    return value.is_binary() ? nlohmann::ordered_json() : value;
}

nlohmann::ordered_json stored_info(const MediaInfo& info) {
    return info.json().empty() ? nlohmann::ordered_json() : _serialize_info(info.json());
}

nlohmann::ordered_json entry_to_json(const SyncResultEntry& e) {
    nlohmann::ordered_json j;
    j["video_path"] = path_to_json(e.video_path);
    // An absent path is written like an empty one, so the two can't be told apart in the output.
    j["audio_path"] = path_to_json(e.audio_path.value_or(QString()));
    j["synced"] = e.synced;
    j["offset"] = e.offset;
    j["offset_end"] = e.offset_end;
    j["drift_ms_per_min"] = e.drift_ms_per_min;
    j["drift_rate"] = e.drift_rate;
    j["confidence"] = e.confidence;
    j["message"] = utf8(e.message);
    j["is_phase_inverted"] = e.is_phase_inverted.value_or(false);
    j["video_info"] = stored_info(e.video_info);
    j["audio_info"] = e.audio_info ? stored_info(*e.audio_info) : nlohmann::ordered_json();
    if (!e.sync_method.isEmpty()) j["sync_method"] = utf8(e.sync_method);
    if (e.video_timecode) j["video_timecode"] = to_json(*e.video_timecode);
    if (e.audio_timecode) j["audio_timecode"] = to_json(*e.audio_timecode);
    return j;
}

QHash<QString, const SyncResultEntry*> first_entry_by_video(
    const std::vector<SyncResultEntry>& entries) {
    QHash<QString, const SyncResultEntry*> first;
    first.reserve(static_cast<qsizetype>(entries.size()));
    for (const SyncResultEntry& entry : entries) {
        // The check keeps the earliest entry, since insert would replace it: for clips A, B, A the
        // pointer for A is to element 0.
        if (!first.contains(entry.video_path)) first.insert(entry.video_path, &entry);
    }
    return first;
}

nlohmann::ordered_json entries_to_json(const std::vector<SyncResultEntry>& entries) {
    // Starting from an array makes an empty list come out as [] and not null.
    nlohmann::ordered_json array = nlohmann::ordered_json::array();
    for (const auto& e : entries) array.push_back(entry_to_json(e));
    return array;
}

}  // namespace corvalo
