#pragma once
// Windows-only facilities behind one small layer: compiled for real on Windows, no-ops elsewhere.
// The Windows calls themselves live in plain C++ in shared/win_platform.h (no Qt there); this
// layer gives them Qt types and the program's error handling.
#include <QString>
#include <QStringList>

#include "shared/win_platform.h"  // NO_WINDOW

namespace corvalo {

// Asks Windows for administrator rights when the process runs without them: launches an
// elevated copy ("runas", show mode normal) of this executable with the parameters of
// build_elevation_parameters and ends this process at once with code 0 when that launch
// succeeded; otherwise (prompt declined, launch failed) returns and start-up goes on. An error
// on the way is logged at debug level as "Admin check error: ...". Does nothing outside Windows.
// arguments: the program's command line, arguments[0] being its own path.
// UI thread, before any window exists.
void check_and_request_admin(const QStringList& arguments);

// The parameter string for the elevated copy: arguments[0] (the program path) quoted, a blank,
// then every further argument quoted, separated by single blanks; a program started without
// arguments gives its quoted path and one blank. Quoting follows the Windows command-line rules
// (CommandLineToArgvW), so an argument with blanks, quotes or trailing backslashes arrives
// unchanged as one argument. An empty list gives an empty string. Pure; any thread.
QString build_elevation_parameters(const QStringList& arguments);

// One argument in double quotes, escaped by the Windows command-line rules: a run of n
// backslashes before a quote becomes 2n+1 backslashes and the quote, a run of n backslashes at
// the end becomes 2n, other backslashes stay as they are. Pure; any thread.
QString quote_windows_argument(const QString& argument);

// The system message beep: the default sound (MB_OK) when success, else the critical-stop
// sound (MB_ICONHAND). Nothing outside Windows; a failure is ignored. Any thread.
void platform_message_beep(bool success = true);

}  // namespace corvalo
