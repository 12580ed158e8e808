#pragma once
// Writing a whole file so that it is either complete or not there: the bytes go to a temporary
// file beside the target, which replaces the target only once everything is on disk. Any thread.
#include <QByteArray>
#include <QString>

namespace corvalo {

// Writes bytes to path, replacing an existing file only on success. On failure the previous
// file (if any) is untouched, no temporary file is left, and the reason is returned; an empty
// result means success.
QString write_file_replacing(const QString& path, const QByteArray& bytes);

}  // namespace corvalo
