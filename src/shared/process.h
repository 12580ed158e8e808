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
#include <functional>
#include <optional>

namespace corvalo {

struct ProcessResult {
    bool started = false;    // false: the program could not be started (not found, not executable)
    bool timed_out = false;  // the time limit passed and the process was killed
    bool cancelled = false;  // the cancel flag was set and the process was killed (or not started)
    bool output_too_large = false;  // the watched output passed its ceiling; the process was killed
    bool stalled =
        false;           // the watched output stopped growing for too long; the process was killed
    int exit_code = -1;  // the child's exit code; -1 when not started, timed out or crashed
    QByteArray std_out;
    QByteArray std_err;
    QString error;  // why it did not start or did not finish normally; else empty
    bool ok() const { return started && !timed_out && exit_code == 0; }
};

// A file the child writes, watched while it runs: the child is killed when too_large says so
// of the file's size (asked on the waiting thread whenever the size changed), or when the file
// has not grown (nor appeared) for stall_ms (0: no limit).
struct OutputWatch {
    QString path;
    std::function<bool(qint64 size)> too_large;
    int stall_ms = 0;
};

// Runs program (a bare name, looked up on the search path only and never in the current or the
// program's own folder; or a path) with arguments, standard input the null device. timeout_ms
// absent: wait as long as it takes. Never throws for a program that is missing or fails; the result
// says what happened. cancel: when given, polled every few tens of milliseconds; once it is true
// the child is killed and reaped (or never started) and the result says cancelled. watch: when
// given, checked at the same pace. The child dies with this program: on Linux it gets SIGKILL
// when the thread that started it ends, which is never before the child (this call blocks that
// thread until the child is reaped); on Windows it is bound to a kill-on-close job.
ProcessResult run_process(const QString& program, const QStringList& arguments,
                          std::optional<int> timeout_ms = std::nullopt,
                          const std::atomic<bool>* cancel = nullptr,
                          const OutputWatch* watch = nullptr);

// Decodes child output as UTF-8, dropping undecodable bytes (a well-formed U+FFFD stays).
// Pure; any thread.
QString decode_utf8_lossy(const QByteArray& bytes);

}  // namespace corvalo
