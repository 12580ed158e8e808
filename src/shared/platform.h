#pragma once
// Windows-only facilities behind one small layer: compiled for real on Windows, no-ops elsewhere.
#include <cstdint>

#include <QString>
#include <QStringList>

namespace corvalo {

// Creation flag of every FFmpeg / ffprobe child process: CREATE_NO_WINDOW on Windows, else 0.
#ifdef _WIN32
inline constexpr std::uint32_t NO_WINDOW = 0x08000000u;
#else
inline constexpr std::uint32_t NO_WINDOW = 0u;
#endif

// Asks Windows for administrator rights when the process runs without them: launches an
// elevated copy with the same arguments ("runas") and exits with code 0 when that launch
// succeeded; otherwise returns and start-up goes on. Does nothing outside Windows.
// UI thread, before any window exists.
void check_and_request_admin(const QStringList& arguments);

// The parameter string for the elevated copy: the program path and every further argument,
// each quoted by the Windows command-line rules (CommandLineToArgvW), so an argument with
// blanks, quotes or trailing backslashes arrives unchanged as one argument.
// arguments[0] is the program's own path. Pure; any thread.
QString build_elevation_parameters(const QStringList& arguments);

// One argument quoted by the Windows command-line rules. Pure; any thread.
QString quote_windows_argument(const QString& argument);

}  // namespace corvalo
