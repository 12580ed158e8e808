#include "shared/log.h"

#include <chrono>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <memory>
#include <mutex>
#include <typeinfo>

#if __has_include(<cxxabi.h>)
#include <cxxabi.h>
#define CORVALO_HAS_CXXABI 1
#endif

#include <QByteArray>
#include <QDir>
#include <QFile>

#include "shared/paths.h"

namespace corvalo::log {
namespace {

const char* level_name(Level level) {
    switch (level) {
        case Level::Debug:
            return "DEBUG";
        case Level::Info:
            return "INFO";
        case Level::Warning:
            return "WARNING";
        case Level::Error:
            return "ERROR";
        case Level::Critical:
            return "CRITICAL";
    }
    return "INFO";
}

#ifdef _WIN32
constexpr const char* kLineEnd = "\r\n";
#else
constexpr const char* kLineEnd = "\n";
#endif

// "2026-12-20 21:22:46,123" in local time. Built by hand so no locale can change the digits.
QByteArray local_timestamp_now() {
    using namespace std::chrono;
    const auto since_epoch = system_clock::now().time_since_epoch();
    const auto whole_seconds = floor<seconds>(since_epoch);
    const int millis =
        static_cast<int>(duration_cast<milliseconds>(since_epoch - whole_seconds).count());
    const std::time_t time = static_cast<std::time_t>(whole_seconds.count());
    std::tm local{};
#ifdef _WIN32
    localtime_s(&local, &time);
#else
    localtime_r(&time, &local);
#endif
    char text[40];
    const int n = std::snprintf(text, sizeof text, "%04d-%02d-%02d %02d:%02d:%02d,%03d",
                                local.tm_year + 1900, local.tm_mon + 1, local.tm_mday,
                                local.tm_hour, local.tm_min, local.tm_sec, millis);
    return QByteArray(text, n > 0 ? n : 0);
}

QByteArray make_line(Level level, std::string_view message) {
    QByteArray line = local_timestamp_now();
    line += " [";
    line += level_name(level);
    line += "] ";
    line.append(message.data(), static_cast<qsizetype>(message.size()));
    line += kLineEnd;
    return line;
}

// The rotating file handler. Every member is guarded by mutex.
class Handler {
  public:
    std::mutex mutex;

    void open_locked(const QString& file_path) {
        file_.reset();
        path_ = file_path;
        if (!reopen_locked()) path_.clear();
    }

    void close_locked() {
        file_.reset();
        path_.clear();
    }

    QString path_locked() const { return file_ ? path_ : QString(); }

    void write_locked(const QByteArray& line) {
        if (!file_) return;
        if (needs_rotation_locked(line.size())) rotate_locked();
        if (!file_) return;
        file_->write(line);
        file_->flush();
    }

  private:
    QString path_;
    std::unique_ptr<QFile> file_;

    bool reopen_locked() {
        auto f = std::make_unique<QFile>(path_);
        if (!f->open(QIODevice::WriteOnly | QIODevice::Append)) return false;
        file_ = std::move(f);
        return true;
    }

    // The size is asked of the file system each time, so records appended by another process
    // (the elevated copy shares the file) count too. An empty file is never rotated: a single
    // oversized record would otherwise push a real backup out for an empty one.
    bool needs_rotation_locked(qsizetype record_bytes) const {
        const qint64 size = file_->size();
        return size > 0 && size + record_bytes >= kMaxBytes;
    }

    QString backup_path(int index) const {
        return path_ + QLatin1Char('.') + QString::number(index);
    }

    static void move_replacing(const QString& from, const QString& to) {
        if (!QFile::exists(from)) return;
        QFile::remove(to);
        QFile::rename(from, to);
    }

    // ".2" -> ".3" (the old ".3" goes), ".1" -> ".2", current -> ".1", then a new empty file.
    // When a rename fails (a file held open elsewhere) the current file is simply reopened and
    // grows on.
    void rotate_locked() {
        file_.reset();  // closed first: Windows cannot rename an open file
        for (int i = kBackupCount - 1; i >= 1; --i)
            move_replacing(backup_path(i), backup_path(i + 1));
        move_replacing(path_, backup_path(1));
        if (!reopen_locked()) path_.clear();
    }
};

// Never destroyed, so records written from other objects' static destructors stay safe; every
// record is flushed at once, so nothing is lost at exit.
Handler& handler() {
    static Handler* const instance = new Handler;
    return *instance;
}

std::string type_name(const std::exception& failure) {
    const char* raw = typeid(failure).name();
#ifdef CORVALO_HAS_CXXABI
    int status = 0;
    const std::unique_ptr<char, decltype(&std::free)> demangled(
        abi::__cxa_demangle(raw, nullptr, nullptr, &status), &std::free);
    if (status == 0 && demangled) return demangled.get();
#endif
    return raw;
}

}  // namespace

void init(const QString& directory) {
    Handler& h = handler();
    const std::lock_guard lock(h.mutex);
    h.open_locked(QDir(directory).absoluteFilePath(QString::fromLatin1(kFileName)));
}

void init_default() { init(application_dir()); }

void shutdown() {
    Handler& h = handler();
    const std::lock_guard lock(h.mutex);
    h.close_locked();
}

QString current_path() {
    Handler& h = handler();
    const std::lock_guard lock(h.mutex);
    return h.path_locked();
}

void write(Level level, std::string_view message) {
    Handler& h = handler();
    const std::lock_guard lock(h.mutex);
    h.write_locked(make_line(level, message));
}

void exception(std::string_view message, const std::exception& failure) {
    std::string text(message);
    text += kLineEnd;
    text += type_name(failure);
    text += ": ";
    text += failure.what();
    write(Level::Error, text);
}

namespace detail {
// The format comes from the log call sites through templates, so it is never a literal here.
#if defined(__GNUC__)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wformat-nonliteral"
#endif
std::string format_printf(const char* fmt, ...) {
    if (!fmt) return {};
    va_list args;
    va_start(args, fmt);
    va_list measure;
    va_copy(measure, args);
    const int n = std::vsnprintf(nullptr, 0, fmt, measure);
    va_end(measure);
    std::string out;
    if (n > 0) {
        out.resize(static_cast<std::size_t>(n));
        std::vsnprintf(out.data(), out.size() + 1, fmt, args);
    }
    va_end(args);
    return out;
}
#if defined(__GNUC__)
#pragma GCC diagnostic pop
#endif
}  // namespace detail

}  // namespace corvalo::log
