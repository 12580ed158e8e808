#pragma once
// The interface font: the family every label, button and timeline text is drawn in, and its
// two faces shipped in assets/fonts of the base folder.
#include <QString>

namespace corvalo::ui {

inline constexpr const char* FONT_FAM = "Montserrat";

// Folder of the shipped faces: <base folder>/assets/fonts.
QString fonts_dir();

// Makes the two faces ("Montserrat-Medium.ttf", "Montserrat-Bold.ttf") usable and sets the
// application's default font family to FONT_FAM. The faces are registered with Qt's font
// database on every system and, on Windows, privately with the system as well
// (_load_custom_font). A missing face is skipped silently; one that cannot be registered logs
// "Не удалось загрузить шрифт %s: %s" and the interface falls back to the default family.
// UI thread, after the QApplication exists and before any window is built.
void load_interface_fonts();

// Registers one face with Windows for this process only (AddFontResourceExW, FR_PRIVATE).
// Does nothing outside Windows or when the file is missing. UI thread.
void _load_custom_font(const QString& font_name);

}  // namespace corvalo::ui
