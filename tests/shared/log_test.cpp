// The application log: line format, printf-style messages, rotation at the size limit, UTF-8,
// a missing or unusable file, and many writers at once.
#include "shared/log.h"

#include <gtest/gtest.h>

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QRegularExpression>
#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <set>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "support/test_support.h"

namespace corvalo {
namespace {

#ifdef _WIN32
// Two bytes here and one elsewhere. The helpers read without text mode, so the file shows the line
// end exactly as written, and its length enters the sizes computed below.
const QByteArray kLineEnd = "\r\n";
#else
const QByteArray kLineEnd = "\n";
#endif

// The groups are the time, the level and the message. The message group takes any text, so two
// records run together on one line would still match; the concurrency test adds a stricter pattern
// for that.
const QRegularExpression kLinePattern(QStringLiteral(
    R"(^(\d{4}-\d{2}-\d{2} \d{2}:\d{2}:\d{2},\d{3}) \[(DEBUG|INFO|WARNING|ERROR|CRITICAL)\] (.*)$)"));

QByteArray read_all(const QString& path) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) return {};
    return file.readAll();
}

QStringList lines_of(const QString& path) {
    // A file that cannot be read gives no bytes; split() makes one empty string of them and the
    // next line removes it, so the result is no lines. Otherwise just the piece after the final
    // line end goes, and a record cut off without one stays visible.
    QStringList lines = QString::fromUtf8(read_all(path)).split(QString::fromLatin1(kLineEnd));
    if (!lines.isEmpty() && lines.last().isEmpty()) lines.removeLast();
    return lines;
}

// Bytes one record takes in the file: "<23-character time> [LEVEL] message<line end>".
qint64 record_bytes(const char* level, const std::string& message) {
    // Time, " [", level, "] ", message, line end. For INFO and "boundary record" that is 23 + 2 +
    // 4 + 2 + 15 + 1 = 47 bytes with a one-byte line end. The message is counted in bytes, not
    // characters.
    return 23 + 2 + static_cast<qint64>(std::strlen(level)) + 2 +
           static_cast<qint64>(message.size()) + kLineEnd.size();
}

// Appends bytes of filler, ending in a line end so later records start on a line of their own.
void append_filler(const QString& path, qint64 bytes) {
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Append));
    const QByteArray chunk(64 * 1024, 'x');
    // The line end is part of the requested amount, so the file grows by exactly that. Asked for
    // 100000 with a one-byte line end, the loop writes 65536 and 34463 bytes of x, then the line
    // end.
    bytes -= kLineEnd.size();
    ASSERT_GE(bytes, 0);
    while (bytes > 0) {
        const qint64 n = std::min<qint64>(bytes, chunk.size());
        ASSERT_EQ(file.write(chunk.constData(), n), n);
        bytes -= n;
    }
    ASSERT_EQ(file.write(kLineEnd), kLineEnd.size());
}

// Opens a log in a fresh folder for each test. Members outlive TearDown, so the log is shut down
// before dir_ is destroyed.
class LogFile : public ::testing::Test {
  protected:
    void SetUp() override { log::init(dir_.path()); }
    void TearDown() override { log::shutdown(); }
    QString log_path(const char* suffix = "") const {
        return dir_.file(QString::fromLatin1(log::kFileName) + QString::fromLatin1(suffix));
    }

    test::TempDir dir_;
};

TEST_F(LogFile, EachRecordIsOneLineWithLocalTimeLevelAndMessage) {
    ASSERT_EQ(log::current_path(), log_path());
    const QDateTime before = QDateTime::currentDateTime();
    log::debug("first %d", 1);
    log::info("second");
    log::warning("third %s", QStringLiteral("w"));
    log::error("fourth");
    log::write(log::Level::Critical, "fifth");

    const QByteArray bytes = read_all(log_path());
    EXPECT_TRUE(bytes.endsWith(kLineEnd));
    const QStringList lines = lines_of(log_path());
    ASSERT_EQ(lines.size(), 5);
    const QStringList levels = {"DEBUG", "INFO", "WARNING", "ERROR", "CRITICAL"};
    const QStringList messages = {"first 1", "second", "third w", "fourth", "fifth"};
    for (int i = 0; i < lines.size(); ++i) {
        const QRegularExpressionMatch m = kLinePattern.match(lines[i]);
        ASSERT_TRUE(m.hasMatch()) << lines[i].toStdString();
        EXPECT_EQ(m.captured(2), levels[i]);
        EXPECT_EQ(m.captured(3), messages[i]);
        const QDateTime stamp =
            QDateTime::fromString(m.captured(1), QStringLiteral("yyyy-MM-dd HH:mm:ss,zzz"));
        ASSERT_TRUE(stamp.isValid()) << m.captured(1).toStdString();
        // fromString() reads the stamp as local time. A stamp written in UTC would be off by the
        // zone's offset, far more than a minute wherever that offset is not zero.
        EXPECT_LE(std::abs(stamp.msecsTo(before)), 60 * 1000) << "local time expected";
    }
}

TEST_F(LogFile, AppendsAcrossReopeningAndDropsRecordsWhenClosed) {
    log::info("run one");
    log::init(dir_.path());
    log::info("run two");
    log::shutdown();
    EXPECT_TRUE(log::current_path().isEmpty());
    log::info("not written");
    const QStringList lines = lines_of(log_path());
    ASSERT_EQ(lines.size(), 2);
    EXPECT_TRUE(lines[0].endsWith(QStringLiteral("[INFO] run one")));
    EXPECT_TRUE(lines[1].endsWith(QStringLiteral("[INFO] run two")));
}

TEST_F(LogFile, CyrillicTextIsWrittenAsUtf8) {
    const QString clip = QStringLiteral("Клип «Съёмка» №2.mov");
    log::info("Загружен калибровочный профиль параметров: %s", clip);
    const QString expected =
        QStringLiteral("[INFO] Загружен калибровочный профиль параметров: ") + clip;
    const QByteArray bytes = read_all(log_path());
    EXPECT_TRUE(bytes.contains(expected.toUtf8()));
    EXPECT_EQ(lines_of(log_path()).value(0).mid(24), expected);
}

TEST_F(LogFile, ExceptionIsFollowedByItsTypeAndText) {
    log::exception("Ошибка синхронизации", std::runtime_error("файл пуст"));
    const QStringList lines = lines_of(log_path());
    ASSERT_EQ(lines.size(), 2);
    EXPECT_TRUE(lines[0].endsWith(QStringLiteral("[ERROR] Ошибка синхронизации")))
        << lines[0].toStdString();
    // The second line carries no time or level, so it does not match kLinePattern; a reader of the
    // log has to take it as part of the record above.
    EXPECT_EQ(lines[1], QStringLiteral("std::runtime_error: файл пуст"));
}

struct BoundaryCase {
    const char* name;
    qint64 bytes_below_limit_after_record;  // 0: the record would make the file exactly the limit
    bool rotates;
};

void PrintTo(const BoundaryCase& c, std::ostream* os) { *os << c.name; }

class LogRotationBoundary : public LogFile, public ::testing::WithParamInterface<BoundaryCase> {};

TEST_P(LogRotationBoundary, RotatesBeforeARecordThatWouldReachTheLimit) {
    const std::string message = "boundary record";
    // With a 47-byte record, 0 gives a filler of limit - 47, so the record would end exactly on
    // the limit and rotates; 1 leaves the file at limit - 1 and it stays; -1000 makes the filler
    // limit + 953, over the limit before the record comes. The filler goes in through a second
    // handle after init, so the logger cannot rely on a count of its own writes.
    const qint64 filler =
        log::kMaxBytes - record_bytes("INFO", message) - GetParam().bytes_below_limit_after_record;
    append_filler(log_path(), filler);
    log::info("%s", message);
    if (GetParam().rotates) {
        EXPECT_EQ(QFileInfo(log_path(".1")).size(), filler);
        EXPECT_EQ(QFileInfo(log_path()).size(), record_bytes("INFO", message));
    } else {
        EXPECT_FALSE(QFile::exists(log_path(".1")));
        EXPECT_EQ(QFileInfo(log_path()).size(),
                  log::kMaxBytes - GetParam().bytes_below_limit_after_record);
    }
    EXPECT_TRUE(lines_of(log_path()).last().endsWith(QString::fromStdString(message)));
}

INSTANTIATE_TEST_SUITE_P(Limit, LogRotationBoundary,
                         ::testing::Values(BoundaryCase{"ReachesLimitExactly", 0, true},
                                           BoundaryCase{"OneByteShort", 1, false},
                                           BoundaryCase{"FileAlreadyOverLimit", -1000, true}),
                         [](const auto& param_info) { return std::string(param_info.param.name); });

TEST_F(LogFile, FourthRotationDeletesTheOldestOfThreeBackups) {
    // Each round: a marker record, then filler up to one byte short of the limit, so the next
    // record rotates.
    for (int round = 0; round <= 4; ++round) {
        log::info("marker %d", round);
        if (round == 4) break;
        // The marker is already in the file, so its size is subtracted. Marker 1 then moves marker
        // 0 to ".1", marker 2 moves it to ".2", marker 3 to ".3", and marker 4 pushes it out.
        append_filler(log_path(), log::kMaxBytes - 1 - QFileInfo(log_path()).size());
        if (round == 3) {
            // Three rotations so far: ".3" is the oldest and holds the first marker.
            EXPECT_TRUE(lines_of(log_path(".3")).value(0).endsWith(QStringLiteral("marker 0")));
        }
    }
    const auto first_line = [&](const char* suffix) { return lines_of(log_path(suffix)).value(0); };
    EXPECT_TRUE(first_line("").endsWith(QStringLiteral("marker 4")));
    EXPECT_TRUE(first_line(".1").endsWith(QStringLiteral("marker 3")));
    EXPECT_TRUE(first_line(".2").endsWith(QStringLiteral("marker 2")));
    EXPECT_TRUE(first_line(".3").endsWith(QStringLiteral("marker 1")));
    EXPECT_FALSE(QFile::exists(log_path(".4")));
    EXPECT_EQ(QDir(dir_.path()).entryList(QDir::Files).size(), 4);
}

TEST(LogUnavailable, UnusableLocationLeavesLoggingOffWithoutFailing) {
    test::TempDir dir;
    QFile plain(dir.file(QStringLiteral("plain_file")));
    ASSERT_TRUE(plain.open(QIODevice::WriteOnly));
    plain.close();
    ASSERT_TRUE(QDir(dir.path()).mkpath(QStringLiteral("log_is_a_folder/corvalo.log")));
    // Tests may run as root, which ignores permission bits: these places fail for anyone.
    QStringList places = {
        dir.file(QStringLiteral("plain_file/sub")),   // the parent is a regular file
        dir.file(QStringLiteral("log_is_a_folder")),  // "corvalo.log" is a folder
        dir.file(QStringLiteral("missing/folder")),
    };
#ifdef __linux__
    places << QStringLiteral("/proc");  // no files can be created there
#endif
    // A failed init() shows as an empty current_path(), and the log calls after it have to return
    // quietly.
    for (const QString& place : places) {
        log::init(place);
        EXPECT_TRUE(log::current_path().isEmpty()) << place.toStdString();
        log::info("dropped %s", place);
        log::exception("dropped", std::runtime_error("too"));
    }
    log::init(dir.path());
    log::info("works again");
    EXPECT_EQ(lines_of(dir.file(QStringLiteral("corvalo.log"))).size(), 1);
    // No fixture closes the log here, so it is done before dir is destroyed.
    log::shutdown();
}

TEST_F(LogFile, ConcurrentWritersAcrossARotationLeaveOnlyWholeLines) {
    constexpr int kThreads = 8;
    constexpr int kRecordsEach = 2000;
    // 200,000 bytes are left below the limit. A record takes at least 50 bytes, so 16,000 of them
    // need 800,000 or more and force a rotation. The check reads just ".1" and the current file:
    // if larger counts caused a second rotation, the first records would sit in ".2" and count as
    // lost.
    append_filler(log_path(), log::kMaxBytes - 200 * 1000);  // a rotation falls mid-run
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([t] {
            for (int i = 0; i < kRecordsEach; ++i) {
                log::info("thread %d record %d %s", t, i,
                          std::string(static_cast<std::size_t>(i % 50), 'a' + t));
            }
        });
    }
    for (std::thread& thread : threads) thread.join();

    ASSERT_TRUE(QFile::exists(log_path(".1")));
    EXPECT_LT(QFileInfo(log_path(".1")).size(), log::kMaxBytes);
    QStringList lines = lines_of(log_path(".1")).filter(QStringLiteral("thread "));
    lines += lines_of(log_path());
    const QRegularExpression message(QStringLiteral(R"(^thread (\d) record (\d+) ([a-h]*)$)"));
    std::set<std::pair<int, int>> seen;
    for (const QString& line : lines) {
        const QRegularExpressionMatch whole = kLinePattern.match(line);
        ASSERT_TRUE(whole.hasMatch()) << line.left(200).toStdString();
        const QRegularExpressionMatch m = message.match(whole.captured(3));
        ASSERT_TRUE(m.hasMatch()) << line.left(200).toStdString();
        const int t = m.captured(1).toInt();
        const int i = m.captured(2).toInt();
        // The letter and the length follow from t and i, so a lost or foreign byte in the message
        // shows: thread 2, record 53 has to end in "ccc".
        EXPECT_EQ(m.captured(3), QString(i % 50, QLatin1Char('a' + t)));
        EXPECT_TRUE(seen.insert({t, i}).second) << "duplicate " << line.left(200).toStdString();
    }
    // No key was a duplicate, so reaching 8 x 2000 = 16000 means no record was lost.
    EXPECT_EQ(seen.size(), static_cast<std::size_t>(kThreads * kRecordsEach));
}

TEST(LogFormat, FillsPrintfPlaceholdersFromTextAndNumbers) {
    const std::string std_text = "std";
    const char* c_text = "c";
    const QString q_text = QStringLiteral("Клип");
    EXPECT_EQ(log::format("text %s %d %.2f", q_text, 3, 2.5), "text Клип 3 2.50");
    EXPECT_EQ(log::format("%s|%s|%s|%s|%s", std_text, c_text, "literal", std::string_view("view"),
                          QByteArray("bytes")),
              "std|c|literal|view|bytes");
    EXPECT_EQ(log::format("%s", QStringLiteral("temporary").left(4)), "temp");
    EXPECT_EQ(log::format("%lld %u %.1f %d", 5000000000LL, 7u, 1.5f, true), "5000000000 7 1.5 1");
    EXPECT_EQ(log::format("%d%% done", 50), "50% done");
    // Without arguments the text is returned untouched. Run through printf, "% a" would be read as
    // a conversion with no value to print.
    EXPECT_EQ(log::format("100% as it stands"), "100% as it stands");
    EXPECT_EQ(log::format("%s", static_cast<const char*>(nullptr)), "(null)");
}

}  // namespace
}  // namespace corvalo
