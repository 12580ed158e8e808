#pragma once
// The controller's side of media items (the record itself is interchange/media_item_record.h):
// how the outcome of a finished sync run is written into the video items. Pure functions on
// values; any thread.
#include <QString>
#include <vector>

#include "engine/records.h"
#include "interchange/media_item_record.h"

namespace corvalo {

// The length given to a clip whose probe gave no duration (its video_duration, its length on
// the timeline).
inline constexpr double FALLBACK_CLIP_DURATION = 10.0;

// The first entry whose video_path equals path exactly, or nullptr.
const SyncResultEntry* find_result_for(const QString& path,
                                       const std::vector<SyncResultEntry>& results);

// For every video item that results decide: a synced entry makes it "synced" with the entry's
// offset, the duration of the entry's video_info (10.0 when that has none) as video_duration and
// the entry as match_result; an entry that is not synced makes it "failed" and changes nothing
// else, so an earlier match stays. Items without an entry keep their status.
void apply_sync_outcome(std::vector<MediaItem>& video_items,
                        const std::vector<SyncResultEntry>& results);
void apply_sync_outcome(MediaItem& video_item, const std::vector<SyncResultEntry>& results);

}  // namespace corvalo
