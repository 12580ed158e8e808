// Private registration of the interface faces with Windows, so that native parts of the window
// (title bar, system dialogs that take the application font) find them as well.
#include "ui/fonts.h"

#ifdef _WIN32
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>

#include <QDir>
#include <QFile>
#include <exception>

#include "shared/log.h"
#endif

namespace corvalo::ui {

#ifdef _WIN32
void _load_custom_font(const QString& font_name) {
    try {
        const QString path = QDir(fonts_dir()).filePath(font_name);
        if (!QFile::exists(path)) return;
        const std::wstring native = QDir::toNativeSeparators(path).toStdWString();
        AddFontResourceExW(native.c_str(), FR_PRIVATE, nullptr);
    } catch (const std::exception& failure) {
        log::warning("Не удалось загрузить шрифт %s: %s", font_name, failure.what());
    }
}
#else
void _load_custom_font(const QString&) {}
#endif

}  // namespace corvalo::ui
