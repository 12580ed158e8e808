// corvalo-cli's outputs beyond the result entries: the project file and merged files of a sync
// run, and `open` of a project.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QDir>
#include <QFile>
#include <nlohmann/json.hpp>

#include "shared/file_names.h"
#include "shared/process.h"
#include "support/shoot.h"
#include "support/test_support.h"

namespace corvalo {
namespace {

using test::cli;
using test::CliRun;

// The second run gets nothing but the project file, so whatever open prints about offsets,
// durations and statuses must have been stored by the sync. One clip has a matching recording and
// the other has none, which takes both a synced and a failed entry through the round trip.
TEST(CliOutputs, SyncWritesProjectAndMergedFilesThatOpenReadsBack) {
    const test::Shoot& shoot = test::sample_shoot();
    test::TempDir tmp;
    // Copies, so that one can go missing afterwards.
    const QString matched = tmp.file("A001C002_230815_R1AB.mov"),
                  unmatched = tmp.file("GX010125.MP4");
    ASSERT_TRUE(QFile::copy(shoot.path("camera/FX6_A001/A001C002_230815_R1AB.mov"), matched));
    ASSERT_TRUE(QFile::copy(shoot.path("camera/GOPRO_HERO9/GX010125.MP4"), unmatched));
    // The project is named without its suffix, and the test creates neither folder: the run has to
    // append .corvalo and make projects/ and merged/ itself.
    const QString project = tmp.file("projects/day1"), merged = tmp.file("merged");

    const CliRun run =
        cli({"sync", "--video", matched, "--video", unmatched, "--audio", shoot.path("recorder"),
             "--project", project, "--merge", merged, "--mode", "add", "--quiet"});
    // A clip without a match does not fail the run; the exit code is 0 although GX010125.MP4 ends
    // as failed.
    ASSERT_EQ(run.exit_code, 0) << run.err.toStdString();
    // Comparing the whole list also shows that the unmatched clip gets no merged file. The name is
    // the clip's base name plus _synced, with the clip's own extension.
    EXPECT_EQ(QDir(merged).entryList(QDir::Files), QStringList{"A001C002_230815_R1AB_synced.mov"});
    ASSERT_TRUE(QFileInfo::exists(project + ".corvalo"));

    QFile::remove(unmatched);
    const CliRun opened = cli({"open", project + ".corvalo"});
    ASSERT_EQ(opened.exit_code, 0) << opened.err.toStdString();
    // ordered_json keeps the keys in the order they were printed. Plain json would sort them,
    // putting audio_files before video_files, and the key check below could not see the real
    // order.
    const auto j = nlohmann::ordered_json::parse(opened.out.toStdString());
    std::vector<std::string> keys;
    for (const auto& [k, v] : j.items()) keys.push_back(k);
    EXPECT_EQ(keys,
              (std::vector<std::string>{"video_files", "audio_files", "sync_results", "missing"}));
    // The sizes are asserted before indexing because operator[] on a const array does not check
    // its bounds.
    ASSERT_EQ(j["video_files"].size(), 2u);
    EXPECT_EQ(j["video_files"][0]["status"], "synced");
    // The tolerance of 1 ms is far below one frame at 25 fps (40 ms), so an offset that slipped by
    // a single frame fails here.
    EXPECT_NEAR(j["video_files"][0]["offset"].get<double>(), 23.456708333, 0.001);
    EXPECT_NEAR(j["video_files"][0]["info"]["duration"].get<double>(), 25.0, 0.1);
    EXPECT_EQ(j["video_files"][1]["status"], "failed");  // its stored result outranks "missing"
    // The folder was passed to --audio, so recordings that no clip matched are listed too: two
    // clips could account for two of the five at most.
    EXPECT_EQ(j["audio_files"].size(), 5u);
    EXPECT_EQ(j["audio_files"][0]["info"]["has_audio"], true);
    EXPECT_EQ(j["sync_results"].size(), 2u);
    // Comparing with a one-element array also proves that the matched clip and the recordings,
    // which still exist, are not reported.
    EXPECT_EQ(j["missing"], nlohmann::ordered_json::array({unmatched.toStdString()}));
}

// Copies a file to a name given as bytes (Qt could not spell it).
void copy_to(const QString& from, const QByteArray& to) {
    QFile in(from);
    // A failed ASSERT returns from this helper alone and requires its void return type; the
    // calling test continues with its next statement.
    ASSERT_TRUE(in.open(QIODevice::ReadOnly));
    const QByteArray data = in.readAll();
    // The POSIX call takes the name as raw bytes. O_EXCL makes it fail on an existing name instead
    // of overwriting that file.
    const int fd = ::open(to.constData(), O_WRONLY | O_CREAT | O_EXCL, 0600);
    ASSERT_GE(fd, 0);
    // A short write counts as a failure and is not resumed, so a truncated copy is reported here
    // rather than as a puzzling sync result.
    ASSERT_EQ(::write(fd, data.constData(), static_cast<std::size_t>(data.size())), data.size());
    ::close(fd);
}

// Goes from the JSON spelling of a path back to the bytes of its name on disk. The tests compare
// these bytes because two different names could look alike once shown as text.
QByteArray bytes_of(const nlohmann::ordered_json& path) {
    return encode_file_name(path_from_json(path.get<std::string>()));
}

// Names with a Latin-1 byte, one clip named on the command line and a recording found in a
// folder: the clip syncs, and every output names both files by their exact bytes: the JSON
// entries, the FCP7 XML (read back by import-xml) and the project (read back by open).
TEST(CliOutputs, NamesThatAreNotUtf8KeepTheirBytes) {
    const test::Shoot& shoot = test::sample_shoot();
    test::TempDir tmp;
    // 0xE9 starts a three-byte sequence in UTF-8, but the letter t follows instead of a
    // continuation byte, so this name is not valid UTF-8.
    const QByteArray folder = encode_file_name(tmp.path()) + "/son \xE9t\xE9";
    const QByteArray clip = encode_file_name(tmp.path()) + "/caf\xE9 A001.mov";
    // The literal is split because c is a hex digit: written in one piece, the escape would read
    // as \xE9c, which does not fit in a char.
    const QByteArray recording = folder +
                                 "/r\xE9"
                                 "c.wav";
    ASSERT_EQ(::mkdir(folder.constData(), 0700), 0);
    copy_to(shoot.path("camera/FX6_A001/A001C002_230815_R1AB.mov"), clip);
    copy_to(shoot.path("recorder/rec_A.wav"), recording);

    const ProcessResult run =
        run_process(test::cli_path(),
                    {"sync", "--video", decode_file_name(clip), "--audio", decode_file_name(folder),
                     "--json", tmp.file("entries.json"), "--xml", tmp.file("timeline.xml"),
                     "--project", tmp.file("day"), "--quiet"},
                    300000);
    ASSERT_EQ(run.exit_code, 0) << run.std_err.toStdString();
    QFile written(tmp.file("entries.json"));
    ASSERT_TRUE(written.open(QIODevice::ReadOnly));
    const auto entries = nlohmann::ordered_json::parse(written.readAll().toStdString());
    ASSERT_EQ(entries.size(), 1u);
    EXPECT_TRUE(entries[0]["synced"].get<bool>()) << entries[0]["message"];
    EXPECT_NEAR(entries[0]["offset"].get<double>(), 23.456708333, 0.001);
    EXPECT_EQ(bytes_of(entries[0]["video_path"]), clip);
    EXPECT_EQ(bytes_of(entries[0]["audio_path"]), recording);

    QFile xml(tmp.file("timeline.xml"));
    ASSERT_TRUE(xml.open(QIODevice::ReadOnly));
    // The raw text is checked as well as the import, since a writer and a reader that share a
    // mistake would still agree. The single byte E9 must appear as %E9; a name converted to UTF-8
    // would give %C3%A9.
    EXPECT_TRUE(xml.readAll().contains("/caf%E9%20A001.mov</pathurl>"));
    const CliRun imported = cli({"import-xml", tmp.file("timeline.xml")});
    ASSERT_EQ(imported.exit_code, 0) << imported.err.toStdString();
    const auto media = nlohmann::ordered_json::parse(imported.out.toStdString());
    ASSERT_EQ(media["video"].size(), 1u);
    EXPECT_EQ(bytes_of(media["video"][0]), clip);
    EXPECT_EQ(bytes_of(media["audio"][0]), recording);
    // An empty list shows that the imported names lead to files that exist on disk.
    EXPECT_TRUE(media["missing"].empty());

    const CliRun opened = cli({"open", tmp.file("day.corvalo")});
    ASSERT_EQ(opened.exit_code, 0) << opened.err.toStdString();
    const auto project = nlohmann::ordered_json::parse(opened.out.toStdString());
    EXPECT_EQ(bytes_of(project["video_files"][0]["path"]), clip);
    EXPECT_EQ(project["video_files"][0]["status"], "synced");
    EXPECT_EQ(bytes_of(project["audio_files"][0]["path"]), recording);
    EXPECT_EQ(bytes_of(project["sync_results"][0]["audio_path"]), recording);
    EXPECT_TRUE(project["missing"].empty());

    // Qt cannot remove what it cannot spell: the test's own files go first.
    EXPECT_EQ(::unlink(recording.constData()), 0);
    // rmdir refuses a folder that is not empty, so the recording has to go first, and success
    // shows that the run left nothing beside it.
    EXPECT_EQ(::rmdir(folder.constData()), 0);
    EXPECT_EQ(::unlink(clip.constData()), 0);
}

TEST(CliOutputs, BadOptionsAndProjectsExitOne) {
    test::TempDir tmp;
    QFile broken(tmp.file("broken.corvalo"));
    ASSERT_TRUE(broken.open(QIODevice::WriteOnly));
    // The text stops inside an open array, which is why the last case expects the message about a
    // cut-off file.
    broken.write("{\"format_version\": 1, \"video_files\": [");
    broken.close();
    // Opening a FIFO for writing normally blocks until a reader appears, so a run that tried it
    // would hang instead of being refused.
    ASSERT_EQ(::mkfifo(QFile::encodeName(tmp.file("fifo.json")).constData(), 0600), 0);
    ASSERT_TRUE(QFile::link(tmp.file("broken.corvalo"), tmp.file("link.xml")));
    // This link dangles: writing through it would create elsewhere.corvalo, which is checked for
    // at the end. The case passes just "p", so the link is found only if the check runs on the
    // name with its suffix added.
    ASSERT_TRUE(QFile::link(tmp.file("elsewhere.corvalo"), tmp.file("p.corvalo")));
    // The temporary folder holds no media. Getting the output's error rather than a complaint
    // about missing video files shows that the outputs are checked before the inputs are searched.
    const auto sync_to = [&](const char* option, const QString& file) {
        return QStringList{"sync", "--video", tmp.path(), "--audio", tmp.path(), option, file};
    };
    const std::pair<QStringList, const char*> cases[] = {
        // Outputs that are not regular files are refused before the run, and left as they are.
        {sync_to("--json", tmp.file("fifo.json")), "fifo.json: it is not a regular file"},
        {sync_to("--json", "/dev/full"), "/dev/full: it is not a regular file"},
        {sync_to("--xml", tmp.file("link.xml")), "link.xml: it is a symbolic link"},
        {sync_to("--project", tmp.file("p")), "p.corvalo: it is a symbolic link"},
        {{"sync", "--video", tmp.path(), "--audio", tmp.path(), "--merge", tmp.path(), "--mode",
          "mix"},
         "--mode"},
        {{"sync", "--video", tmp.path(), "--audio", tmp.path(), "--mode", "add"},
         "--mode needs --merge"},
        {{"open"}, "exactly one PROJECT"},
        {{"open", tmp.file("none.corvalo")}, "Файл проекта не найден: "},
        {{"open", tmp.file("broken.corvalo")}, "Повреждённый файл проекта: файл обрезан"},
    };
    for (const auto& [args, part] : cases) test::expect_cli_refuses(args, part);
    EXPECT_TRUE(QFileInfo(tmp.file("fifo.json")).exists());
    EXPECT_FALSE(QFileInfo::exists(tmp.file("elsewhere.corvalo")));
    // Replacing the output by a rename would have turned the link into a regular file.
    EXPECT_TRUE(QFileInfo(tmp.file("link.xml")).isSymLink());
}

}  // namespace
}  // namespace corvalo
