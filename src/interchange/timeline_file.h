#pragma once
// Storing a written timeline document: the folder made when missing, the file replaced only
// when the whole text is on disk. Any thread; blocks on the write.
#include <QString>

namespace corvalo {

// Throws XmlExportError (fcp7_document.h) with the Russian text the window shows after
// "Не удалось экспортировать XML:".
void write_timeline_file(const QString& output_path, const QString& text);

}  // namespace corvalo
