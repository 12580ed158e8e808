/*
 * Loads Qt's qtbase translation for Russian and installs it application-wide; when loading fails
 * it logs a warning and installs nothing.
 */
#include "ui/translations.h"

#include <QCoreApplication>
#include <QLibraryInfo>
#include <QLocale>
#include <QTranslator>

#include "shared/log.h"

namespace corvalo::ui {

bool install_qt_translations(const QString& folder) {
    const QString where =
        folder.isEmpty() ? QLibraryInfo::path(QLibraryInfo::TranslationsPath) : folder;
    // Owned by the application: the translation is used for the program's whole life.
    auto* translator = new QTranslator(QCoreApplication::instance());
    // Qt joins name, prefix and locale, trying qtbase_ru_RU first and then shorter names such as
    // qtbase_ru.
    if (!translator->load(QLocale(QLocale::Russian, QLocale::Russia), QStringLiteral("qtbase"),
                          QStringLiteral("_"), where)) {
        log::warning(
            "Перевод Qt (qtbase_ru) не найден в %s: стандартные кнопки останутся "
            "на английском",
            where);
        delete translator;
        return false;
    }
    QCoreApplication::installTranslator(translator);
    return true;
}

}  // namespace corvalo::ui
