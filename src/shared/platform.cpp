#include "shared/platform.h"

#ifdef _WIN32
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>
#include <shellapi.h>
#include <shlobj.h>

#include <cstdlib>
#include <stdexcept>
#include <string>

#include "shared/log.h"
#endif

namespace corvalo {

QString quote_windows_argument(const QString& argument) {
    QString quoted;
    quoted.reserve(argument.size() + 2);
    quoted += QLatin1Char('"');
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
    for (qsizetype i = 1; i < arguments.size(); ++i) further << quote_windows_argument(arguments[i]);
    return quote_windows_argument(arguments.first()) + QLatin1Char(' ') + further.join(QLatin1Char(' '));
}

#ifdef _WIN32
namespace {

std::wstring running_executable_path() {
    std::wstring buffer(MAX_PATH, L'\0');
    for (;;) {
        const DWORD length = GetModuleFileNameW(nullptr, buffer.data(), static_cast<DWORD>(buffer.size()));
        if (length == 0) {
            throw std::runtime_error("GetModuleFileNameW failed with error " + std::to_string(GetLastError()));
        }
        if (length < buffer.size()) {
            buffer.resize(length);
            return buffer;
        }
        // Truncated: the path is longer than the buffer.
        if (buffer.size() >= 32768) throw std::runtime_error("executable path too long");
        buffer.resize(buffer.size() * 2);
    }
}

}  // namespace

void check_and_request_admin(const QStringList& arguments) {
    try {
        if (IsUserAnAdmin()) return;
        const std::wstring executable = running_executable_path();
        const std::wstring parameters = build_elevation_parameters(arguments).toStdWString();
        const HINSTANCE result =
            ShellExecuteW(nullptr, L"runas", executable.c_str(), parameters.c_str(), nullptr, SW_SHOWNORMAL);
        // Values above 32 mean the elevated copy was launched; it carries on from here.
        if (reinterpret_cast<INT_PTR>(result) > 32) std::exit(0);
    } catch (const std::exception& e) {
        log::debug("Admin check error: %s", e.what());
    } catch (...) {
        log::debug("Admin check error: %s", "unknown error");
    }
}

void platform_message_beep(bool success) { MessageBeep(success ? MB_OK : MB_ICONHAND); }

#else

void check_and_request_admin(const QStringList&) {}

void platform_message_beep(bool) {}

#endif

}  // namespace corvalo
