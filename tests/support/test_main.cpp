// Test entry: a Qt Core application object (QProcess and folder helpers want one) and the log
// pointed at a temporary folder so tests never write beside the binaries.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QTemporaryDir>

#include "shared/log.h"

#if defined(__SANITIZE_THREAD__)
// QProcess forks while other threads run; ThreadSanitizer's default is to abort the forked
// child before it reaches exec.
extern "C" const char* __tsan_default_options() { return "die_after_fork=0"; }
#endif

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    QTemporaryDir log_dir;
    corvalo::log::init(log_dir.path());
    const int rc = RUN_ALL_TESTS();
    corvalo::log::shutdown();
    return rc;
}
