#pragma once
// One file of the controller's video list or audio list. The field names are also the keys
// under which project files store an item. A plain value: copy it to hand it to another thread.
#include <QFileInfo>
#include <QString>
#include <optional>
#include <utility>

#include "engine/records.h"

namespace corvalo {

struct MediaItem {
    QString path;    // as the caller gave it; an item's identity within its list (exact text)
    QString name;    // last component of path
    MediaInfo info;  // the placeholder until a probe replaces it as a whole
    QString status = QStringLiteral("pending");  // "pending", "synced", "failed", "missing"
    // Video items once matched; audio items never carry them.
    std::optional<double> offset;
    std::optional<double> video_duration;
    std::optional<SyncResultEntry> match_result;

    // A new video item: duration 0.0, has_video and has_audio true.
    static MediaItem video(const QString& path);
    // A new audio item: duration 0.0, has_audio true.
    static MediaItem audio(const QString& path);
    // The placeholder infos of new items.
    static MediaInfo video_placeholder();
    static MediaInfo audio_placeholder();

  private:
    static MediaItem with_info(const QString& path, MediaInfo info);
};

inline MediaInfo MediaItem::video_placeholder() {
    MediaInfo info = MediaInfo::empty();
    info.set_duration(0.0);
    info.set_has_video(true);
    info.set_has_audio(true);
    return info;
}

inline MediaInfo MediaItem::audio_placeholder() {
    MediaInfo info = MediaInfo::empty();
    info.set_duration(0.0);
    info.set_has_audio(true);
    return info;
}

inline MediaItem MediaItem::with_info(const QString& path, MediaInfo info) {
    MediaItem item;
    item.path = path;
    item.name = QFileInfo(path).fileName();
    item.info = std::move(info);
    return item;
}

inline MediaItem MediaItem::video(const QString& path) {
    return with_info(path, video_placeholder());
}
inline MediaItem MediaItem::audio(const QString& path) {
    return with_info(path, audio_placeholder());
}

}  // namespace corvalo
