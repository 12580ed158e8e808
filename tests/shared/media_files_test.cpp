// Which files are media, and the recursive folder scan.
#include "shared/media_files.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>

#include "support/test_support.h"

namespace corvalo {
namespace {

// Checks how file names are sorted into video and audio and how a folder tree is searched for
// them. The first part is a table of names, each looked up in both extension lists. The second
// builds small trees of empty files in a temporary folder and compares the paths the scan returns,
// so a file can be selected by its name alone.
struct ExtensionCase {
    const char* name;
    bool video;
    bool audio;
};
class MediaExtension : public ::testing::TestWithParam<ExtensionCase> {};

TEST_P(MediaExtension, BelongsToTheRightList) {
    const ExtensionCase& c = GetParam();
    const QString ext = media_extension(c.name);
    EXPECT_EQ(VIDEO_EXTS.contains(ext), c.video) << c.name;
    EXPECT_EQ(AUDIO_EXTS.contains(ext), c.audio) << c.name;
}

// The last suffix decides: archive.tar.wav is audio, clip.mov.txt is neither. Names with nothing
// but dots before the suffix, .wav and ..wav, count as having no extension.
INSTANTIATE_TEST_SUITE_P(Cases, MediaExtension,
                         ::testing::Values(ExtensionCase{"CLIP.MOV", true, false},
                                           ExtensionCase{"a.m4v", true, false},
                                           ExtensionCase{"take.aif", false, false},
                                           ExtensionCase{"take.AIFF", false, true},
                                           ExtensionCase{"archive.tar.wav", false, true},
                                           ExtensionCase{".wav", false, false},
                                           ExtensionCase{"..wav", false, false},
                                           ExtensionCase{"noext", false, false},
                                           ExtensionCase{"clip.mov.txt", false, false}));

// The parent folder must already exist. A failed ASSERT leaves only this helper, so the calling
// test carries on.
void touch(const QString& path) {
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly)) << path.toStdString();
}

TEST(ScanDirectory, FilesOfAFolderBeforeItsSubfoldersAndNoFolderLinks) {
    test::TempDir dir;
    QDir root(dir.path());
    ASSERT_TRUE(root.mkpath("sub/deeper"));
    ASSERT_TRUE(root.mkpath("elsewhere"));
    touch(dir.file("b.wav"));
    touch(dir.file("notes.txt"));
    touch(dir.file("sub/a.wav"));
    touch(dir.file("sub/deeper/c.WAV"));
    touch(dir.file("elsewhere/linked.wav"));
    touch(dir.file(".wav"));
    ASSERT_TRUE(QFile::link(dir.file("elsewhere"), dir.file("sub/link")));
    ASSERT_TRUE(QFile::link(dir.path(), dir.file("sub/deeper/up")));  // a loop, never entered

    QStringList found = scan_directory(dir.file("sub"), AUDIO_EXTS);
    // The exact comparison also shows that linked.wav was not reached through sub/link.
    EXPECT_EQ(found, (QStringList{dir.file("sub/a.wav"), dir.file("sub/deeper/c.WAV")}));

    found = scan_directory(dir.path(), AUDIO_EXTS);
    const qsizetype b = found.indexOf(dir.file("b.wav"));
    const qsizetype a = found.indexOf(dir.file("sub/a.wav"));
    ASSERT_GE(b, 0);
    ASSERT_GE(a, 0);
    // Only b before a is required; the order of the sibling folders sub and elsewhere is left
    // open.
    EXPECT_LT(b, a);
    EXPECT_EQ(found.size(), 4);  // b, a, c and elsewhere/linked once (not again through the link)
    EXPECT_TRUE(scan_directory(dir.path(), VIDEO_EXTS).isEmpty());
}

TEST(ScanDirectory, RelativeFolderGivesRelativePathsAndMissingFolderNothing) {
    test::TempDir dir;
    QDir(dir.path()).mkpath("shoot");
    touch(dir.file("shoot/A.mov"));
    // The working folder belongs to the whole process, so it is put back before the checks and
    // before the temporary folder goes away.
    const QString saved = QDir::currentPath();
    ASSERT_TRUE(QDir::setCurrent(dir.path()));
    const QStringList found = scan_directory("shoot", VIDEO_EXTS);
    QDir::setCurrent(saved);
    EXPECT_EQ(found, QStringList{"shoot/A.mov"});
    EXPECT_TRUE(scan_directory(dir.file("absent"), VIDEO_EXTS).isEmpty());
}

}  // namespace
}  // namespace corvalo
