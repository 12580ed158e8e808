#pragma once
// The one application log "Corvalo": a rotating UTF-8 file "corvalo.log" (5,242,880 bytes,
// 3 backups, ".1" newest) beside the program. Lines read
//   2026-12-20 21:22:46,123 [INFO] message
// Every function may be called from any thread; formatting, writing and rotating a record
// happen under one lock. Without a usable file (unwritable folder, locked file) records are
// dropped silently and the program works on.
#include <cstdio>
#include <exception>
#include <string>
#include <string_view>
#include <type_traits>

#include <QString>

namespace corvalo::log {

enum class Level { Debug, Info, Warning, Error, Critical };

inline constexpr long long kMaxBytes = 5242880;
inline constexpr int kBackupCount = 3;

// Opens (appends to) "corvalo.log" in directory; a failure leaves logging off. May be called
// again to move the log (tests); the previous file is closed.
void init(const QString& directory);
// Opens the log beside the running program.
void init_default();
// Closes the file; later records are dropped until init is called again.
void shutdown();
// Full path of the open log file, or empty when there is none.
QString current_path();

// Writes one record (message already formatted) with the local time and level.
void write(Level level, std::string_view message);

namespace detail {
inline const char* c_arg(const std::string& s) { return s.c_str(); }
inline const char* c_arg(const char* s) { return s; }
// QString arguments are converted by the caller's temporary (see to_arg below).
template <class T>
    requires std::is_arithmetic_v<T>
inline T c_arg(T v) {
    return v;
}
struct Utf8Holder {
    std::string text;
};
inline Utf8Holder to_arg(const QString& s) { return {s.toStdString()}; }
inline const char* c_arg(const Utf8Holder& h) { return h.text.c_str(); }
template <class T>
inline const T& to_arg(const T& v) {
    return v;
}
std::string format_printf(const char* fmt, ...) __attribute__((format(printf, 1, 2)));

template <class... Args>
std::string format_args(const char* fmt, const Args&... held) {
    if constexpr (sizeof...(Args) == 0) {
        return fmt;
    } else {
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wformat-security"
#pragma GCC diagnostic ignored "-Wformat-nonliteral"
        return format_printf(fmt, c_arg(held)...);
#pragma GCC diagnostic pop
    }
}
}  // namespace detail

// printf-style message: %s takes std::string, const char* or QString; %d / %.2f numbers.
template <class... Args>
std::string format(const char* fmt, const Args&... args) {
    return detail::format_args(fmt, detail::to_arg(args)...);
}

template <class... Args>
void debug(const char* fmt, const Args&... args) { write(Level::Debug, format(fmt, args...)); }
template <class... Args>
void info(const char* fmt, const Args&... args) { write(Level::Info, format(fmt, args...)); }
template <class... Args>
void warning(const char* fmt, const Args&... args) { write(Level::Warning, format(fmt, args...)); }
template <class... Args>
void error(const char* fmt, const Args&... args) { write(Level::Error, format(fmt, args...)); }

// An error record followed, on the next lines, by the failure's details (its type and text).
void exception(std::string_view message, const std::exception& failure);

}  // namespace corvalo::log
