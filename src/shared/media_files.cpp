#include "shared/media_files.h"

#include <QDir>
#include <QFileInfo>

namespace corvalo {

QString media_extension(const QString& file_name) {
    qsizetype start = 0;
    while (start < file_name.size() && file_name[start] == '.') ++start;
    const qsizetype dot = file_name.lastIndexOf('.');
    if (dot < start) return {};
    return file_name.mid(dot).toLower();
}

QStringList scan_directory(const QString& dir_path, const QStringList& extensions) {
    QStringList found;
    const QDir dir(dir_path);
    const QFileInfoList entries = dir.entryInfoList(
        QDir::Files | QDir::Dirs | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System,
        QDir::Unsorted);
    QStringList subfolders;
    for (const QFileInfo& entry : entries) {
        const QString path =
            dir_path.isEmpty() ? entry.fileName() : QDir(dir_path).filePath(entry.fileName());
        if (entry.isDir()) {
            // Links are not followed, so a link back up the tree cannot make the scan endless;
            // on Windows an NTFS junction is such a link too.
            if (!entry.isSymLink() && !entry.isJunction()) subfolders << path;
        } else if (extensions.contains(media_extension(entry.fileName()))) {
            found << path;
        }
    }
    for (const QString& sub : subfolders) found << scan_directory(sub, extensions);
    return found;
}

}  // namespace corvalo
