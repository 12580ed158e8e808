#include "shared/log.h"

#include <cstdarg>
#include <mutex>

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>

#include "shared/paths.h"

namespace corvalo::log {
namespace {

const char* level_name(Level level) {
    switch (level) {
        case Level::Debug: return "DEBUG";
        case Level::Info: return "INFO";
        case Level::Warning: return "WARNING";
        case Level::Error: return "ERROR";
        case Level::Critical: return "CRITICAL";
    }
    return "INFO";
}

#ifdef _WIN32
constexpr const char* kLineEnd = "\r\n";
#else
constexpr const char* kLineEnd = "\n";
#endif

// The rotating file handler. Every member is guarded by mutex.
struct Handler {
    std::mutex mutex;
    QString path;
    std::unique_ptr<QFile> file;

    bool open_locked() {
        auto f = std::make_unique<QFile>(path);
        if (!f->open(QIODevice::WriteOnly | QIODevice::Append)) return false;
        file = std::move(f);
        return true;
    }

    // Backups ".1" (newest) to ".3"; the oldest is dropped.
    void rotate_locked() {
        file.reset();
        QFile::remove(path + "." + QString::number(kBackupCount));
        for (int i = kBackupCount - 1; i >= 1; --i) {
            const QString from = path + "." + QString::number(i);
            if (QFile::exists(from)) QFile::rename(from, path + "." + QString::number(i + 1));
        }
        QFile::rename(path, path + ".1");
        if (!open_locked()) path.clear();
    }
};

Handler& handler() {
    static Handler instance;
    return instance;
}

}  // namespace

void init(const QString& directory) {
    Handler& h = handler();
    std::lock_guard lock(h.mutex);
    h.file.reset();
    h.path = QDir(directory).absoluteFilePath(QStringLiteral("corvalo.log"));
    if (!h.open_locked()) h.path.clear();
}

void init_default() { init(application_dir()); }

void shutdown() {
    Handler& h = handler();
    std::lock_guard lock(h.mutex);
    h.file.reset();
    h.path.clear();
}

QString current_path() {
    Handler& h = handler();
    std::lock_guard lock(h.mutex);
    return h.file ? h.path : QString();
}

void write(Level level, std::string_view message) {
    Handler& h = handler();
    std::lock_guard lock(h.mutex);
    if (!h.file) return;
    QByteArray line = QDateTime::currentDateTime()
                          .toString(QStringLiteral("yyyy-MM-dd HH:mm:ss,zzz"))
                          .toUtf8();
    line += " [";
    line += level_name(level);
    line += "] ";
    line += QByteArray(message.data(), static_cast<qsizetype>(message.size()));
    line += kLineEnd;
    if (h.file->size() + line.size() >= kMaxBytes) {
        h.rotate_locked();
        if (!h.file) return;
    }
    h.file->write(line);
    h.file->flush();
}

void exception(std::string_view message, const std::exception& failure) {
    std::string text(message);
    text += kLineEnd;
    text += "Details: ";
    text += failure.what();
    write(Level::Error, text);
}

namespace detail {
std::string format_printf(const char* fmt, ...) {
    va_list args;
    va_start(args, fmt);
    va_list copy;
    va_copy(copy, args);
    const int n = std::vsnprintf(nullptr, 0, fmt, copy);
    va_end(copy);
    std::string out;
    if (n > 0) {
        out.resize(static_cast<std::size_t>(n));
        std::vsnprintf(out.data(), out.size() + 1, fmt, args);
    }
    va_end(args);
    return out;
}
}  // namespace detail

}  // namespace corvalo::log
