// Fonts carried with the program, registered for this process only.
#include "shared/win/windows_api.h"
#include "shared/win_platform.h"

namespace corvalo::win {

bool add_private_font(const std::wstring& font_path) {
    return AddFontResourceExW(font_path.c_str(), FR_PRIVATE, nullptr) > 0;
}

}  // namespace corvalo::win
