// The "mica" window backdrop through the desktop window manager, loaded at run time so that the
// program starts on systems without it.
#include "shared/win/windows_api.h"
#include "shared/win_platform.h"

namespace corvalo::win {
namespace {

// DwmSetWindowAttribute's attributes and values, named here because older SDK headers lack them.
constexpr DWORD kSystemBackdropType = 38;  // DWMWA_SYSTEMBACKDROP_TYPE, Windows 11 22H2
constexpr int kBackdropMainWindow = 2;     // DWMSBT_MAINWINDOW: mica
constexpr DWORD kMicaEffect = 1029;        // DWMWA_MICA_EFFECT, Windows 11 before 22H2

using SetWindowAttribute = HRESULT(WINAPI*)(HWND, DWORD, LPCVOID, DWORD);

SetWindowAttribute load_set_window_attribute() {
    HMODULE dwm = LoadLibraryExW(L"dwmapi.dll", nullptr, LOAD_LIBRARY_SEARCH_SYSTEM32);
    if (!dwm) return nullptr;
    // GetProcAddress returns a generic function pointer; the detour through void(*)() keeps the
    // cast to the real signature free of warnings.
    const FARPROC found = GetProcAddress(dwm, "DwmSetWindowAttribute");
    return reinterpret_cast<SetWindowAttribute>(reinterpret_cast<void (*)()>(found));
}

// Loaded once; the module stays loaded for the life of the process.
SetWindowAttribute set_window_attribute() {
    static const SetWindowAttribute function = load_set_window_attribute();
    return function;
}

}  // namespace

bool window_styles_available() { return set_window_attribute() != nullptr; }

bool apply_mica_backdrop(void* native_window) {
    const SetWindowAttribute set = set_window_attribute();
    const HWND window = static_cast<HWND>(native_window);
    if (!set || !window) return false;
    const int backdrop = kBackdropMainWindow;
    if (SUCCEEDED(set(window, kSystemBackdropType, &backdrop, sizeof backdrop))) return true;
    const BOOL enable = TRUE;
    return SUCCEEDED(set(window, kMicaEffect, &enable, sizeof enable));
}

}  // namespace corvalo::win
