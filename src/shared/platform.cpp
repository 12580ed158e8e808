/*
 * Turns an argument list into one Windows command line and uses it to restart the program with
 * administrator rights; the beep is passed straight to the Windows layer. Outside Windows only the
 * string building does work, and the other two functions are empty.
 */
#include "shared/platform.h"

#ifdef _WIN32
#include <cstdlib>
#include <exception>
#include <string>

#include "shared/log.h"
#endif

namespace corvalo {

QString quote_windows_argument(const QString& argument) {
    QString quoted;
    quoted.reserve(argument.size() + 2);
    quoted += QLatin1Char('"');
    // Backslashes are held back until the next character shows whether they must be doubled. One
    // backslash before a quote comes out as three and the quote; the one in C:\a stays single; a
    // final one becomes two.
    qsizetype pending_backslashes = 0;
    for (const QChar c : argument) {
        if (c == QLatin1Char('\\')) {
            ++pending_backslashes;
            continue;
        }
        if (c == QLatin1Char('"')) {
            // Each backslash before a quote is doubled, and one more escapes the quote itself.
            quoted += QString(2 * pending_backslashes + 1, QLatin1Char('\\'));
        } else {
            quoted += QString(pending_backslashes, QLatin1Char('\\'));
        }
        quoted += c;
        pending_backslashes = 0;
    }
    // Backslashes before the closing quote are doubled so that quote still closes.
    quoted += QString(2 * pending_backslashes, QLatin1Char('\\'));
    quoted += QLatin1Char('"');
    return quoted;
}

QString build_elevation_parameters(const QStringList& arguments) {
    if (arguments.isEmpty()) return {};
    QStringList further;
    for (qsizetype i = 1; i < arguments.size(); ++i)
        further << quote_windows_argument(arguments[i]);
    // With the program path alone, the join is empty and the string ends in the blank.
    return quote_windows_argument(arguments.first()) + QLatin1Char(' ') +
           further.join(QLatin1Char(' '));
}

#ifdef _WIN32

void check_and_request_admin(const QStringList& arguments) {
    try {
        // An elevated copy returns here too, which keeps it from launching yet another.
        if (win::is_user_admin()) return;
        const std::wstring parameters = build_elevation_parameters(arguments).toStdWString();
        // The elevated copy carries on from here.
        if (win::launch_elevated(win::running_executable_path(), parameters)) std::exit(0);
    } catch (const std::exception& e) {
        // Failures end in the log, so start-up goes on without the rights.
        log::debug("Admin check error: %s", e.what());
    } catch (...) {
        log::debug("Admin check error: %s", "unknown error");
    }
}

void platform_message_beep(bool success) { win::message_beep(success); }

#else

void check_and_request_admin(const QStringList&) {}

void platform_message_beep(bool) {}

#endif

}  // namespace corvalo
