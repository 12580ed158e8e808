/*
 * Stores a finished document as UTF-8, creating its folder first and turning either step's failure
 * into an XmlExportError.
 */
#include "interchange/timeline_file.h"

#include <QDir>
#include <QFileInfo>

#include "interchange/fcp7_document.h"
#include "shared/file_io.h"

namespace corvalo {

void write_timeline_file(const QString& output_path, const QString& text) {
    const QString folder = QFileInfo(output_path).absolutePath();
    if (!QDir(folder).exists() && !QDir().mkpath(folder)) {
        throw XmlExportError(
            ("Не удалось создать папку " + QDir::toNativeSeparators(folder)).toStdString());
    }
    // The writer reports failure as text and success as an empty string, so the result has to be
    // checked here.
    const QString failure = write_file_replacing(output_path, text.toUtf8());
    if (!failure.isEmpty()) {
        throw XmlExportError(
            ("Не удалось записать файл " + QDir::toNativeSeparators(output_path) + ": " + failure)
                .toStdString());
    }
}

}  // namespace corvalo
