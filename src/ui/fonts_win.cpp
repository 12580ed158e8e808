// Private registration of the interface faces with Windows, so that native parts of the window
// (title bar, system dialogs that take the application font) find them as well.
#include "ui/fonts.h"

#ifdef _WIN32
#include <QDir>
#include <QFile>
#include <exception>

#include "shared/log.h"
#include "shared/win_platform.h"
#endif

namespace corvalo::ui {

#ifdef _WIN32
void _load_custom_font(const QString& font_name) {
    try {
        const QString path = QDir(fonts_dir()).filePath(font_name);
        if (!QFile::exists(path)) return;
        // The result is not checked: Qt's own font database registers the face as well.
        win::add_private_font(QDir::toNativeSeparators(path).toStdWString());
    } catch (const std::exception& failure) {
        log::warning("Не удалось загрузить шрифт %s: %s", font_name, failure.what());
    }
}
#else
void _load_custom_font(const QString&) {}
#endif

}  // namespace corvalo::ui
