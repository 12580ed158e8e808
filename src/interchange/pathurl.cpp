#include "interchange/pathurl.h"

#include <QByteArray>
#include <QDir>
#include <QFileInfo>

#include "shared/file_names.h"

namespace corvalo {

QString _pathurl_of_absolute(const QString& absolute_path, bool windows_path) {
    QString path = absolute_path;
    if (windows_path) {
        path.replace(u'\\', u'/');
        // "C:/Media/a.mov" becomes "/C:/Media/a.mov", so the path is separated from the host by a
        // slash.
        if (path.size() > 1 && path[1] == u':') path.prepend(u'/');
    }
    // Letters, digits and "-._~" are never encoded; "/:@" stay as they are too.
    const QByteArray encoded = encode_file_name(path).toPercentEncoding(QByteArrayLiteral("/:@"));
    return QStringLiteral("file://localhost") + QString::fromLatin1(encoded);
}

QString get_pathurl(const QString& filepath) {
    const QString absolute = filepath.isEmpty() ? QDir::currentPath() : absolute_path(filepath);
#ifdef _WIN32
    constexpr bool kWindowsPaths = true;
#else
    constexpr bool kWindowsPaths = false;
#endif
    return _pathurl_of_absolute(QDir::toNativeSeparators(QDir::cleanPath(absolute)), kWindowsPaths);
}

QString _pathurl_to_local(const QString& pathurl) {
    if (pathurl.isEmpty()) return QString();
    QString text = pathurl.trimmed();
    if (text.startsWith(QStringLiteral("file://localhost"))) {
        text.remove(0, QStringLiteral("file://localhost").size());
    } else if (text.startsWith(QStringLiteral("file://"))) {
        text.remove(0, QStringLiteral("file://").size());
    }
    // Bytes that are not UTF-8 are kept (decode_file_name); "%" without two hex digits and "+"
    // stay as they are.
    text = decode_file_name(percent_decode(encode_file_name(text)));
    // Runs after decoding, so a drive colon written as "%3A" is recognised as well.
    if (text.size() > 2 && text[0] == u'/' && text[2] == u':') text.remove(0, 1);
    if (text.isEmpty()) return text;
    return QDir::toNativeSeparators(QDir::cleanPath(text));
}

}  // namespace corvalo
