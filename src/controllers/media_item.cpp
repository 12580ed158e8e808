/*
 * Writes the outcome of a sync run into video items: both public overloads look up the entry for
 * an item's path, by a scan for one item and through a hash for many, and hand it to apply_entry.
 */
#include "controllers/media_item.h"

namespace corvalo {

namespace {
double duration_of(const MediaInfo& info) {
    const auto it = info.json().find("duration");
    // A duration that is present but not a number counts as missing too.
    if (it == info.json().end() || !it->is_number()) return FALLBACK_CLIP_DURATION;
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

namespace {

void apply_entry(MediaItem& video_item, const SyncResultEntry* entry) {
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

}  // namespace

void apply_sync_outcome(MediaItem& video_item, const std::vector<SyncResultEntry>& results) {
    apply_entry(video_item, find_result_for(video_item.path, results));
}

void apply_sync_outcome(std::vector<MediaItem>& video_items,
                        const std::vector<SyncResultEntry>& results) {
    const QHash<QString, const SyncResultEntry*> first = first_entry_by_video(results);
    // value gives a null pointer for a path the hash lacks, and apply_entry then leaves the item
    // alone.
    for (MediaItem& item : video_items) apply_entry(item, first.value(item.path));
}

}  // namespace corvalo
