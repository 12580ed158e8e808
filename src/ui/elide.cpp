/*
 * Shortens text by converting it to UTF-32, slicing whole code points and joining the slices with
 * an ellipsis that counts toward the limit.
 */
#include "ui/elide.h"

#include <QList>
#include <algorithm>

namespace corvalo::ui {
namespace {

QString from_points(const QList<uint>& points, qsizetype first, qsizetype count) {
    return QString::fromUcs4(reinterpret_cast<const char32_t*>(points.constData()) + first, count);
}

}  // namespace

QString cut_end(const QString& text, int limit) {
    const QList<uint> points = text.toUcs4();
    if (points.size() <= limit) return text;
    return from_points(points, 0, std::max(1, limit - 1)) + QStringLiteral("…");
}

QString cut_middle(const QString& text, int limit) {
    const QList<uint> points = text.toUcs4();
    if (points.size() <= limit) return text;
    if (limit < 4) return cut_end(text, limit);
    const qsizetype kept = limit - 1;
    // Integer division gives the odd character to the tail: limit 12 keeps 11, split into 5 before
    // the ellipsis and 6 after.
    const qsizetype head = kept / 2;
    const qsizetype tail = kept - head;
    return from_points(points, 0, head) + QStringLiteral("…") +
           from_points(points, points.size() - tail, tail);
}

}  // namespace corvalo::ui
