/*
 * Collects media files below a folder by extension, and gives a user-readable reason when a path
 * cannot be used. The scan goes by name alone and never calls media_file_problem, so a file it
 * lists may still turn out empty or unreadable. The check has two bodies chosen at compile time:
 * system calls on the encoded name outside Windows, Qt file classes on Windows.
 */
#include "shared/media_files.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include "shared/file_names.h"

#ifndef _WIN32
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#endif

namespace corvalo {

QString media_extension(const QString& file_name) {
    qsizetype start = 0;
    while (start < file_name.size() && file_name[start] == '.') ++start;
    // With "clip.MP4" start is 0 and dot is 4, which gives ".mp4"; with ".wav" start is 1 and dot
    // is 0, so the result is empty. A name without a dot gives -1 and is empty too.
    const qsizetype dot = file_name.lastIndexOf('.');
    if (dot < start) return {};
    return file_name.mid(dot).toLower();
}

QStringList scan_directory(const QString& dir_path, const QStringList& extensions) {
    QStringList found;
    QStringList subfolders;
    for (const QString& name : folder_entries(dir_path)) {
        const QString path = dir_path.isEmpty() ? name : QDir(dir_path).filePath(name);
        // Folders are sorted out before extensions are compared, so a folder named "x.mp4" is
        // walked and not listed as a file.
        if (is_directory(path)) {
            // Links are not followed, so a link back up the tree cannot make the scan endless;
            // on Windows an NTFS junction is such a link too.
            if (!is_link(path)) subfolders << path;
        } else if (extensions.contains(media_extension(name))) {
            // The match is exact, so the entries of extensions must be lower case and begin with
            // the dot.
            found << path;
        }
    }
    for (const QString& sub : subfolders) found << scan_directory(sub, extensions);
    return found;
}

namespace {

QString not_found() { return QStringLiteral("Файл не найден"); }
QString no_permission() { return QStringLiteral("Нет доступа к файлу (недостаточно прав)"); }
QString not_regular() {
    return QStringLiteral("Не обычный файл (канал, устройство или сокет), не читается");
}
QString empty_file() { return QStringLiteral("Файл пуст"); }

}  // namespace

#ifndef _WIN32
std::optional<QString> media_file_problem(const QString& path) {
    const QByteArray name = encode_file_name(path);
    struct stat st {};
    // stat follows links, so a link is judged by its target.
    if (::stat(name.constData(), &st) != 0) {
        if (errno == ELOOP) return QStringLiteral("Циклическая символическая ссылка");
        if (errno == EACCES) return no_permission();
        return not_found();
    }
    if (!S_ISREG(st.st_mode)) return not_regular();
    // Non-blocking, and only after the type is known: a regular file never blocks an open.
    const int fd = ::open(name.constData(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    // The open is the real test of read permission; stat succeeds on files this user may not read.
    if (fd < 0) return errno == EACCES || errno == EPERM ? no_permission() : not_found();
    ::close(fd);
    if (st.st_size == 0) return empty_file();
    return std::nullopt;
}
#else
std::optional<QString> media_file_problem(const QString& path) {
    const QFileInfo info(path);
    if (!info.exists()) return not_found();
    // A folder exists but is not a file, so it gets this answer as well.
    if (!info.isFile()) return not_regular();
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) return no_permission();
    if (file.size() == 0) return empty_file();
    return std::nullopt;
}
#endif

}  // namespace corvalo
