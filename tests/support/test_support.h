#pragma once
// Helpers shared by the tests: temporary folders, running the real tools to make media,
// fixture paths.
#include <sys/resource.h>

#include <QDir>
#include <QProcessEnvironment>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>

#include "shared/process.h"

namespace corvalo::test {

// Folder of the committed fixtures (tests/data).
QString data_path(const QString& relative);

// A fresh temporary folder, removed with the object.
class TempDir {
  public:
    TempDir();
    QString path() const { return dir_.path(); }
    QString file(const QString& name) const { return dir_.filePath(name); }

  private:
    QTemporaryDir dir_;
};

// Changes the working folder for one test.
class CurrentDirGuard {
  public:
    explicit CurrentDirGuard(const QString& dir) : previous_(QDir::currentPath()) {
        QDir::setCurrent(dir);
    }
    ~CurrentDirGuard() { QDir::setCurrent(previous_); }

  private:
    QString previous_;
};

// Runs a tool (ffmpeg, sox, espeak-ng, ...) and fails the current test when it does not exit 0.
ProcessResult run_tool(const QString& program, const QStringList& arguments);

// Runs ffmpeg -hide_banner -loglevel error -y <arguments>; asserts success.
void ffmpeg(const QStringList& arguments);

// While alive, every write beyond limit bytes of a file fails, as on a full disk (child
// processes inherit the limit); SIGXFSZ is ignored so the write just fails.
class FileSizeLimit {
  public:
    explicit FileSizeLimit(rlim_t limit);
    ~FileSizeLimit();
    FileSizeLimit(const FileSizeLimit&) = delete;
    FileSizeLimit& operator=(const FileSizeLimit&) = delete;

  private:
    rlimit saved_{};
    void (*previous_handler_)(int) = nullptr;
};

// Path of the corvalo-cli executable under test.
QString cli_path();

// One finished run of corvalo-cli: exit code and both streams as text.
struct CliRun {
    int exit_code = -1;
    QString out;
    QString err;
};

// Runs corvalo-cli with args (and env) to its end; a run that does not end in 5 minutes fails
// the current test.
CliRun cli(const QStringList& args,
           const QProcessEnvironment& env = QProcessEnvironment::systemEnvironment());

// Runs corvalo-cli with args and expects bad usage or input: exit code 1 and one line on stderr
// that contains message_part.
void expect_cli_refuses(const QStringList& args, const char* message_part);

}  // namespace corvalo::test
