// Administrator rights: the check and the elevated relaunch.
// windows.h must come before the other Windows headers.
// clang-format off
#include "shared/win/windows_api.h"
// clang-format on

#include <shellapi.h>
#include <shlobj.h>

#include <stdexcept>
#include <string>

#include "shared/win_platform.h"

namespace corvalo::win {

// NO_WINDOW must stay the Windows flag it stands for.
static_assert(NO_WINDOW == CREATE_NO_WINDOW);

bool is_user_admin() { return IsUserAnAdmin() != FALSE; }

std::wstring running_executable_path() {
    constexpr std::size_t kLongestPath = 32768;  // the longest path Windows knows
    std::wstring buffer(MAX_PATH, L'\0');
    for (;;) {
        const DWORD length =
            GetModuleFileNameW(nullptr, buffer.data(), static_cast<DWORD>(buffer.size()));
        if (length == 0) {
            throw std::runtime_error("GetModuleFileNameW failed with error " +
                                     std::to_string(GetLastError()));
        }
        if (length < buffer.size()) {
            buffer.resize(length);
            return buffer;
        }
        // Truncated: the path is longer than the buffer.
        if (buffer.size() >= kLongestPath) throw std::runtime_error("executable path too long");
        buffer.resize(buffer.size() * 2);
    }
}

bool launch_elevated(const std::wstring& executable, const std::wstring& parameters) {
    const HINSTANCE result = ShellExecuteW(nullptr, L"runas", executable.c_str(),
                                           parameters.c_str(), nullptr, SW_SHOWNORMAL);
    // The shell returns a value above 32 on success, an error code otherwise.
    return reinterpret_cast<INT_PTR>(result) > 32;
}

}  // namespace corvalo::win
