#pragma once
// The one application log "Corvalo": a rotating UTF-8 file "corvalo.log" (5,242,880 bytes,
// 3 backups, ".1" newest) beside the program, opened for appending. Lines read
//   2026-12-20 21:22:46,123 [INFO] message
// in local time, ended by the platform's line end.
// Threads: every function may be called from any thread at any time. Formatting the line,
// rotating and writing happen under one lock, so lines never interleave and a rotation never
// splits a record. Without a usable file (unwritable folder, locked file) records are dropped
// silently and the program works on.
#include <QByteArray>
#include <QString>
#include <exception>
#include <string>
#include <string_view>
#include <type_traits>

namespace corvalo::log {

enum class Level { Debug, Info, Warning, Error, Critical };

inline constexpr long long kMaxBytes = 5242880;
inline constexpr int kBackupCount = 3;
inline constexpr const char* kFileName = "corvalo.log";

// Opens (appends to) "corvalo.log" in directory; a failure leaves logging off. May be called
// again to move the log (tests); the previous file is closed first.
void init(const QString& directory);
// Opens the log beside the running program.
void init_default();
// Closes the file; later records are dropped until init is called again.
void shutdown();
// Full path of the open log file, or empty when there is none.
QString current_path();

// Writes one record (message already formatted) with the local time and level. A message with
// line breaks spans several lines of the file.
void write(Level level, std::string_view message);

namespace detail {
// Each argument is first held (text as UTF-8 std::string, everything else by value), then
// handed to printf as a C string or the number itself. Holding keeps converted QStrings alive
// for the whole call.
inline std::string hold(const QString& text) { return text.toStdString(); }
inline std::string hold(const QByteArray& bytes) { return bytes.toStdString(); }
inline std::string hold(std::string_view text) { return std::string(text); }
inline const char* hold(const char* text) { return text ? text : "(null)"; }
template <class T>
requires std::is_arithmetic_v<T> T hold(T number) { return number; }

inline const char* pass(const std::string& text) { return text.c_str(); }
template <class T>
T pass(T value) {
    return value;
}

// vsnprintf into a std::string. Deliberately without a printf format attribute: the format
// reaches it at run time through the templates below, which no compiler could check anyway.
std::string format_printf(const char* fmt, ...);

template <class... Held>
std::string format_held(const char* fmt, const Held&... held) {
    return format_printf(fmt, pass(held)...);
}
}  // namespace detail

// printf-style message: %s takes QString, QByteArray (bytes as they are), std::string,
// std::string_view or const char*; %d, %lld, %.2f and friends take numbers of the matching
// type. Without arguments the text is taken as it stands ("100%" stays "100%").
template <class... Args>
std::string format(const char* fmt, const Args&... args) {
    if constexpr (sizeof...(Args) == 0) {
        return fmt ? std::string(fmt) : std::string();
    } else {
        return detail::format_held(fmt, detail::hold(args)...);
    }
}

template <class... Args>
void debug(const char* fmt, const Args&... args) {
    write(Level::Debug, format(fmt, args...));
}
template <class... Args>
void info(const char* fmt, const Args&... args) {
    write(Level::Info, format(fmt, args...));
}
template <class... Args>
void warning(const char* fmt, const Args&... args) {
    write(Level::Warning, format(fmt, args...));
}
template <class... Args>
void error(const char* fmt, const Args&... args) {
    write(Level::Error, format(fmt, args...));
}

// An error record followed, on the next line, by the failure's details: its type and text,
// e.g. "std::runtime_error: file is empty".
void exception(std::string_view message, const std::exception& failure);

}  // namespace corvalo::log
