#include "controllers/media_item.h"

namespace corvalo {

namespace {
// The timeline's length of a clip whose probe gave no duration.
constexpr double kFallbackClipDuration = 10.0;

double duration_of(const MediaInfo& info) {
    const auto it = info.json().find("duration");
    if (it == info.json().end() || !it->is_number()) return kFallbackClipDuration;
    return it->get<double>();
}
}  // namespace

const SyncResultEntry* find_result_for(const QString& path,
                                       const std::vector<SyncResultEntry>& results) {
    for (const SyncResultEntry& entry : results) {
        if (entry.video_path == path) return &entry;
    }
    return nullptr;
}

void apply_sync_outcome(MediaItem& video_item, const std::vector<SyncResultEntry>& results) {
    const SyncResultEntry* entry = find_result_for(video_item.path, results);
    if (!entry) return;
    if (!entry->synced) {
        video_item.status = QStringLiteral("failed");
        return;
    }
    video_item.status = QStringLiteral("synced");
    video_item.offset = entry->offset;
    video_item.video_duration = duration_of(entry->video_info);
    video_item.match_result = *entry;
}

void apply_sync_outcome(std::vector<MediaItem>& video_items,
                        const std::vector<SyncResultEntry>& results) {
    for (MediaItem& item : video_items) apply_sync_outcome(item, results);
}

}  // namespace corvalo
