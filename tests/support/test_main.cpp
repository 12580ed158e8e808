// Test entry: a Qt Core application object (QProcess and folder helpers want one) and the log
// pointed at a temporary folder so tests never write beside the binaries.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QTemporaryDir>

#include "shared/log.h"

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    QTemporaryDir log_dir;
    corvalo::log::init(log_dir.path());
    const int rc = RUN_ALL_TESTS();
    corvalo::log::shutdown();
    return rc;
}
