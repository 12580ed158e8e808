#pragma once
// Qt's own texts (standard buttons "Да"/"Нет", the file dialogs) in the interface's language.
// UI thread, once, after the application object exists.
#include <QString>

namespace corvalo::ui {

// Installs Qt's Russian translation (qtbase_ru) from Qt's translations folder, or from folder when
// given. False when it is not installed there; the window then keeps Qt's English texts.
bool install_qt_translations(const QString& folder = QString());

}  // namespace corvalo::ui
