#pragma once
// The Windows facilities themselves, in plain C++ (the Windows API and the standard library
// only, no Qt), so that they compile and are checked with a Windows cross compiler where the Qt
// side cannot be built. Qt-side code calls them behind #ifdef _WIN32; the definitions
// (src/shared/win/*_win.cpp) exist only in Windows builds. Strings are UTF-16 (std::wstring,
// e.g. QString::toStdWString()). A native window is passed as its HWND in a void*.
#include <cstdint>
#include <string>

namespace corvalo {

// Creation flag of every FFmpeg / ffprobe child process: CREATE_NO_WINDOW (a console program
// starts without a console window) on Windows, else 0.
#ifdef _WIN32
inline constexpr std::uint32_t NO_WINDOW = 0x08000000u;
#else
inline constexpr std::uint32_t NO_WINDOW = 0u;
#endif

namespace win {

// ---- elevation (elevation_win.cpp); UI thread, before any window exists ----

// True when the process runs with administrator rights (IsUserAnAdmin). Never throws.
bool is_user_admin();

// The full path of the running executable. Throws std::runtime_error when Windows cannot
// give it.
std::wstring running_executable_path();

// Starts executable elevated (verb "runas", no owner window, no working folder, normal
// window) with the given parameter string; Windows shows its elevation prompt and the call
// blocks until it is answered. True when the elevated copy was launched (the shell's result is
// above 32); false when the prompt was declined or the launch failed. Never throws.
bool launch_elevated(const std::wstring& executable, const std::wstring& parameters);

// ---- message beep (message_beep_win.cpp); any thread ----

// The system message beep: the default sound (MB_OK) when success, else the critical-stop
// sound (MB_ICONHAND). A failure is ignored.
void message_beep(bool success);

// ---- fonts (font_win.cpp); UI thread, before the toolkit's fonts are used ----

// Makes the font file usable by this process only (AddFontResourceExW with FR_PRIVATE): not
// installed for other programs, gone when the process ends. True when Windows added at least
// one face.
bool add_private_font(const std::wstring& font_path);

// ---- window style (window_style_win.cpp); UI thread ----

// True when the window-styling facility (dwmapi.dll with DwmSetWindowAttribute) is present and
// loads. The library is loaded once, on first call.
bool window_styles_available();

// Gives a top-level window the system's "mica" backdrop: the system backdrop type of Windows 11
// 22H2 and later, else the older mica attribute of Windows 11. False when neither is
// accepted (older Windows, no styling facility, no window); the window is then unchanged.
bool apply_mica_backdrop(void* native_window);

// ---- opening a folder (open_folder_win.cpp); any thread ----

// Opens an existing folder with the shell's default action (the file manager). A path that is
// not an existing folder is refused (false) rather than handed to the shell, so that a file
// name can never be started as a program or document. False when the shell fails; never
// throws.
bool open_folder(const std::wstring& folder_path);

// ---- CPU time (cpu_time_win.cpp); any thread ----

// Kernel plus user CPU time, in seconds, of the calling thread / of the whole process; 0.0 when
// Windows cannot say.
double thread_cpu_seconds();
double process_cpu_seconds();

// ---- child processes (child_job_win.cpp); any thread ----

// Puts a started child in the program's kill-on-close job, so the child ends with the program
// however the program ends. False when Windows refused (the child then runs on unbound).
bool bind_child_to_program(unsigned long process_id);

}  // namespace win
}  // namespace corvalo
