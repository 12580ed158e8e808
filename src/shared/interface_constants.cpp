/*
 * Formats signed numbers and shortens file names for display, without shared state.
 */
#include "shared/interface_constants.h"

#include <QList>
#include <algorithm>

namespace corvalo {

QString signed_fixed(double value, int decimals) {
    return QString::asprintf("%+.*f", decimals, value);
}

QString _short_name(const QString& path, int max_len) {
    const qsizetype separator = std::max(path.lastIndexOf('/'), path.lastIndexOf('\\'));
    const QString name = path.mid(separator + 1);
    const auto points = name.toUcs4();
    if (points.size() <= max_len) return name;
    // With max_len 10, a name of 12 code points keeps 7 before the ellipsis; a limit below 3 keeps
    // none.
    const qsizetype keep = std::max(0, max_len - 3);
    return QString::fromUcs4(reinterpret_cast<const char32_t*>(points.constData()), keep) +
           QChar(0x2026);
}

}  // namespace corvalo
