#include "interchange/xml_importer.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSet>
#include <algorithm>
#include <pugixml.hpp>

#include "interchange/pathurl.h"
#include "shared/file_io.h"
#include "shared/file_names.h"
#include "shared/log.h"
#include "shared/media_files.h"

namespace corvalo {
namespace {

// Line and column (from 1) of a byte offset, for the parser's message.
std::pair<int, int> line_and_column(const QByteArray& text, std::ptrdiff_t offset) {
    offset = std::clamp<std::ptrdiff_t>(offset, 0, text.size());
    const auto begin = text.constBegin();
    const int line = static_cast<int>(std::count(begin, begin + offset, '\n')) + 1;
    const auto last_break = text.lastIndexOf('\n', offset > 0 ? offset - 1 : 0);
    const int column = static_cast<int>(offset - (last_break < 0 ? 0 : last_break + 1)) + 1;
    return {line, column};
}

std::runtime_error too_large(const QString& xml_path) {
    return std::runtime_error(QStringLiteral("XML файл слишком большой (больше %1 МБ): %2")
                                  .arg(kMaxImportXmlBytes / (1024 * 1024))
                                  .arg(xml_path)
                                  .toStdString());
}

// The whole file, refused early when its size is known to be too large; the read itself is
// bounded too, for devices and other files whose size is not known in advance.
QByteArray read_document(const QString& xml_path) {
    QFile file(xml_path);
    if (file.size() > kMaxImportXmlBytes) throw too_large(xml_path);
    if (!file.open(QIODevice::ReadOnly)) {
        throw std::runtime_error(
            ("Не удалось открыть файл " + xml_path + ": " + file.errorString()).toStdString());
    }
    const std::optional<QByteArray> bytes = read_file_bounded(file, kMaxImportXmlBytes);
    if (!bytes) throw too_large(xml_path);
    if (file.error() != QFileDevice::NoError) {
        throw std::runtime_error(
            ("Не удалось прочитать файл " + xml_path + ": " + file.errorString()).toStdString());
    }
    return *bytes;
}

// Every pathurl's trimmed, non-empty text, in the order of the start tags.
// Media URLs in document order: FCP7's `pathurl` elements, and FCPXML's `src` attributes of
// `media-rep` (1.9 and later) and of `asset` (earlier versions).
class PathurlCollector : public pugi::xml_tree_walker {
  public:
    QStringList texts;
    bool for_each(pugi::xml_node& node) override {
        if (node.type() != pugi::node_element) return true;
        const std::string_view name(node.name());
        if (name == "pathurl") add(node.text().get());
        if (name == "media-rep" || name == "asset") add(node.attribute("src").value());
        return true;
    }

  private:
    void add(const char* value) {
        const QString text = QString::fromUtf8(value).trimmed();
        if (!text.isEmpty()) texts << text;
    }
};

}  // namespace

Fcp7Media parse_fcp7_xml(const QString& xml_path) {
    if (!QFileInfo::exists(xml_path)) {
        throw XmlImportError(("XML файл не найден: " + xml_path).toStdString());
    }
    QByteArray bytes = read_document(xml_path);

    // The default options skip the DOCTYPE with its internal subset and expand only the five
    // predefined entities and character references: a DTD's own entities, external or not,
    // stay as the literal text "&name;" and nothing is ever fetched.
    pugi::xml_document document;
    const pugi::xml_parse_result parsed =
        document.load_buffer(bytes.constData(), static_cast<std::size_t>(bytes.size()));
    if (!parsed) {
        const auto [line, column] = line_and_column(bytes, parsed.offset);
        throw XmlImportError(QStringLiteral("Ошибка парсинга XML: %1: строка %2, столбец %3")
                                 .arg(QString::fromUtf8(parsed.description()))
                                 .arg(line)
                                 .arg(column)
                                 .toStdString());
    }
    bytes.clear();
    PathurlCollector collector;
    document.traverse(collector);

    Fcp7Media media;
    QSet<QString> seen;
    for (const QString& url : collector.texts) {
        const QString path = _pathurl_to_local(url);
        if (path.isEmpty() || seen.contains(path)) continue;
        seen.insert(path);
        if (!path_exists(path)) {
            media.missing << path;
            log::warning("XML-импорт: файл не найден на диске: %s", path);
            continue;
        }
        const QString extension = media_extension(QFileInfo(path).fileName());
        if (VIDEO_EXTS.contains(extension)) {
            media.video << path;
        } else if (AUDIO_EXTS.contains(extension)) {
            media.audio << path;
        } else {
            log::debug("XML-импорт: неизвестное расширение '%s' для файла %s, пропускаем",
                       extension, path);
        }
    }
    log::info("XML-импорт завершён: %d видео, %d аудио, %d не найдено на диске",
              static_cast<int>(media.video.size()), static_cast<int>(media.audio.size()),
              static_cast<int>(media.missing.size()));
    return media;
}

}  // namespace corvalo
