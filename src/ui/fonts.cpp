/*
 * Offers each shipped face first to _load_custom_font() and then to Qt's font database, and
 * afterwards makes FONT_FAM the application's default family. A face that is missing or rejected
 * does not stop the loop, and the default is set even if no face could be loaded.
 */
#include "ui/fonts.h"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QFont>
#include <QFontDatabase>

#include "shared/log.h"
#include "shared/paths.h"

namespace corvalo::ui {
namespace {

constexpr const char* kFaces[] = {"Montserrat-Medium.ttf", "Montserrat-Bold.ttf"};

void add_to_font_database(const QString& font_name) {
    const QString path = QDir(fonts_dir()).filePath(font_name);
    if (!QFile::exists(path)) return;
    if (QFontDatabase::addApplicationFont(path) < 0) {
        log::warning("Не удалось загрузить шрифт %s: %s", font_name,
                     QStringLiteral("Qt rejected the font file"));
    }
}

}  // namespace

QString fonts_dir() { return QDir(base_dir()).filePath(QStringLiteral("assets/fonts")); }

void load_interface_fonts() {
    for (const char* face : kFaces) {
        _load_custom_font(QString::fromLatin1(face));
        add_to_font_database(QString::fromLatin1(face));
    }
    if (!QApplication::instance()) {
        log::warning("Не удалось установить шрифт по умолчанию: %s",
                     QStringLiteral("no application"));
        return;
    }
    // Starts from the current font, so only the family changes and the size stays.
    QFont font = QApplication::font();
    font.setFamily(QString::fromUtf8(FONT_FAM));
    QApplication::setFont(font);
}

}  // namespace corvalo::ui
