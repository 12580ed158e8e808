// corvalo-cli and the timelines: `sync --xml/--fcpxml/--mlt` write the timeline of the run,
// `import-xml` reads the media back as JSON (from FCP7 XML and FCPXML alike); bad documents and
// unwritable targets exit 1 with one line.
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <nlohmann/json.hpp>

#include "support/shoot.h"
#include "support/test_support.h"

namespace corvalo {
namespace {

using test::cli;
using test::CliRun;

// Turns a JSON array into a list that can be compared in one step, order included. An item that is
// not a string makes get() throw, which fails the test.
QStringList strings(const nlohmann::ordered_json& array) {
    QStringList list;
    for (const auto& item : array) list << QString::fromStdString(item.get<std::string>());
    return list;
}

// Gives expected paths the absolute form without dot segments that the import prints, for example
// /a/b/../c.wav becomes /a/c.wav. It works on the text and does not resolve symbolic links.
QString clean(const QString& path) { return QDir::cleanPath(QFileInfo(path).absoluteFilePath()); }

TEST(CliXml, SyncWritesTheTimelineThatImportReadsBack) {
    const test::Shoot& shoot = test::sample_shoot();
    const auto clip =
        std::find_if(shoot.clips.begin(), shoot.clips.end(),
                     [](const test::ShootClip& c) { return c.recording.has_value(); });
    ASSERT_NE(clip, shoot.clips.end());
    test::TempDir tmp;
    // The test does not create this folder, so the run must. The space in its name also has to
    // survive in the output paths.
    const QString xml = tmp.file("new folder/timeline.xml");
    const QString fcpxml = tmp.file("new folder/timeline.fcpxml");
    const QString mlt = tmp.file("new folder/timeline.mlt");
    const CliRun sync =
        cli({"sync", "--video", shoot.path(clip->file), "--audio", shoot.path(*clip->recording),
             "--xml", xml, "--fcpxml", fcpxml, "--mlt", mlt, "--quiet"});
    ASSERT_EQ(sync.exit_code, 0) << sync.err.toStdString();
    // With --noout xmllint prints no document and just reports whether it parses. For the MLT file
    // this is the only check, as it is not imported below.
    for (const QString& written : {xml, fcpxml, mlt})
        test::run_tool("xmllint", {"--noout", written});
    // Our FCPXML names the same media as our FCP7 XML.
    EXPECT_EQ(cli({"import-xml", fcpxml}).out, cli({"import-xml", xml}).out);

    const CliRun imported = cli({"import-xml", xml});
    ASSERT_EQ(imported.exit_code, 0) << imported.err.toStdString();
    const auto j = nlohmann::ordered_json::parse(imported.out.toStdString());
    std::vector<std::string> keys;
    for (const auto& [k, v] : j.items()) keys.push_back(k);
    EXPECT_EQ(keys, (std::vector<std::string>{"video", "audio", "missing"}));
    EXPECT_EQ(strings(j["video"]), QStringList{clean(shoot.path(clip->file))});
    EXPECT_EQ(strings(j["audio"]), QStringList{clean(shoot.path(*clip->recording))});
    EXPECT_TRUE(j["missing"].empty());

    // A file where the folder should be: the run fails with one clear line.
    QFile blocker(tmp.file("blocker"));
    // A regular file in place of a folder blocks the creation for root as well, which permission
    // bits would not.
    ASSERT_TRUE(blocker.open(QIODevice::WriteOnly));
    blocker.close();
    const CliRun unwritable =
        cli({"sync", "--video", shoot.path(clip->file), "--audio", shoot.path(*clip->recording),
             "--xml", tmp.file("blocker/timeline.xml"), "--quiet"});
    EXPECT_EQ(unwritable.exit_code, 1);
    EXPECT_TRUE(unwritable.err.contains("Не удалось создать папку"))
        << unwritable.err.toStdString();
    // One newline means one line: no second message follows the first failure.
    EXPECT_EQ(unwritable.err.count('\n'), 1);
}

TEST(CliXml, ImportOfBadInputExitsOneWithOneLine) {
    test::TempDir tmp;
    QFile broken(tmp.file("broken.xml"));
    ASSERT_TRUE(broken.open(QIODevice::WriteOnly));
    // The sequence element is still open when xmeml closes, so the document is not well-formed and
    // the parser itself must reject it.
    broken.write("<xmeml><sequence></xmeml>");
    broken.close();
    // The cases fail at successive stages: reading the arguments, finding the file and parsing it.
    const std::pair<QStringList, const char*> cases[] = {
        {{"import-xml"}, "exactly one FILE"},
        {{"import-xml", tmp.file("missing.xml")}, "XML файл не найден: "},
        {{"import-xml", tmp.file("broken.xml")}, "Ошибка парсинга XML: "},
    };
    for (const auto& [args, part] : cases) test::expect_cli_refuses(args, part);
}

}  // namespace
}  // namespace corvalo
