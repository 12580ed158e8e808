#include "shared/process.h"

#include <QElapsedTimer>
#include <QFileInfo>
#include <QProcess>
#include <QStandardPaths>
#include <algorithm>

#if defined(__linux__)
#include <sys/prctl.h>
#include <unistd.h>

#include <csignal>
#endif

#if defined(__linux__)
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

#include "shared/file_names.h"
#include "shared/log.h"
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

#if defined(__linux__)
// In the child, before exec: SIGKILL when the parent's starting thread ends (the parent dying in
// any way included); a parent already gone before this point is caught by the second check.
void die_with_parent(pid_t parent) {
    ::prctl(PR_SET_PDEATHSIG, SIGKILL);
    if (::getppid() != parent) ::_exit(127);
}
#endif

void configure(QProcess& process, const QString& program, const QStringList& arguments) {
    process.setProgram(program);
    process.setArguments(arguments);
    // A child that reads its standard input gets end-of-file at once instead of waiting.
    process.setStandardInputFile(QProcess::nullDevice());
#ifdef _WIN32
    process.setCreateProcessArgumentsModifier(
        [](QProcess::CreateProcessArguments* args) { args->flags |= NO_WINDOW; });
#endif
#if defined(__linux__)
    process.setChildProcessModifier([parent = ::getpid()] { die_with_parent(parent); });
#endif
}

// Kills a process that is still running after the wait and waits for its end, so no child ever
// outlives the call.
void kill_and_reap(QProcess& process) {
    process.kill();
    process.waitForFinished(-1);
}

// Why a run was stopped before the child ended by itself.
enum class Stop { none, timed_out, cancelled, output_too_large, stalled };

// The checks made at every step of a wait: time limit, cancel flag, watched output.
class StepChecks {
  public:
    StepChecks(std::optional<int> timeout_ms, const std::atomic<bool>* cancel,
               const OutputWatch* watch)
        : timeout_ms_(timeout_ms), cancel_(cancel), watch_(watch) {
        clock_.start();
        grown_.start();
    }

    Stop check() {
        if (cancel_ && cancel_->load()) return Stop::cancelled;
        if (timeout_ms_ && clock_.elapsed() >= *timeout_ms_) return Stop::timed_out;
        if (!watch_) return Stop::none;
        const QFileInfo output(watch_->path);
        const qint64 size = output.exists() ? output.size() : -1;
        if (size != last_size_) {
            last_size_ = size;
            grown_.restart();
            if (size >= 0 && watch_->too_large && watch_->too_large(size))
                return Stop::output_too_large;
        } else if (watch_->stall_ms > 0 && grown_.elapsed() >= watch_->stall_ms) {
            return Stop::stalled;
        }
        return Stop::none;
    }

  private:
    const std::optional<int> timeout_ms_;
    const std::atomic<bool>* const cancel_;
    const OutputWatch* const watch_;
    QElapsedTimer clock_;
    QElapsedTimer grown_;
    qint64 last_size_ = -1;
};

void record_stop(ProcessResult& result, Stop stop, std::optional<int> timeout_ms) {
    switch (stop) {
        case Stop::none:
            return;
        case Stop::timed_out:
            result.timed_out = true;
            result.error = QStringLiteral("time limit of %1 ms passed").arg(timeout_ms.value_or(0));
            return;
        case Stop::cancelled:
            result.cancelled = true;
            result.error = QStringLiteral("cancelled");
            return;
        case Stop::output_too_large:
            result.output_too_large = true;
            result.error = QStringLiteral("output larger than its ceiling");
            return;
        case Stop::stalled:
            result.stalled = true;
            result.error = QStringLiteral("output stopped growing");
            return;
    }
}

// Waits in short steps, so that a stop is seen within a few tens of milliseconds. Stop::none
// when the process ended by itself.
Stop wait_in_steps(QProcess& process, StepChecks& checks) {
    constexpr int kStepMs = 20;
    while (true) {
        if (process.waitForFinished(kStepMs)) return Stop::none;
        if (process.state() == QProcess::NotRunning) return Stop::none;
        if (const Stop stop = checks.check(); stop != Stop::none) return stop;
    }
}

#if defined(__linux__)
// Children started with a plain fork, same contract as the QProcess path. Two uses: QProcess
// starts children with vfork semantics (the child borrows the parent's memory until exec), which
// ThreadSanitizer cannot follow, so builds with it start every child here; and QProcess spells
// arguments in UTF-8, which has no spelling for a file name's bytes that are not UTF-8.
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
                         std::optional<int> timeout_ms, StepChecks& checks) {
    ProcessResult result;
    // Arguments as bytes: a file name that is not UTF-8 reaches FFmpeg as the system spells it.
    std::vector<QByteArray> words{encode_file_name(program)};
    for (const QString& a : arguments) words.push_back(encode_file_name(a));
    std::vector<char*> argv;
    for (QByteArray& w : words) argv.push_back(w.data());
    argv.push_back(nullptr);
    int out[2], err[2], failed[2];
    if (::pipe2(out, O_CLOEXEC) || ::pipe2(err, O_CLOEXEC) || ::pipe2(failed, O_CLOEXEC)) {
        result.error = QStringLiteral("pipe failed");
        return result;
    }
    const pid_t parent = ::getpid();
    const pid_t pid = ::fork();
    if (pid == 0) {
        die_with_parent(parent);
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
        if (exited) continue;
        if (const Stop stop = checks.check(); stop != Stop::none) {
            ::kill(pid, SIGKILL);
            ::waitpid(pid, &status, 0);
            record_stop(result, stop, timeout_ms);
            break;
        }
    }
    ::close(out[0]);
    ::close(err[0]);
    if (!result.error.isEmpty()) return result;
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
                          std::optional<int> timeout_ms, const std::atomic<bool>* cancel,
                          const OutputWatch* watch) {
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
    StepChecks checks(timeout_ms, cancel, watch);
#if defined(__SANITIZE_THREAD__)
    return run_forked(resolved, arguments, timeout_ms, checks);
#elif defined(__linux__)
    if (has_raw_bytes(resolved) || std::any_of(arguments.begin(), arguments.end(), has_raw_bytes))
        return run_forked(resolved, arguments, timeout_ms, checks);
#endif
    QProcess process;
    configure(process, resolved, arguments);
    process.start(QIODevice::ReadOnly);
    if (!process.waitForStarted(-1)) {
        result.error = process.errorString();
        return result;
    }
    result.started = true;
#ifdef _WIN32
    if (!win::bind_child_to_program(static_cast<unsigned long>(process.processId())))
        log::debug("Child process %s not bound to the program's job", program);
#endif
    // While waiting, QProcess drains both pipes into its own buffers, so a child that fills one
    // stream never blocks on it. No event loop is needed: the wait polls the pipes itself.
    const Stop stop = wait_in_steps(process, checks);
    if (stop != Stop::none) {
        kill_and_reap(process);
        record_stop(result, stop, timeout_ms);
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
        const qsizetype length = utf8_sequence_length(bytes, i);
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
