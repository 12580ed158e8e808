#pragma once
// The program's folders. Any thread (values are fixed once the program runs).
#include <QString>

namespace corvalo {

// True only in a packaged build (CORVALO_PACKAGED defined); this source tree builds unpackaged.
bool is_packaged();

// Folder of the running executable, absolute (/proc/self/exe on Linux, GetModuleFileNameW on
// Windows, QCoreApplication elsewhere; the current folder as the last resort). Needs no
// QCoreApplication on Linux and Windows, so the log can be opened before one exists.
QString application_dir();

// Folder of the program's shipped data files: the application folder when packaged, else the
// root of the source tree this build came from.
QString base_dir();

}  // namespace corvalo
