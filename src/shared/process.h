#pragma once
// The one child-process runner behind every FFmpeg / ffprobe call: an argument vector (never a
// shell), both output streams captured without deadlock, an optional time limit that kills the
// process, NO_WINDOW as the creation flag on Windows. Blocks the calling thread until the
// process ends; any thread, several at once, no event loop needed (each call owns its process).
// Another thread may end a run early through a cancel flag, which kills the child.
#include <QByteArray>
#include <QString>
#include <QStringList>
#include <atomic>
#include <optional>

namespace corvalo {

struct ProcessResult {
    bool started = false;    // false: the program could not be started (not found, not executable)
    bool timed_out = false;  // the time limit passed and the process was killed
    bool cancelled = false;  // the cancel flag was set and the process was killed (or not started)
    int exit_code = -1;      // the child's exit code; -1 when not started, timed out or crashed
    QByteArray std_out;
    QByteArray std_err;
    QString error;  // why it did not start or did not finish normally; else empty
    bool ok() const { return started && !timed_out && exit_code == 0; }
};

// Runs program (a bare name, looked up on the search path only and never in the current or the
// program's own folder; or a path) with arguments, standard input the null device. timeout_ms
// absent: wait as long as it takes. Never throws for a program that is missing or fails; the result
// says what happened. cancel: when given, polled every few tens of milliseconds; once it is true
// the child is killed and reaped (or never started) and the result says cancelled.
ProcessResult run_process(const QString& program, const QStringList& arguments,
                          std::optional<int> timeout_ms = std::nullopt,
                          const std::atomic<bool>* cancel = nullptr);

// Decodes child output as UTF-8, dropping undecodable bytes (a well-formed U+FFFD stays).
// Pure; any thread.
QString decode_utf8_lossy(const QByteArray& bytes);

}  // namespace corvalo
