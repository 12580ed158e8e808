#pragma once
// The one child-process runner behind every FFmpeg / ffprobe call: an argument vector (never a
// shell), both output streams captured without deadlock, an optional time limit that kills the
// process, NO_WINDOW as the creation flag on Windows. Blocks the calling thread until the
// process ends; any thread (each call owns its process).
#include <optional>

#include <QByteArray>
#include <QString>
#include <QStringList>

namespace corvalo {

struct ProcessResult {
    bool started = false;    // false: the program could not be started (not found, not executable)
    bool timed_out = false;  // the time limit passed and the process was killed
    int exit_code = -1;      // valid when started and not timed out
    QByteArray std_out;
    QByteArray std_err;
    QString error;           // why it did not start or did not finish
    bool ok() const { return started && !timed_out && exit_code == 0; }
};

// Runs program with arguments. timeout_ms absent: wait as long as it takes.
ProcessResult run_process(const QString& program, const QStringList& arguments,
                          std::optional<int> timeout_ms = std::nullopt);

// Decodes child output as UTF-8, dropping undecodable bytes.
QString decode_utf8_lossy(const QByteArray& bytes);

}  // namespace corvalo
