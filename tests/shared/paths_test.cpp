// The program's folders in a development (unpackaged) build.
#include "shared/paths.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFileInfo>

namespace corvalo {
namespace {

TEST(Paths, ApplicationDirIsTheFolderOfTheRunningExecutable) {
    const QString dir = application_dir();
    EXPECT_TRUE(QFileInfo(dir).isAbsolute());
    // The test executables are named <folder>_<file stem>.
    const QFileInfo self(QDir(dir).filePath(QStringLiteral("shared_paths_test")));
    EXPECT_TRUE(self.isFile() && self.isExecutable()) << self.filePath().toStdString();
}

TEST(Paths, UnpackagedBaseDirIsTheSourceRoot) {
    EXPECT_FALSE(is_packaged());
    const QDir base(base_dir());
    EXPECT_TRUE(base.exists(QStringLiteral("src/shared/paths.h"))) << base.path().toStdString();
    EXPECT_TRUE(base.exists(QStringLiteral("CMakeLists.txt")));
}

}  // namespace
}  // namespace corvalo
