/*
 * Turns every cell into text first, the heading row included, so that the column widths are known
 * before any line is put together.
 */
#include "cli/result_table.h"

#include <QFileInfo>
#include <algorithm>
#include <array>

namespace corvalo::cli {

QString format_result_table(const std::vector<SyncResultEntry>& entries) {
    constexpr std::size_t kColumns = 6;
    using Row = std::array<QString, kColumns>;
    std::vector<Row> rows{{"clip", "recording", "offset", "drift", "confidence", "message"}};
    for (const SyncResultEntry& e : entries) {
        // An entry that is not synced shows "-" for recording, offset and drift, but keeps its
        // confidence and message.
        const bool matched = e.synced;
        rows.push_back(
            {QFileInfo(e.video_path).fileName(),
             matched ? QFileInfo(e.audio_path.value_or(QString())).fileName() : QStringLiteral("-"),
             matched ? QString::asprintf("%+.3f s", e.offset) : QStringLiteral("-"),
             matched ? QString::asprintf("%+.2f ms/min", e.drift_ms_per_min) : QStringLiteral("-"),
             QString::asprintf("%.2f", e.confidence), e.message.section('\n', 0, 0)});
    }
    std::array<qsizetype, kColumns> width{};
    for (const Row& r : rows) {
        for (std::size_t c = 0; c < kColumns; ++c) width[c] = std::max(width[c], r[c].size());
    }
    QString out;
    for (const Row& r : rows) {
        QString line;
        for (std::size_t c = 0; c < kColumns; ++c) {
            const bool last = c + 1 == kColumns;
            // Two blanks separate columns: where the 10 characters of "confidence" are the widest
            // cell, the column takes 12. The last one is not padded, so lines get no trailing
            // blanks.
            line += last ? r[c] : r[c].leftJustified(width[c] + 2);
        }
        out += line + '\n';
    }
    return out;
}

}  // namespace corvalo::cli
