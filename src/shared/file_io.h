#pragma once
// Whole files: written so that they are either complete or not there, read with a bound on
// their size. Any thread.
#include <QByteArray>
#include <QFile>
#include <QString>
#include <optional>

namespace corvalo {

// Writes bytes to path, replacing an existing file only on success. On failure the previous
// file (if any) is untouched, no temporary file is left, and the reason is returned; an empty
// result means success.
QString write_file_replacing(const QString& path, const QByteArray& bytes);

// Reads an open file to its end in pieces, so that neither a large limit nor a device or growing
// file without a size makes it reserve more than it reads. Absent when the file holds more than
// max_bytes; read errors are left in file.error().
std::optional<QByteArray> read_file_bounded(QFile& file, qint64 max_bytes);

}  // namespace corvalo
