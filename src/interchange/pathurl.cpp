#include "interchange/pathurl.h"

#include <QByteArray>
#include <QDir>
#include <QFileInfo>

namespace corvalo {
namespace {

int hex_value(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// "%" and two hex digits become their byte; anything else, a lone "%" included, stays as it is.
// (QByteArray::fromPercentEncoding reads any two characters after "%" as digits.)
QByteArray percent_decode(const QByteArray& text) {
    QByteArray bytes;
    bytes.reserve(text.size());
    for (qsizetype i = 0; i < text.size(); ++i) {
        if (text[i] == '%' && i + 2 < text.size() && hex_value(text[i + 1]) >= 0 &&
            hex_value(text[i + 2]) >= 0) {
            bytes += static_cast<char>(hex_value(text[i + 1]) * 16 + hex_value(text[i + 2]));
            i += 2;
        } else {
            bytes += text[i];
        }
    }
    return bytes;
}

}  // namespace

QString _pathurl_of_absolute(const QString& absolute_path, bool windows_path) {
    QString path = absolute_path;
    if (windows_path) {
        path.replace(u'\\', u'/');
        if (path.size() > 1 && path[1] == u':') path.prepend(u'/');
    }
    // Letters, digits and "-._~" are never encoded; "/:@" stay as they are too.
    const QByteArray encoded = path.toUtf8().toPercentEncoding(QByteArrayLiteral("/:@"));
    return QStringLiteral("file://localhost") + QString::fromLatin1(encoded);
}

QString get_pathurl(const QString& filepath) {
    const QString absolute =
        filepath.isEmpty() ? QDir::currentPath() : QFileInfo(filepath).absoluteFilePath();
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
    // Bytes that are not UTF-8 become U+FFFD; "%" without two hex digits and "+" stay as they are.
    text = QString::fromUtf8(percent_decode(text.toUtf8()));
    if (text.size() > 2 && text[0] == u'/' && text[2] == u':') text.remove(0, 1);
    if (text.isEmpty()) return text;
    return QDir::toNativeSeparators(QDir::cleanPath(text));
}

}  // namespace corvalo
