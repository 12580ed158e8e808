#include "shared/paths.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>

namespace corvalo {

bool is_packaged() {
#ifdef CORVALO_PACKAGED
    return true;
#else
    return false;
#endif
}

QString application_dir() {
#ifdef __linux__
    const QFileInfo exe(QStringLiteral("/proc/self/exe"));
    if (exe.exists()) return QFileInfo(exe.symLinkTarget()).absolutePath();
#endif
    if (QCoreApplication::instance()) return QCoreApplication::applicationDirPath();
    return QDir::currentPath();
}

QString base_dir() {
    if (is_packaged()) return application_dir();
    return QStringLiteral(CORVALO_SOURCE_ROOT);
}

}  // namespace corvalo
