// The FCP7 values of files and rates: path URLs (encoded and decoded back), the exact NTSC
// rates and the timebase with its ntsc flag.
#include <gtest/gtest.h>

#include <QString>
#include <tuple>
#include <vector>

#include "interchange/frame_rates.h"
#include "interchange/pathurl.h"
#include "support/test_support.h"

namespace corvalo {
namespace {

using test::CurrentDirGuard;
using test::TempDir;

// ---- path URL ------------------------------------------------------------------------------

TEST(GetPathurl, EncodesAbsolutePaths) {
    // Letters, digits and "_.-~:@/" stay as they are; the other characters here become the percent
    // codes of their UTF-8 bytes, so "Д" gives %D0%94. The last row also wants "." and ".."
    // resolved before encoding.
    const std::vector<std::pair<QString, QString>> cases{
        {"/tmp/Day 1/A001.mov", "file://localhost/tmp/Day%201/A001.mov"},
        {"/data/Дубль/#1 100%.mov",
         "file://localhost/data/%D0%94%D1%83%D0%B1%D0%BB%D1%8C/%231%20100%25.mov"},
        {"/x/it's (a)+b&c=d,e;f!.mov",
         "file://localhost/x/it%27s%20%28a%29%2Bb%26c%3Dd%2Ce%3Bf%21.mov"},
        {"/a/_.-~:@/x.mov", "file://localhost/a/_.-~:@/x.mov"},
        {"/a/b/../c/./d.mov", "file://localhost/a/c/d.mov"},
    };
    for (const auto& [path, url] : cases) EXPECT_EQ(get_pathurl(path), url) << path.toStdString();
}

TEST(GetPathurl, RelativePathsStartAtTheCurrentFolder) {
    TempDir dir;
    const CurrentDirGuard in_dir(dir.path());
    // The test never creates "sub", so the ".." has to be resolved in the text of the path,
    // without looking it up on the disk.
    EXPECT_EQ(get_pathurl("sub/../clip.mov"), get_pathurl(dir.file("clip.mov")));
    EXPECT_TRUE(get_pathurl("clip.mov").endsWith("/clip.mov"));
}

TEST(PathurlOfAbsolute, WindowsDrivesAndNetworkPaths) {
    // The second argument picks the Windows reading on any platform: a backslash is then a
    // separator, while with false it is part of the name and becomes %5C. The two leading slashes
    // of a network path must survive after "localhost".
    EXPECT_EQ(_pathurl_of_absolute("C:\\Media\\Day 1\\A001.mov", true),
              "file://localhost/C:/Media/Day%201/A001.mov");
    EXPECT_EQ(_pathurl_of_absolute("\\\\server\\share\\a.mov", true),
              "file://localhost//server/share/a.mov");
    EXPECT_EQ(_pathurl_of_absolute("D:/Съёмка/a.mov", true),
              "file://localhost/D:/%D0%A1%D1%8A%D1%91%D0%BC%D0%BA%D0%B0/a.mov");
}

// On Unix every character but "/" may be part of a name; each comes back from the URL as it was.
TEST(PathurlOfAbsolute, UnixNamesComeBackExactly) {
    const std::vector<std::pair<QString, QString>> cases{
        {"/m/back\\slash.mov", "file://localhost/m/back%5Cslash.mov"},
        {"/m/cr\rlf\ntab\t.mov", "file://localhost/m/cr%0Dlf%0Atab%09.mov"},
        {"/m/100% #1?&=+;,.mov", "file://localhost/m/100%25%20%231%3F%26%3D%2B%3B%2C.mov"},
        {"/m/C:/x.mov", "file://localhost/m/C:/x.mov"},
        {"/m/emoji 🎬 Дубль.mov",
         "file://localhost/m/emoji%20%F0%9F%8E%AC%20%D0%94%D1%83%D0%B1%D0%BB%D1%8C.mov"},
    };
    for (const auto& [path, url] : cases) {
        EXPECT_EQ(_pathurl_of_absolute(path, false), url) << path.toStdString();
        // The way back has to restore the very same string, so "/m/C:/x.mov" must not lose its
        // start by being taken for a drive.
        EXPECT_EQ(_pathurl_to_local(url), path) << url.toStdString();
    }
}

// ---- frame rates ---------------------------------------------------------------------------

TEST(GetExactFps, NtscRatesBecomeExact) {
    // These rows fit a match on three decimals: 29.9704 rounds to 29.970 and becomes 30000/1001,
    // while 23.9754 rounds to 23.975 and comes back untouched. The comparison is exact, so the
    // result must be the same double as the quotient.
    const std::vector<std::pair<double, double>> cases{
        {23.976, 24000.0 / 1001.0},
        {23.98, 24000.0 / 1001.0},
        {29.97, 30000.0 / 1001.0},
        {29.9704, 30000.0 / 1001.0},
        {30000.0 / 1001.0, 30000.0 / 1001.0},
        {59.94, 60000.0 / 1001.0},
        {25.0, 25.0},
        {29.96, 29.96},
        {23.9755, 24000.0 / 1001.0},  // stored a little above the half: 23.976
        {23.9754, 23.9754},
    };
    for (const auto& [fps, exact] : cases) EXPECT_EQ(get_exact_fps(fps), exact) << fps;
}

TEST(GetTimebaseAndNtsc, Table) {
    // Halves round to the even timebase: 36.5 gives 36 and 37.5 gives 38. The flag does not follow
    // from the rate being whole, since 48 and 100 expect TRUE but 50 and 120 FALSE.
    const std::vector<std::tuple<double, int, QString>> cases{
        {25.0, 25, "FALSE"},   {24.0, 24, "FALSE"},
        {30.0, 30, "FALSE"},   {50.0, 50, "FALSE"},
        {60.0, 60, "FALSE"},   {23.98, 24, "TRUE"},
        {23.976, 24, "TRUE"},  {29.97, 30, "TRUE"},
        {59.94, 60, "TRUE"},   {30000.0 / 1001.0, 30, "TRUE"},
        {48.0, 48, "TRUE"},    {100.0, 100, "TRUE"},
        {120.0, 120, "FALSE"}, {47.952, 48, "TRUE"},
        {119.88, 120, "TRUE"}, {12.0, 12, "TRUE"},
        {36.5, 36, "FALSE"},   {37.5, 38, "FALSE"},
        {25.05, 25, "TRUE"},   {24.9999, 25, "FALSE"},
    };
    for (const auto& [fps, timebase, ntsc] : cases) {
        EXPECT_EQ(get_timebase_and_ntsc(fps), std::make_pair(timebase, ntsc)) << fps;
    }
}

}  // namespace
}  // namespace corvalo
