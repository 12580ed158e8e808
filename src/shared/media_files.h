#pragma once
// Which files are media: the extensions of camera clips and recorder sound, and the recursive
// folder scan that finds them. Any thread.
#include <QString>
#include <QStringList>
#include <optional>

namespace corvalo {

inline const QStringList VIDEO_EXTS{".mp4", ".mov", ".mkv", ".avi", ".mxf", ".webm", ".m4v"};
inline const QStringList AUDIO_EXTS{".wav", ".mp3",  ".flac", ".aac",
                                    ".m4a", ".aiff", ".ogg",  ".wma"};

// The lower-cased extension of a file name from its last dot ("" when none; leading dots do not
// start an extension, so ".wav" has none).
QString media_extension(const QString& file_name);

// Every file below dir_path whose extension is in extensions: depth first, a folder's files
// before its subfolders, in the file system's order, links to folders (junctions included) not
// followed. A missing or unreadable folder gives an empty list; nothing is raised.
QStringList scan_directory(const QString& dir_path, const QStringList& extensions);

// Why path cannot be read as a media file before any program opens it, in the user's words:
// missing, a link loop, no permission to read, not a regular file (a FIFO, a device or a socket,
// which would block or never end), or empty. Nothing when it is a readable, non-empty file.
// Opens nothing that could block. Any thread.
std::optional<QString> media_file_problem(const QString& path);

}  // namespace corvalo
