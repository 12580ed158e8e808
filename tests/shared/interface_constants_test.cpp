// File names shortened for display.
#include "shared/interface_constants.h"

#include <gtest/gtest.h>

namespace corvalo {
namespace {

struct ShortNameCase {
    const char* path;
    int max_len;
    const char* expected;
};

class ShortName : public ::testing::TestWithParam<ShortNameCase> {};

TEST_P(ShortName, KeepsOrCutsTheFileName) {
    const ShortNameCase& c = GetParam();
    EXPECT_EQ(_short_name(QString::fromUtf8(c.path), c.max_len), QString::fromUtf8(c.expected));
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ShortName,
    ::testing::Values(
        // Exactly max_len characters stay whole; one more is cut to max_len - 3 and the ellipsis.
        ShortNameCase{"/shoot/ABCDEFGHIJKLMNOPQR", 18, "ABCDEFGHIJKLMNOPQR"},
        ShortNameCase{"/shoot/ABCDEFGHIJKLMNOPQRS", 18, "ABCDEFGHIJKLMNO…"},
        ShortNameCase{"C:\\Rushes\\day1\\A001_C002.mov", 40, "A001_C002.mov"},
        ShortNameCase{"mixed/dirs\\take.wav", 40, "take.wav"},
        ShortNameCase{"plain.wav", 40, "plain.wav"},
        // Counted in code points: Cyrillic letters and an emoji (two UTF-16 units) are one each.
        ShortNameCase{"/a/Дубль_🎬_сцена.mov", 17, "Дубль_🎬_сцена.mov"},
        ShortNameCase{"/a/🎬🎬🎬🎬🎬🎬.mov", 8, "🎬🎬🎬🎬🎬…"}));

TEST(ShortName, DefaultLengthGivesThirtyEightCharacters) {
    const QString cut = _short_name("/x/" + QString(41, 'a') + ".mov");
    EXPECT_EQ(cut.size(), 38);
    EXPECT_TRUE(cut.endsWith(QChar(0x2026)));
}

}  // namespace
}  // namespace corvalo
