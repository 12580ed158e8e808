// Writing the outcome of a sync run into video items.
#include "controllers/media_item.h"

#include <gtest/gtest.h>

namespace corvalo {
namespace {

SyncResultEntry entry(const QString& video, bool synced, double offset,
                      std::optional<double> duration) {
    SyncResultEntry e;
    e.video_path = video;
    e.synced = synced;
    e.offset = offset;
    e.audio_path = QStringLiteral("/rec/a.wav");
    e.video_info = MediaInfo::empty();
    if (duration) e.video_info.set_duration(*duration);
    return e;
}

TEST(MediaItemOutcome, SyncedFailedAndUndecidedItems) {
    std::vector<MediaItem> items{MediaItem::video("/c/A.mov"), MediaItem::video("/c/B.mov"),
                                 MediaItem::video("/c/C.mov")};
    apply_sync_outcome(
        items, {entry("/c/A.mov", true, -0.5, 12.0), entry("/c/B.mov", true, 3.0, std::nullopt),
                entry("/c/A.mov", false, 9.0, 1.0)});
    EXPECT_EQ(items[0].status, "synced");  // the first entry of a path decides
    EXPECT_EQ(items[0].offset, -0.5);
    EXPECT_EQ(items[0].video_duration, 12.0);
    ASSERT_TRUE(items[0].match_result);
    EXPECT_EQ(items[0].match_result->video_path, "/c/A.mov");
    EXPECT_EQ(items[1].video_duration, 10.0);  // no duration in the entry's info
    EXPECT_EQ(items[2].status, "pending");
    EXPECT_FALSE(items[2].match_result);

    // A later run that fails the clip keeps what the earlier match gave it.
    apply_sync_outcome(items, {entry("/c/A.mov", false, 0.0, 5.0)});
    EXPECT_EQ(items[0].status, "failed");
    EXPECT_EQ(items[0].offset, -0.5);
    EXPECT_EQ(items[0].video_duration, 12.0);
    EXPECT_TRUE(items[0].match_result->synced);
    EXPECT_EQ(items[1].status, "synced");  // not in this run: unchanged
}

TEST(MediaItemOutcome, PathsCompareAsExactText) {
    std::vector<MediaItem> items{MediaItem::video("/c/a.mov")};
    apply_sync_outcome(items,
                       {entry("/c/A.mov", true, 1.0, 2.0), entry("/c/./a.mov", true, 1.0, 2.0)});
    EXPECT_EQ(items[0].status, "pending");
}

}  // namespace
}  // namespace corvalo
