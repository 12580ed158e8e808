// Output folders that cannot take a file, for the three outputs the user writes through the
// controller: the XML timeline, the merged files and the project file. A read-only folder and a
// full one are real file systems (a small tmpfs, mounted read-only or filled to the last byte)
// where the machine lets the test mount; a full disk falls back to a file size limit otherwise.
// Each output must say why it failed, keep every file that was there before, and leave no
// temporary or partial file behind.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/mount.h>
#include <unistd.h>

#include <QDir>
#include <QFile>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <optional>

#include "controllers/sync_controller.h"
#include "support/shoot.h"
#include "support/test_support.h"

namespace corvalo {
namespace {

using namespace std::chrono_literals;

const char* const kClip = "camera/FX6_A001/A001C002_230815_R1AB.mov";  // in rec_A at 23.46 s
const char* const kRecording = "recorder/rec_A.wav";

// A tmpfs of a few hundred kilobytes mounted on a fresh folder, unmounted with the object.
// Mounting needs root (or CAP_SYS_ADMIN); mounted() says whether it worked.
class SmallFilesystem {
  public:
    SmallFilesystem() : path_(dir_.file("mnt")) {
        QDir().mkpath(path_);
        if (::mount("tmpfs", path_.toLocal8Bit().constData(), "tmpfs", 0, "size=512k,mode=0755") ==
            0) {
            mounted_ = true;
        } else {
            error_ = QString::fromLocal8Bit(strerror(errno));
        }
    }
    ~SmallFilesystem() {
        if (mounted_) ::umount2(path_.toLocal8Bit().constData(), MNT_DETACH);
    }
    SmallFilesystem(const SmallFilesystem&) = delete;
    SmallFilesystem& operator=(const SmallFilesystem&) = delete;

    bool mounted() const { return mounted_; }
    QString error() const { return error_; }
    QString path() const { return path_; }

    bool make_read_only() {
        return ::mount(nullptr, path_.toLocal8Bit().constData(), nullptr, MS_REMOUNT | MS_RDONLY,
                       nullptr) == 0;
    }
    // Writes a filler file until the file system has no byte left, then gives back spare bytes.
    void fill(off_t spare) {
        const int fd = ::open(QDir(path_).filePath("filler").toLocal8Bit().constData(),
                              O_WRONLY | O_CREAT, 0644);
        ASSERT_GE(fd, 0);
        const std::vector<char> block(4096, 'x');
        off_t size = 0;
        for (ssize_t n; (n = ::write(fd, block.data(), block.size())) > 0;) size += n;
        ASSERT_GT(size, spare);
        ASSERT_EQ(::ftruncate(fd, size - spare), 0);
        ::close(fd);
    }

  private:
    test::TempDir dir_;
    QString path_;
    bool mounted_ = false;
    QString error_;
};

QByteArray read_all(const QString& path) {
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

void write_all(const QString& path, const QByteArray& bytes) {
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly)) << path.toStdString();
    file.write(bytes);
}

QStringList entries_of(const QString& folder) {
    return QDir(folder).entryList(
        QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot, QDir::Name);
}

// A project that holds one synced clip of the sample shoot, loaded into a new controller.
std::unique_ptr<SyncController> controller_with_results(const test::TempDir& dir) {
    const test::Shoot& shoot = test::sample_shoot();
    const nlohmann::json info{{"duration", 25.0}, {"fps", 25.0},         {"width", 160},
                              {"height", 120},    {"has_video", true},   {"has_audio", true},
                              {"channels", 1},    {"sample_rate", 48000}};
    const nlohmann::json project{
        {"format_version", 1},
        {"video_files", {{{"path", shoot.path(kClip).toStdString()}}}},
        {"audio_files", {{{"path", shoot.path(kRecording).toStdString()}}}},
        {"sync_results",
         {{{"video_path", shoot.path(kClip).toStdString()},
           {"audio_path", shoot.path(kRecording).toStdString()},
           {"synced", true},
           {"offset", 23.4567},
           {"video_info", info},
           {"audio_info", info}}}}};
    write_all(dir.file("source.corvalo"), QByteArray::fromStdString(project.dump()));
    auto controller =
        std::make_unique<SyncController>(std::make_shared<SyncEngine>("/nonexistent/profile.json"));
    controller->load_project_from(dir.file("source.corvalo"));
    return controller;
}

enum class Output { Xml, Merged, Project };
enum class Fault { ReadOnly, Full };

struct Case {
    const char* name;
    Output output;
    Fault fault;
    // The file already in the folder, which the failed write must leave as it was.
    const char* previous_file;
    // What the user is told: the start of the error text and a part of the system's reason.
    const char* message_start;
    const char* reason;
    // Room left on the full file system: none, or enough for FFmpeg to start the file.
    off_t spare = 0;
};

// The error text of one attempt: the exception of a synchronous command, the errors of a merged
// export (which must end on its worker with no file exported).
QString attempt(SyncController& controller, Output output, const QString& folder) {
    switch (output) {
        case Output::Xml:
            try {
                controller.export_xml(QDir(folder).filePath("timeline.xml"));
            } catch (const std::exception& e) {
                return QString::fromUtf8(e.what());
            }
            return QStringLiteral("(written)");
        case Output::Project:
            try {
                controller.save_project_to(QDir(folder).filePath("day1"));
            } catch (const ProjectError& e) {
                return QString::fromUtf8(e.what());
            }
            return QStringLiteral("(written)");
        case Output::Merged: {
            std::mutex mutex;
            std::condition_variable done;
            std::optional<std::pair<QStringList, QStringList>> outcome;
            controller.export_merged(folder, {},
                                     [&](const QStringList& exported, const QStringList& errors) {
                                         std::lock_guard lock(mutex);
                                         outcome.emplace(exported, errors);
                                         done.notify_all();
                                     });
            std::unique_lock lock(mutex);
            if (!done.wait_for(lock, 120s, [&] { return outcome.has_value(); }))
                return QStringLiteral("(no answer)");
            EXPECT_TRUE(outcome->first.isEmpty()) << outcome->first.join(", ").toStdString();
            return outcome->second.join('\n');
        }
    }
    return {};
}

class OutputFaults : public ::testing::TestWithParam<Case> {};

TEST_P(OutputFaults, SaysWhyKeepsWhatWasThereAndLeavesNothing) {
    const Case& c = GetParam();
    test::TempDir dir;
    const std::unique_ptr<SyncController> controller = controller_with_results(dir);

    SmallFilesystem fs;
    if (!fs.mounted() && c.fault == Fault::ReadOnly) {
        GTEST_SKIP()
            << "a read-only folder needs a read-only mount (root ignores permission bits), and "
            << "mounting a tmpfs failed here: " << fs.error().toStdString();
    }
    const QString folder = fs.mounted() ? fs.path() : dir.file("out");
    QDir().mkpath(folder);
    const QByteArray previous = "what an earlier export wrote";
    write_all(QDir(folder).filePath(c.previous_file), previous);
    const QStringList before = entries_of(folder);

    std::optional<test::FileSizeLimit> size_limit;
    if (c.fault == Fault::ReadOnly) {
        ASSERT_TRUE(fs.make_read_only()) << strerror(errno);
    } else if (fs.mounted()) {
        fs.fill(c.spare);
    } else {
        std::printf("[ note     ] no tmpfs (%s): a file size limit stands in for the full disk\n",
                    qPrintable(fs.error()));
        size_limit.emplace(64);
    }
    QStringList expected_after = entries_of(folder);

    const QString message = attempt(*controller, c.output, folder);
    size_limit.reset();
    std::printf("[ message  ] %s\n", qPrintable(message));

    EXPECT_TRUE(message.startsWith(QString::fromUtf8(c.message_start))) << message.toStdString();
    if (fs.mounted()) {
        EXPECT_TRUE(message.contains(QString::fromUtf8(c.reason))) << message.toStdString();
    }
    EXPECT_EQ(read_all(QDir(folder).filePath(c.previous_file)), previous);
    EXPECT_EQ(entries_of(folder), expected_after)
        << "before the attempt: " << before.join(", ").toStdString();
    // The controller's results are untouched: the user can try again elsewhere.
    EXPECT_EQ(controller->results().size(), 1u);
}

INSTANTIATE_TEST_SUITE_P(
    Outputs, OutputFaults,
    ::testing::Values(
        Case{"XmlReadOnly", Output::Xml, Fault::ReadOnly, "timeline.xml",
             "Не удалось записать файл ", "Read-only file system"},
        Case{"XmlFull", Output::Xml, Fault::Full, "timeline.xml", "Не удалось записать файл ",
             "No space left on device"},
        Case{"ProjectReadOnly", Output::Project, Fault::ReadOnly, "day1.corvalo",
             "Не удалось сохранить проект ", "Read-only file system"},
        Case{"ProjectFull", Output::Project, Fault::Full, "day1.corvalo",
             "Не удалось сохранить проект ", "No space left on device"},
        Case{"MergedReadOnly", Output::Merged, Fault::ReadOnly, "A001C002_230815_R1AB_synced.mov",
             "Критическая ошибка: Нет доступа на запись в папку ", "Read-only file system"},
        Case{"MergedFull", Output::Merged, Fault::Full, "A001C002_230815_R1AB_synced.mov",
             "A001C002_230815_R1AB.mov: Ошибка склейки A001C002_230815_R1AB.mov:\n",
             "No space left on device"},
        Case{"MergedFullMidFile", Output::Merged, Fault::Full, "A001C002_230815_R1AB_synced.mov",
             "A001C002_230815_R1AB.mov: Ошибка склейки A001C002_230815_R1AB.mov:\n",
             "No space left on device", 128 * 1024}),
    [](const auto& param_info) { return std::string(param_info.param.name); });

}  // namespace
}  // namespace corvalo
