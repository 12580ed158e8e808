// Opening a folder in the file manager.
// windows.h must come before the other Windows headers.
// clang-format off
#include "shared/win/windows_api.h"
// clang-format on

#include <shellapi.h>

#include "shared/win_platform.h"

namespace corvalo::win {

bool open_folder(const std::wstring& folder_path) {
    const DWORD attributes = GetFileAttributesW(folder_path.c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES || !(attributes & FILE_ATTRIBUTE_DIRECTORY))
        return false;
    // No verb: the shell's default action, which for a folder is the file manager.
    const HINSTANCE result =
        ShellExecuteW(nullptr, nullptr, folder_path.c_str(), nullptr, nullptr, SW_SHOWNORMAL);
    return reinterpret_cast<INT_PTR>(result) > 32;
}

}  // namespace corvalo::win
