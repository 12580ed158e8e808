#pragma once
// Project files: the video list, the audio list and the sync results as one UTF-8 JSON document
// (".corvalo", format version 1), written and read back so that work can go on later without
// syncing again. Both operations run on the calling thread (the controller calls them on the
// UI thread), block on the file system only and keep no state between calls.
#include <QString>
#include <QStringList>
#include <chrono>
#include <nlohmann/json.hpp>
#include <stdexcept>
#include <vector>

#include "engine/records.h"
#include "interchange/media_item_record.h"

namespace corvalo {

inline constexpr const char* PROJECT_EXTENSION = ".corvalo";
inline constexpr int PROJECT_FORMAT_VERSION = 1;

// A failed save or load; what() is the Russian text the window shows.
class ProjectError : public std::runtime_error {
  public:
    explicit ProjectError(const QString& message) : std::runtime_error(message.toStdString()) {}
};

// What a project file holds, as the controller installs it.
struct Project {
    std::vector<MediaItem> video_files;
    std::vector<MediaItem> audio_files;
    std::vector<SyncResultEntry> results;
    QStringList missing;  // every stored path not on disk, videos first (synced ones included)
    // The document as read, so that a later save keeps what this version does not know.
    nlohmann::ordered_json stored;
};

// The file a save to filepath writes: filepath with ".corvalo" appended unless it already ends
// so, in any case. Pure.
QString project_file_path(const QString& filepath);

// Writes the three lists to filepath (".corvalo" appended unless it already ends so, in any
// case), creating missing folders. The text goes to a temporary file beside the target that is
// synced and renamed over it only when complete (write_file_replacing), so a failed, interrupted
// or killed save leaves the previous file as it was; a link or special file at the path is
// refused. Returns the absolute path written; throws
// ProjectError. stored, when given, is the document the lists were loaded from: its members
// that this version does not write (at the top, in file objects matched by "path", in results
// matched by "video_path", in their stored media info) are kept, and a document of a newer
// format version is refused rather than written back as an older one.
QString save_project(const QString& filepath, const std::vector<MediaItem>& video_files,
                     const std::vector<MediaItem>& audio_files,
                     const std::vector<SyncResultEntry>& results,
                     const nlohmann::ordered_json* stored = nullptr);

// The written document with stored's unknown members added (see save_project). Pure.
nlohmann::ordered_json _keep_unknown_members(nlohmann::ordered_json written,
                                             const nlohmann::ordered_json& stored);

// Reads a project file back. Files no longer on disk load as "missing" items (unless a stored
// result decides their status) and are reported in one warning line. A missing file, text that
// is not JSON (or is nested deeper than kMaxJsonNesting), a format version below 1, an entry
// without "path" or a value of the wrong type throw ProjectError and return nothing.
Project load_project(const QString& filepath);

// Internal steps, declared for tests.

// The document saved at the given moment, members in the file's order.
nlohmann::ordered_json _project_json(const std::vector<MediaItem>& video_files,
                                     const std::vector<MediaItem>& audio_files,
                                     const std::vector<SyncResultEntry>& results,
                                     std::chrono::system_clock::time_point saved_at);
// The file's text: two-space indentation, non-ASCII as is, no final line break.
std::string _project_text(const nlohmann::ordered_json& document);
// Local date and time as 2024-05-01T14:03:22.518204 (no fraction when it is zero).
QString _saved_at_text(std::chrono::system_clock::time_point moment);
// The document read back into lists (missing files marked, results matched to the videos).
Project _project_from_json(const nlohmann::ordered_json& document);

}  // namespace corvalo
