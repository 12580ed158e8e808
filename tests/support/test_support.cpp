/*
 * Resolves fixture paths and runs external programs for the tests, turning failures into
 * GoogleTest expectations. These are non-fatal: the test is marked failed but goes on, so callers
 * still receive the result of a failed run. FFmpeg calls go through the general tool runner, while
 * the command-line program gets its own QProcess so that its environment can be chosen and both
 * output streams kept. The file size limit changes state of the whole process until its guard is
 * destroyed.
 */
#include "support/test_support.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QProcess>
#include <csignal>

namespace corvalo::test {

QString data_path(const QString& relative) {
    return QDir(QStringLiteral(CORVALO_TEST_DATA)).filePath(relative);
}

TempDir::TempDir() : dir_(QDir::temp().filePath(QStringLiteral("corvalo_test_XXXXXX"))) {
    EXPECT_TRUE(dir_.isValid());
}

ProcessResult run_tool(const QString& program, const QStringList& arguments) {
    ProcessResult r = run_process(program, arguments, 300000);
    EXPECT_TRUE(r.ok()) << program.toStdString() << " " << arguments.join(' ').toStdString() << "\n"
                        << r.std_err.toStdString() << r.error.toStdString();
    return r;
}

void ffmpeg(const QStringList& arguments) {
    run_tool(QStringLiteral("ffmpeg"),
             QStringList{"-hide_banner", "-loglevel", "error", "-nostdin", "-y"} + arguments);
}

QString cli_path() { return QStringLiteral(CORVALO_CLI_PATH); }

CliRun cli(const QStringList& args, const QProcessEnvironment& env) {
    QProcess p;
    p.setProcessEnvironment(env);
    p.start(cli_path(), args);
    EXPECT_TRUE(p.waitForFinished(300000));
    return {p.exitCode(), QString::fromUtf8(p.readAllStandardOutput()),
            QString::fromUtf8(p.readAllStandardError())};
}

void expect_cli_refuses(const QStringList& args, const char* message_part) {
    const CliRun r = cli(args);
    EXPECT_EQ(r.exit_code, 1) << args.join(' ').toStdString();
    EXPECT_TRUE(r.err.contains(QString::fromUtf8(message_part))) << r.err.toStdString();
    // One newline in total means the message must end its line and span no second one.
    EXPECT_EQ(r.err.count('\n'), 1) << r.err.toStdString();
}

FileSizeLimit::FileSizeLimit(rlim_t limit) {
    getrlimit(RLIMIT_FSIZE, &saved_);
    // Ignored before the limit drops, since the default action of SIGXFSZ would end the test
    // process.
    previous_handler_ = std::signal(SIGXFSZ, SIG_IGN);
    rlimit lowered = saved_;
    // Only the soft limit changes; an unprivileged process could not raise a lowered hard limit
    // again in the destructor.
    lowered.rlim_cur = limit;
    setrlimit(RLIMIT_FSIZE, &lowered);
}

FileSizeLimit::~FileSizeLimit() {
    setrlimit(RLIMIT_FSIZE, &saved_);
    std::signal(SIGXFSZ, previous_handler_);
}

}  // namespace corvalo::test
