#include "shared/process.h"

#include <QElapsedTimer>
#include <QProcess>
#include <QStandardPaths>

#if defined(__SANITIZE_THREAD__)
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QFile>
#include <cerrno>
#include <chrono>
#include <vector>
#endif

#include "shared/platform.h"

namespace corvalo {
namespace {

// The program to start: a bare name is looked up on the search path and nowhere else. Left to
// itself, process creation on Windows would also try the program's own folder and the current
// working folder, where anyone who can write there could have put a file of that name. Empty
// when the search path has no such program.
QString program_to_start(const QString& program) {
    if (program.contains(QLatin1Char('/')) || program.contains(QLatin1Char('\\'))) return program;
    return QStandardPaths::findExecutable(program);
}

void configure(QProcess& process, const QString& program, const QStringList& arguments) {
    process.setProgram(program);
    process.setArguments(arguments);
    // A child that reads its standard input gets end-of-file at once instead of waiting.
    process.setStandardInputFile(QProcess::nullDevice());
#ifdef _WIN32
    process.setCreateProcessArgumentsModifier(
        [](QProcess::CreateProcessArguments* args) { args->flags |= NO_WINDOW; });
#endif
}

// Kills a process that is still running after the wait and waits for its end, so no child ever
// outlives the call.
void kill_and_reap(QProcess& process) {
    process.kill();
    process.waitForFinished(-1);
}

// Waits in short steps, so that a cancel request is seen within a few tens of milliseconds.
// False when the process still runs: the time limit passed or cancel was set.
bool wait_or_cancel(QProcess& process, std::optional<int> timeout_ms,
                    const std::atomic<bool>& cancel) {
    constexpr int kStepMs = 20;
    QElapsedTimer clock;
    clock.start();
    while (!cancel.load()) {
        if (process.waitForFinished(kStepMs)) return true;
        if (process.state() == QProcess::NotRunning) return true;
        if (timeout_ms && clock.elapsed() >= *timeout_ms) return false;
    }
    return false;
}

bool is_continuation(unsigned char byte) { return (byte & 0xC0) == 0x80; }

// Length of the well-formed UTF-8 sequence starting at bytes[i], or 0 when there is none
// (stray continuation, overlong form, surrogate, beyond U+10FFFF, cut short).
qsizetype valid_sequence_length(const QByteArray& bytes, qsizetype i) {
    const auto at = [&](qsizetype k) { return static_cast<unsigned char>(bytes[k]); };
    const unsigned char lead = at(i);
    if (lead < 0x80) return 1;
    qsizetype length = 0;
    unsigned char second_min = 0x80, second_max = 0xBF;
    if (lead >= 0xC2 && lead <= 0xDF) {
        length = 2;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        length = 3;
        if (lead == 0xE0) second_min = 0xA0;  // overlong
        if (lead == 0xED) second_max = 0x9F;  // surrogates
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        length = 4;
        if (lead == 0xF0) second_min = 0x90;  // overlong
        if (lead == 0xF4) second_max = 0x8F;  // beyond U+10FFFF
    } else {
        return 0;
    }
    if (i + length > bytes.size()) return 0;
    if (at(i + 1) < second_min || at(i + 1) > second_max) return 0;
    for (qsizetype k = 2; k < length; ++k) {
        if (!is_continuation(at(i + k))) return 0;
    }
    return length;
}

#if defined(__SANITIZE_THREAD__)
// QProcess starts children with vfork semantics (the child borrows the parent's memory until
// exec), which ThreadSanitizer cannot follow: it then reports races that are not there. Builds
// with ThreadSanitizer start children with a plain fork instead, same contract.
void drain(int fd, QByteArray& into, bool& open) {
    char buffer[65536];
    const ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n > 0) {
        into.append(buffer, n);
    } else if (n == 0 || (errno != EINTR && errno != EAGAIN)) {
        open = false;
    }
}

ProcessResult run_forked(const QString& program, const QStringList& arguments,
                         std::optional<int> timeout_ms, const std::atomic<bool>* cancel) {
    ProcessResult result;
    std::vector<QByteArray> words{QFile::encodeName(program)};
    for (const QString& a : arguments) words.push_back(a.toUtf8());
    std::vector<char*> argv;
    for (QByteArray& w : words) argv.push_back(w.data());
    argv.push_back(nullptr);
    int out[2], err[2], failed[2];
    if (::pipe2(out, O_CLOEXEC) || ::pipe2(err, O_CLOEXEC) || ::pipe2(failed, O_CLOEXEC)) {
        result.error = QStringLiteral("pipe failed");
        return result;
    }
    const pid_t pid = ::fork();
    if (pid == 0) {
        const int null = ::open("/dev/null", O_RDONLY);
        ::dup2(null, 0);
        ::dup2(out[1], 1);
        ::dup2(err[1], 2);
        ::execv(argv[0], argv.data());
        const int e = errno;
        (void)!::write(failed[1], &e, sizeof e);
        ::_exit(127);
    }
    ::close(out[1]);
    ::close(err[1]);
    ::close(failed[1]);
    int exec_errno = 0;
    const bool exec_failed = ::read(failed[0], &exec_errno, sizeof exec_errno) == sizeof exec_errno;
    ::close(failed[0]);
    if (exec_failed) {
        ::waitpid(pid, nullptr, 0);
        ::close(out[0]);
        ::close(err[0]);
        result.error = QString::fromLocal8Bit(::strerror(exec_errno));
        return result;
    }
    result.started = true;
    const auto deadline =
        std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms.value_or(0));
    bool out_open = true, err_open = true, exited = false;
    int status = 0;
    while (!exited || out_open || err_open) {
        pollfd fds[2] = {{out[0], POLLIN, 0}, {err[0], POLLIN, 0}};
        ::poll(fds, 2, 20);
        if (out_open && (fds[0].revents & (POLLIN | POLLHUP)))
            drain(out[0], result.std_out, out_open);
        if (err_open && (fds[1].revents & (POLLIN | POLLHUP)))
            drain(err[0], result.std_err, err_open);
        if (!exited && ::waitpid(pid, &status, WNOHANG) == pid) {
            // What the child wrote after this round's poll is still in the pipes: poll again.
            exited = true;
            continue;
        }
        // A grandchild may hold the pipes open after the child ended: stop once nothing is ready.
        if (exited && !(fds[0].revents & POLLIN) && !(fds[1].revents & POLLIN)) break;
        if (!exited && cancel && cancel->load()) {
            ::kill(pid, SIGKILL);
            ::waitpid(pid, &status, 0);
            result.cancelled = true;
            result.error = QStringLiteral("cancelled");
            break;
        }
        if (!exited && timeout_ms && std::chrono::steady_clock::now() >= deadline) {
            ::kill(pid, SIGKILL);
            ::waitpid(pid, &status, 0);
            result.timed_out = true;
            result.error = QStringLiteral("time limit of %1 ms passed").arg(*timeout_ms);
            break;
        }
    }
    ::close(out[0]);
    ::close(err[0]);
    if (result.timed_out || result.cancelled) return result;
    if (!WIFEXITED(status)) {
        result.error = QStringLiteral("process crashed");
        return result;
    }
    result.exit_code = WEXITSTATUS(status);
    return result;
}
#endif

}  // namespace

ProcessResult run_process(const QString& program, const QStringList& arguments,
                          std::optional<int> timeout_ms, const std::atomic<bool>* cancel) {
    ProcessResult result;
    if (cancel && cancel->load()) {
        result.cancelled = true;
        result.error = QStringLiteral("cancelled");
        return result;
    }
    const QString resolved = program_to_start(program);
    if (resolved.isEmpty()) {
        result.error = QStringLiteral("program not found on the search path: ") + program;
        return result;
    }
#if defined(__SANITIZE_THREAD__)
    return run_forked(resolved, arguments, timeout_ms, cancel);
#endif
    QProcess process;
    configure(process, resolved, arguments);
    process.start(QIODevice::ReadOnly);
    if (!process.waitForStarted(-1)) {
        result.error = process.errorString();
        return result;
    }
    result.started = true;
    // While waiting, QProcess drains both pipes into its own buffers, so a child that fills one
    // stream never blocks on it. No event loop is needed: the wait polls the pipes itself.
    const bool finished = cancel ? wait_or_cancel(process, timeout_ms, *cancel)
                                 : process.waitForFinished(timeout_ms.value_or(-1));
    if (!finished && process.state() != QProcess::NotRunning) {
        const QString wait_error = process.errorString();
        kill_and_reap(process);
        result.cancelled = cancel && cancel->load();
        result.timed_out = !result.cancelled && timeout_ms.has_value();
        result.error = result.cancelled ? QStringLiteral("cancelled")
                       : result.timed_out
                           ? QStringLiteral("time limit of %1 ms passed").arg(*timeout_ms)
                           : wait_error;
    }
    result.std_out = process.readAllStandardOutput();
    result.std_err = process.readAllStandardError();
    if (!result.error.isEmpty()) return result;
    if (process.exitStatus() == QProcess::CrashExit) {
        result.error = QStringLiteral("process crashed");
        return result;
    }
    result.exit_code = process.exitCode();
    return result;
}

QString decode_utf8_lossy(const QByteArray& bytes) {
    QByteArray valid;
    valid.reserve(bytes.size());
    for (qsizetype i = 0; i < bytes.size();) {
        const qsizetype length = valid_sequence_length(bytes, i);
        if (length == 0) {
            ++i;  // an undecodable byte is dropped; decoding goes on with the next one
            continue;
        }
        valid.append(bytes.constData() + i, length);
        i += length;
    }
    return QString::fromUtf8(valid);
}

}  // namespace corvalo
