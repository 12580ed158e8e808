/*
 * Finds the running executable's folder and, from it or from a path fixed at compile time, the
 * data folder. The lookup asks the system first, then the Qt application object if one exists, and
 * application_dir falls back to the current folder.
 */
#include "shared/paths.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>

#ifdef _WIN32
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>

#include <string>
#endif

namespace corvalo {
namespace {

// Path of the running executable without needing a QCoreApplication (the log is opened before
// one exists); empty when the system does not tell.
QString executable_path() {
#if defined(__linux__)
    const QString target = QFileInfo(QStringLiteral("/proc/self/exe")).symLinkTarget();
    if (!target.isEmpty()) return target;
#elif defined(_WIN32)
    std::wstring buffer(MAX_PATH, L'\0');
    while (buffer.size() <= 32768) {
        const DWORD length =
            GetModuleFileNameW(nullptr, buffer.data(), static_cast<DWORD>(buffer.size()));
        if (length == 0) break;
        // On success the length leaves out the final null, so it stays below the buffer size; a
        // length equal to the size means the path was cut. The buffer then doubles from 260 up to
        // 16640, and the next size, 33280, ends the loop.
        if (length < buffer.size())
            return QDir::fromNativeSeparators(QString::fromWCharArray(buffer.data(), length));
        buffer.resize(buffer.size() * 2);
    }
#endif
    if (QCoreApplication::instance()) return QCoreApplication::applicationFilePath();
    return {};
}

}  // namespace

bool is_packaged() {
#ifdef CORVALO_PACKAGED
    return true;
#else
    return false;
#endif
}

QString application_dir() {
    const QString exe = executable_path();
    if (!exe.isEmpty()) return QFileInfo(exe).absolutePath();
    return QDir::currentPath();
}

QString base_dir() {
    if (is_packaged()) return application_dir();
    return QStringLiteral(CORVALO_SOURCE_ROOT);
}

}  // namespace corvalo
