// A file's pathurl as the FCP7 export writes it, read back by the import, gives the same path:
// otherwise a clip of an exported timeline is "missing" when the XML comes back. The input is
// the path's text (UTF-8) below the root.
#include <QDir>
#include <cstdint>
#include <cstdio>
#include <cstdlib>

#include "interchange/pathurl.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const QByteArray bytes(reinterpret_cast<const char*>(data), static_cast<qsizetype>(size));
    const QString text = QString::fromUtf8(bytes);
    // Only texts that are valid UTF-8 without NUL can name a file.
    if (text.toUtf8() != bytes || bytes.contains('\0')) return 0;
    const QString path = QDir::cleanPath(QStringLiteral("/") + text);
    // By design the import reads "/X:/..." as a Windows drive path; such Unix names do not come
    // back unchanged.
    if (path.size() > 2 && path[2] == u':') return 0;
    const QString url = corvalo::_pathurl_of_absolute(path, false);
    const QString back = corvalo::_pathurl_to_local(url);
    if (back != path) {
        std::fprintf(stderr, "path %s\nurl  %s\nback %s\n", qPrintable(path), qPrintable(url),
                     qPrintable(back));
        std::abort();
    }
    return 0;
}
