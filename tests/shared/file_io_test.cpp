// Outputs that appear whole or not at all: the temporary beside the target, what may not be
// written through, the name that is never replaced, and what a killed writer left behind.
#include "shared/file_io.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QDir>
#include <QFile>
#include <QProcess>

#include "support/test_support.h"

namespace corvalo {
namespace {

// An unreadable or absent file gives a marker text instead of an empty array, so it cannot pass
// for an empty file in a comparison.
QByteArray contents(const QString& path) {
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("<unreadable>");
}

void put(const QString& path, const QByteArray& bytes) {
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(bytes);
}

// Hidden brings up the temporaries, whose names start with a dot; System brings up the FIFO and
// the dangling link. Without these flags a leftover would go unnoticed. The expected lists rely on
// QDir's default order by name.
QStringList entries(const QString& folder) {
    return QDir(folder).entryList(QDir::AllEntries | QDir::Hidden | QDir::System |
                                  QDir::NoDotAndDotDot);
}

TEST(WriteFileReplacing, ReplacesARegularFileKeepingItsPermissions) {
    test::TempDir dir;
    const QString target = dir.file("p.corvalo");
    put(target, "old");
    // A replacement that renames a new file over the target takes the new file's mode, so the old
    // mode has to be carried over on purpose.
    ASSERT_EQ(::chmod(QFile::encodeName(target).constData(), 0640), 0);
    EXPECT_EQ(write_file_replacing(target, "new"), "");
    EXPECT_EQ(contents(target), "new");
    struct stat status {};
    ASSERT_EQ(::stat(QFile::encodeName(target).constData(), &status), 0);
    EXPECT_EQ(status.st_mode & 0777, 0640u);
    EXPECT_EQ(write_file_replacing(dir.file("fresh.json"), "{}"), "");
    EXPECT_EQ(entries(dir.path()), (QStringList{"fresh.json", "p.corvalo"}));
}

TEST(WriteFileReplacing, RefusesLinksAndSpecialFilesWithoutTouchingThem) {
    test::TempDir dir;
    put(dir.file("target.json"), "keep me");
    ASSERT_TRUE(QFile::link(dir.file("target.json"), dir.file("link.json")));
    ASSERT_TRUE(QFile::link(dir.file("nowhere.json"), dir.file("dangling.json")));
    // Opening a FIFO for writing normally blocks until someone reads from it, so a plain open of
    // the target would hang this test; the file type has to be checked first.
    ASSERT_EQ(::mkfifo(QFile::encodeName(dir.file("fifo.json")).constData(), 0600), 0);
    ASSERT_TRUE(QDir().mkpath(dir.file("folder.json")));
    const std::pair<QString, const char*> cases[] = {
        {dir.file("link.json"), "symbolic link"},      {dir.file("dangling.json"), "symbolic link"},
        {dir.file("fifo.json"), "not a regular file"}, {dir.file("folder.json"), "folder"},
        {"/dev/null", "not a regular file"},
    };
    for (const auto& [path, reason] : cases) {
        const QString failure = write_file_replacing(path, "written");
        EXPECT_TRUE(failure.contains(QString::fromUtf8(reason)))
            << path.toStdString() << ": " << failure.toStdString();
    }
    EXPECT_EQ(contents(dir.file("target.json")), "keep me");
    EXPECT_FALSE(QFileInfo::exists(dir.file("nowhere.json")));
    EXPECT_TRUE(QFileInfo(dir.file("link.json")).isSymLink());
    EXPECT_TRUE(QFileInfo(dir.file("fifo.json")).exists());
    EXPECT_EQ(entries(dir.path()), (QStringList{"dangling.json", "fifo.json", "folder.json",
                                                "link.json", "target.json"}));
}

TEST(WriteFileReplacing, AFullDiskLeavesThePreviousFileAndNoTemporary) {
    test::TempDir dir;
    const QString target = dir.file("p.corvalo");
    put(target, "previous");
    {
        // The limit stands in for a full disk and makes the 4096-byte write fail. The inner braces
        // end it before the checks below.
        const test::FileSizeLimit full(4);
        EXPECT_NE(write_file_replacing(target, QByteArray(4096, 'x')), "");
    }
    EXPECT_EQ(contents(target), "previous");
    EXPECT_EQ(entries(dir.path()), QStringList{"p.corvalo"});
}

TEST(PendingFile, KeepNeverTouchesATakenNameAndTheTemporaryMovesOn) {
    test::TempDir dir;
    put(dir.file("a_synced.mov"), "earlier");
    // One temporary is offered to three names in turn. a_synced.mov is taken by a file and
    // a_synced_1.mov by a dangling link, which counts as taken although it leads nowhere. Both
    // refusals leave the temporary with its content, so the third commit delivers "merged" without
    // writing it again.
    PendingFile pending(dir.file("a_synced.mov"));
    ASSERT_EQ(pending.create(), "");
    EXPECT_TRUE(pending.temporary_path().endsWith("a_synced.mov"));  // FFmpeg picks by extension
    EXPECT_TRUE(QFileInfo(pending.temporary_path()).fileName().startsWith(".corvalo-"));
    ASSERT_EQ(pending.write("merged"), "");
    bool taken = false;
    EXPECT_NE(pending.commit(dir.file("a_synced.mov"), PendingFile::Existing::Keep, &taken), "");
    EXPECT_TRUE(taken);
    ASSERT_TRUE(QFile::link(dir.file("elsewhere"), dir.file("a_synced_1.mov")));
    EXPECT_NE(pending.commit(dir.file("a_synced_1.mov"), PendingFile::Existing::Keep, &taken), "");
    EXPECT_TRUE(taken);
    EXPECT_EQ(pending.commit(dir.file("a_synced_2.mov"), PendingFile::Existing::Keep, &taken), "");
    EXPECT_EQ(contents(dir.file("a_synced.mov")), "earlier");
    EXPECT_EQ(contents(dir.file("a_synced_2.mov")), "merged");
    EXPECT_FALSE(QFileInfo::exists(dir.file("elsewhere")));
    EXPECT_EQ(entries(dir.path()),
              (QStringList{"a_synced.mov", "a_synced_1.mov", "a_synced_2.mov"}));
}

TEST(PendingFile, AnUncommittedTemporaryIsRemoved) {
    test::TempDir dir;
    {
        // The block ends without a commit, so the destructor has to delete the temporary.
        PendingFile pending(dir.file("x.xml"));
        ASSERT_EQ(pending.create(), "");
        ASSERT_EQ(pending.write("half"), "");
    }
    EXPECT_TRUE(entries(dir.path()).isEmpty());
}

TEST(PendingFile, TemporariesOfWritersThatAreGoneAreRemovedByTheNextWriter) {
    test::TempDir dir;
    QProcess ended;  // its process id no longer runs
    // The shell prints its own process id. waitForFinished() returns after it has exited, which
    // makes the id one of a writer that is gone.
    ended.start("sh", {"-c", "echo $$"});
    ASSERT_TRUE(ended.waitForFinished());
    const QString dead_pid = QString::fromLatin1(ended.readAllStandardOutput()).trimmed();
    const QString stale = QStringLiteral(".corvalo-%1-abc-p.corvalo").arg(dead_pid);
    // The parent of the test process is still running, so a temporary with its id belongs to a
    // live writer and must survive the clean-up.
    const QString running = QStringLiteral(".corvalo-%1-abc-p.corvalo").arg(::getppid());
    put(dir.file(stale), "complete copy left by a kill");
    put(dir.file(running), "another writer's, still running");
    // No process id can be read from this name, so nothing shows that its writer is gone and it
    // stays.
    put(dir.file(".corvalo-notapid-p.corvalo"), "not ours");
    EXPECT_EQ(write_file_replacing(dir.file("p.corvalo"), "saved"), "");
    EXPECT_EQ(entries(dir.path()),
              (QStringList{running, ".corvalo-notapid-p.corvalo", "p.corvalo"}));
}

}  // namespace
}  // namespace corvalo
