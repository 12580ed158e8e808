/*
 * Puts each fuzz input on disk for code that takes a path, using one file per suffix and process
 * that every call rewrites in place, so a returned path holds its input only until the next call
 * with the same suffix.
 */
#include "fuzz_input.h"

#include <unistd.h>

#include <QDir>
#include <QFile>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <string>

namespace corvalo::fuzz {
namespace {

std::map<std::string, QString>& scratch_files() {
    static std::map<std::string, QString> files;
    return files;
}

void remove_scratch_files() {
    for (const auto& [suffix, path] : scratch_files()) QFile::remove(path);
}

QString scratch_path(const char* suffix) {
    auto& files = scratch_files();
    const auto found = files.find(suffix);
    if (found != files.end()) return found->second;
    // Registered once, while the map is still empty. The map is already constructed here, so the
    // exit handler runs before the map's destructor and can still read it.
    if (files.empty()) std::atexit(remove_scratch_files);
    const QString folder =
        QDir(QStringLiteral("/dev/shm")).exists() ? QStringLiteral("/dev/shm") : QDir::tempPath();
    // The process id keeps fuzz processes running side by side off each other's files.
    const QString path = QDir(folder).filePath(
        QStringLiteral("corvalo_fuzz_%1%2").arg(::getpid()).arg(QString::fromLatin1(suffix)));
    files.emplace(suffix, path);
    return path;
}

}  // namespace

QString write_input(const std::uint8_t* data, std::size_t size, const char* suffix) {
    const QString path = scratch_path(suffix);
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate) ||
        file.write(reinterpret_cast<const char*>(data), static_cast<qint64>(size)) !=
            static_cast<qint64>(size)) {
        std::fprintf(stderr, "fuzz: cannot write %s\n", qPrintable(path));
        std::abort();
    }
    return path;
}

}  // namespace corvalo::fuzz
