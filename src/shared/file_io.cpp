#include "shared/file_io.h"

#include <QSaveFile>

namespace corvalo {

QString write_file_replacing(const QString& path, const QByteArray& bytes) {
    QSaveFile file(path);
    // The explicit flush matters: commit() alone does not see a buffered write that failed on a
    // full disk, and would rename a cut-off file over the previous one.
    const bool written = file.open(QIODevice::WriteOnly) && file.write(bytes) == bytes.size() &&
                         file.flush() && file.commit();
    if (written) return {};
    const QString reason = file.errorString();
    file.cancelWriting();
    return reason.isEmpty() ? QStringLiteral("write failed") : reason;
}

std::optional<QByteArray> read_file_bounded(QFile& file, qint64 max_bytes) {
    QByteArray bytes;
    for (QByteArray piece; !(piece = file.read(qint64(1) << 20)).isEmpty();) {
        bytes += piece;
        if (bytes.size() > max_bytes) return std::nullopt;
    }
    return bytes;
}

}  // namespace corvalo
