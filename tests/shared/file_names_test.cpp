// File names kept byte for byte: names that are not UTF-8 survive decoding, JSON and the file
// system calls; names that are UTF-8 read exactly as Qt reads them.
#include "shared/file_names.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QDir>

#include "shared/media_files.h"
#include "shared/process.h"
#include "support/test_support.h"

namespace corvalo {
namespace {

struct NameCase {
    const char* label;
    QByteArray bytes;
    bool raw;  // holds a byte that is not part of well-formed UTF-8
};

void PrintTo(const NameCase& c, std::ostream* os) { *os << c.label; }

class FileNames : public ::testing::TestWithParam<NameCase> {};

// Every name comes back as its bytes; a UTF-8 name is Qt's own string, and only a name with raw
// bytes takes the URL form in JSON.
TEST_P(FileNames, RoundTripByteForByte) {
    const NameCase& c = GetParam();
    const QString path = decode_file_name("/shoot/" + c.bytes);
    EXPECT_EQ(encode_file_name(path), "/shoot/" + c.bytes);
    EXPECT_EQ(has_raw_bytes(path), c.raw);
    if (!c.raw) {
        EXPECT_EQ(path, QString::fromUtf8("/shoot/" + c.bytes));
    }
    const std::string json = path_to_json(path);
    EXPECT_EQ(json.rfind("file:///shoot/", 0) == 0, c.raw) << json;
    EXPECT_EQ(encode_file_name(path_from_json(json)), "/shoot/" + c.bytes) << json;
    EXPECT_FALSE(display_file_name(path).contains(QChar(0xDCE9)));
}

INSTANTIATE_TEST_SUITE_P(
    Names, FileNames,
    ::testing::Values(NameCase{"ascii", "take 1.wav", false},
                      NameCase{"cyrillic", "Дубль №1.mov", false},
                      NameCase{"emoji", "\xF0\x9F\x8E\xAC.mov", false},
                      // U+10080: a surrogate pair whose low half lies in the escape range.
                      NameCase{"pair_low_half_in_escape_range", "\xF0\x90\x82\x80.wav", false},
                      NameCase{"percent_and_hash", "50%#1 a+b.wav", false},
                      NameCase{"byte_order_mark",
                               "a\xEF\xBB\xBF"
                               "b.wav",
                               false},
                      NameCase{"latin1", "caf\xE9.mov", true}, NameCase{"cut_short", "a\xC3", true},
                      NameCase{"overlong_slash",
                               "a\xC0\xAF"
                               "b",
                               true},
                      NameCase{"encoded_surrogate", "\xED\xA0\x80.wav", true},
                      NameCase{"beyond_unicode", "\xF4\x90\x80\x80", true},
                      NameCase{"all_high_bytes", "\x80\xBF\xFE\xFF", true}),
    [](const auto& name_case) { return std::string(name_case.param.label); });

TEST(FileNamesJson, TextThatLooksLikeAUrlIsWrittenAsOne) {
    const QString path = QStringLiteral("file:%41.wav");  // a relative name
    const std::string json = path_to_json(path);
    EXPECT_EQ(json.rfind("file:///", 0), 0u) << json;
    EXPECT_NE(json.find("/file%3A%2541.wav"), std::string::npos) << json;
    EXPECT_EQ(path_from_json(json), absolute_path(path));
    EXPECT_EQ(path_from_json("/plain/file:x.wav"), QStringLiteral("/plain/file:x.wav"));
}

// A real file with a Latin-1 byte in its name: found by the scan, seen by stat, read, and handed
// to a child process as the same bytes.
TEST(FileNamesOnDisk, LatinOneNameIsUsable) {
    test::TempDir dir;
    const QByteArray folder = encode_file_name(dir.path()) + "/d\xE9j\xE0";
    ASSERT_EQ(::mkdir(folder.constData(), 0700), 0);
    const QByteArray file = folder + "/prise \xE9t\xE9.wav";
    const int fd = ::open(file.constData(), O_WRONLY | O_CREAT | O_EXCL, 0600);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::write(fd, "RIFF", 4), 4);
    ::close(fd);

    const QString path = decode_file_name(file);
    EXPECT_EQ(scan_directory(dir.path(), AUDIO_EXTS), QStringList{path});
    EXPECT_TRUE(path_exists(path));
    EXPECT_TRUE(is_regular_file(path));
    EXPECT_TRUE(is_directory(decode_file_name(folder)));
    EXPECT_FALSE(media_file_problem(path).has_value());
    QFile opened;
    ASSERT_TRUE(open_file(opened, path, QIODevice::ReadOnly));
    EXPECT_EQ(opened.readAll(), "RIFF");
    const ProcessResult cat = run_process(QStringLiteral("cat"), {path}, 10000);
    EXPECT_EQ(cat.exit_code, 0) << cat.std_err.toStdString();
    EXPECT_EQ(cat.std_out, "RIFF");
    // Relative to a current folder that Qt cannot spell either.
    EXPECT_EQ(absolute_path(path), path);
    const QByteArray before = encode_file_name(QDir::currentPath());
    ASSERT_EQ(::chdir(folder.constData()), 0);
    EXPECT_EQ(absolute_path(QStringLiteral("x.wav")), decode_file_name(folder + "/x.wav"));
    ASSERT_EQ(::chdir(before.constData()), 0);
    // Qt cannot remove what it cannot spell: the test's own files go first.
    EXPECT_EQ(::unlink(file.constData()), 0);
    EXPECT_EQ(::rmdir(folder.constData()), 0);
}

}  // namespace
}  // namespace corvalo
