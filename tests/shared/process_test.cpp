// The child-process runner: argument vectors, both streams captured, time limits, missing
// programs, stdin at EOF, and many threads at once without an event loop.
#include "shared/process.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

#include "support/test_support.h"

namespace corvalo {
namespace {

// Runs small Unix tools through run_process and checks the result it hands back: the started,
// timed_out and cancelled flags, the exit code, the captured bytes and the error text. Scripts
// that need a shell go through this helper, which passes them to sh -c with a one-minute limit by
// default; the other tests start a program directly. The last test feeds raw bytes to
// decode_utf8_lossy, which the argument test also uses to read captured output.
ProcessResult run_sh(const QString& script, std::optional<int> timeout_ms = 60000) {
    return run_process(QStringLiteral("sh"), {QStringLiteral("-c"), script}, timeout_ms);
}

TEST(RunProcess, PassesExitCodeAndKeepsTheStreamsApart) {
    const ProcessResult r = run_sh(QStringLiteral("printf out; printf err >&2; exit 3"));
    ASSERT_TRUE(r.started) << r.error.toStdString();
    EXPECT_FALSE(r.timed_out);
    EXPECT_EQ(r.exit_code, 3);
    EXPECT_FALSE(r.ok());
    EXPECT_EQ(r.std_out, QByteArray("out"));
    EXPECT_EQ(r.std_err, QByteArray("err"));
}

TEST(RunProcess, ArgumentsReachTheProgramAsTheyAreWithoutAShell) {
    // A shell would split this at the semicolon, expand $HOME and run the backquoted id; printf
    // has to return it character for character between the brackets.
    const QString nasty = QStringLiteral("a b; echo injected $HOME `id` \"q\" 's' * Клип");
    const ProcessResult r = run_process(QStringLiteral("printf"), {QStringLiteral("[%s]"), nasty});
    ASSERT_TRUE(r.ok()) << r.error.toStdString();
    EXPECT_EQ(decode_utf8_lossy(r.std_out), QLatin1Char('[') + nasty + QLatin1Char(']'));
}

TEST(RunProcess, MegabytesOnBothStreamsDoNotDeadlock) {
    // Each stream carries far more than a pipe holds, one after the other. A runner that read one
    // stream to its end before the other would block here, as the child would be stuck writing to
    // the unread pipe while holding the first one open.
    const ProcessResult r =
        run_sh(QStringLiteral("head -c 5000000 /dev/zero; head -c 5000000 /dev/zero >&2"));
    ASSERT_TRUE(r.ok()) << r.error.toStdString();
    EXPECT_EQ(r.std_out.size(), 5000000);
    EXPECT_EQ(r.std_err.size(), 5000000);
}

TEST(RunProcess, TimeLimitKillsTheProcess) {
    const auto start = std::chrono::steady_clock::now();
    const ProcessResult r = run_process(QStringLiteral("sleep"), {QStringLiteral("30")}, 200);
    const auto elapsed = std::chrono::steady_clock::now() - start;
    EXPECT_TRUE(r.started);
    EXPECT_TRUE(r.timed_out);
    EXPECT_FALSE(r.ok());
    EXPECT_FALSE(r.error.isEmpty());
    // Far below the 30 seconds of the sleep, so only a kill can pass, yet with ample room over the
    // 200 ms limit for a busy machine.
    EXPECT_LT(elapsed, std::chrono::seconds(10));
}

TEST(RunProcess, CancelFromAnotherThreadKillsTheProcess) {
    std::atomic<bool> cancel{false};
    std::thread canceller([&cancel] {
        std::this_thread::sleep_for(std::chrono::milliseconds(150));
        cancel.store(true);
    });
    const auto start = std::chrono::steady_clock::now();
    // With nullopt there is no time limit, so the flag alone can end the sleep early.
    const ProcessResult r =
        run_process(QStringLiteral("sleep"), {QStringLiteral("30")}, std::nullopt, &cancel);
    const auto elapsed = std::chrono::steady_clock::now() - start;
    // The thread uses the local flag and must be joined before either is destroyed; destroying a
    // joinable std::thread ends the program.
    canceller.join();
    EXPECT_TRUE(r.started);
    EXPECT_TRUE(r.cancelled);
    EXPECT_FALSE(r.timed_out);
    EXPECT_FALSE(r.ok());
    EXPECT_LT(elapsed, std::chrono::seconds(10));
}

TEST(RunProcess, CancelledBeforeTheStartStartsNothing) {
    const std::atomic<bool> cancel{true};
    const ProcessResult r =
        run_process(QStringLiteral("echo"), {QStringLiteral("x")}, 10000, &cancel);
    EXPECT_FALSE(r.started);
    EXPECT_TRUE(r.cancelled);
    EXPECT_FALSE(r.ok());
}

TEST(RunProcess, OutputWrittenBeforeTheTimeLimitIsKept) {
    // exec makes sleep take over the shell's process, so the kill hits the process that holds the
    // output pipes. As a separate child, sleep could outlive the shell and keep them open.
    const ProcessResult r = run_sh(QStringLiteral("echo early; exec sleep 30"), 300);
    EXPECT_TRUE(r.timed_out);
    EXPECT_EQ(r.std_out, QByteArray("early\n"));
}

TEST(RunProcess, MissingProgramIsNotStartedAndSaysWhy) {
    const ProcessResult r =
        run_process(QStringLiteral("corvalo-no-such-program-xyz"), {QStringLiteral("-v")});
    EXPECT_FALSE(r.started);
    EXPECT_FALSE(r.timed_out);
    EXPECT_FALSE(r.ok());
    EXPECT_FALSE(r.error.isEmpty());
}

TEST(RunProcess, BareNameIsNeverTakenFromTheWorkingFolder) {
    const QString name = QStringLiteral("corvalo-planted-tool");
    test::TempDir dir;
    QFile planted(dir.file(name));
    ASSERT_TRUE(planted.open(QIODevice::WriteOnly));
    planted.write("#!/bin/sh\necho planted\n");
    // Closing flushes the script and drops the write handle; Linux refuses to execute a file that
    // is still open for writing.
    planted.close();
    planted.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    const QString previous = QDir::currentPath();
    ASSERT_TRUE(QDir::setCurrent(dir.path()));
    const ProcessResult bare = run_process(name, {});
    // The control run: it shows that the planted script does work, so the bare name failed because
    // of the lookup and not because of a broken file.
    const ProcessResult relative = run_process(QStringLiteral("./") + name, {});
    QDir::setCurrent(previous);
    EXPECT_FALSE(bare.started);
    EXPECT_TRUE(bare.std_out.isEmpty());
    EXPECT_TRUE(relative.ok()) << "a path is run as given";
}

TEST(RunProcess, CrashedChildIsNotOk) {
    // $$ is the shell's own process id, so the child dies from a signal instead of exiting with a
    // code.
    const ProcessResult r = run_sh(QStringLiteral("kill -9 $$"));
    EXPECT_TRUE(r.started);
    EXPECT_FALSE(r.timed_out);
    EXPECT_FALSE(r.ok());
    EXPECT_FALSE(r.error.isEmpty());
}

TEST(RunProcess, StandardInputIsAtEndOfFile) {
    // Without arguments cat reads standard input until it ends; if the input stayed open, the run
    // would last until the 10-second limit and set timed_out.
    const ProcessResult r = run_process(QStringLiteral("cat"), {}, 10000);
    EXPECT_FALSE(r.timed_out);
    EXPECT_TRUE(r.ok()) << r.error.toStdString();
    EXPECT_TRUE(r.std_out.isEmpty());
}

TEST(RunProcess, ManyThreadsWithoutAnEventLoop) {
    constexpr int kThreads = 8;
    constexpr int kRunsEach = 20;
    std::atomic<int> good{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        // t is captured by value because the loop changes it while the threads run; good is shared
        // and therefore atomic.
        threads.emplace_back([t, &good] {
            for (int i = 0; i < kRunsEach; ++i) {
                // A distinct word for each run, such as t3-7, exposes output that ends up in
                // another run's result.
                const QString word = QStringLiteral("t%1-%2").arg(t).arg(i);
                const ProcessResult r = run_process(QStringLiteral("echo"), {word}, 30000);
                if (r.ok() && r.std_out == (word + QLatin1Char('\n')).toUtf8() &&
                    r.std_err.isEmpty())
                    ++good;
            }
        });
    }
    for (std::thread& thread : threads) thread.join();
    EXPECT_EQ(good.load(), kThreads * kRunsEach);
}

struct LossyCase {
    const char* name;
    QByteArray bytes;
    QString expected;
};

TEST(DecodeUtf8Lossy, DropsUndecodableBytesOnly) {
    // Some literals are split because a hex escape takes in every hex digit after it: "\x80b"
    // would be one escape, not a byte and a letter. In the euro case only the stray f0 goes, and
    // e2 82 ac still decodes. A validly encoded U+FFFD has to stay, so deleting that character
    // after a normal decode would not pass. The nul case gives its length, 3, since the text would
    // otherwise stop at the nul.
    const std::vector<LossyCase> cases = {
        {"plain", QByteArray("abc"), QStringLiteral("abc")},
        {"cyrillic", QByteArray("\xd0\x9a\xd0\xbb\xd0\xb8\xd0\xbf"), QStringLiteral("Клип")},
        {"stray continuation",
         QByteArray("a\x80"
                    "b"),
         QStringLiteral("ab")},
        {"lone lead byte",
         QByteArray("a\xd0"
                    "b"),
         QStringLiteral("ab")},
        {"truncated at end", QByteArray("ok\xe2\x82"), QStringLiteral("ok")},
        {"overlong slash",
         QByteArray("\xc0\xaf"
                    "x"),
         QStringLiteral("x")},
        {"surrogate",
         QByteArray("\xed\xa0\x80"
                    "x"),
         QStringLiteral("x")},
        {"above U+10FFFF",
         QByteArray("\xf4\x90\x80\x80"
                    "x"),
         QStringLiteral("x")},
        {"bad lead then valid euro", QByteArray("\xf0\xe2\x82\xac"), QStringLiteral("€")},
        {"four-byte emoji", QByteArray("\xf0\x9f\x8e\xac"), QStringLiteral("🎬")},
        {"encoded replacement char kept", QByteArray("\xef\xbf\xbd"),
         QString(QChar::ReplacementCharacter)},
        {"0xff and 0xfe",
         QByteArray("\xff\xfe"
                    "z"),
         QStringLiteral("z")},
        {"nul kept", QByteArray("a\0b", 3), QString::fromUtf8("a\0b", 3)},
    };
    for (const LossyCase& c : cases) EXPECT_EQ(decode_utf8_lossy(c.bytes), c.expected) << c.name;
}

}  // namespace
}  // namespace corvalo
