// The FCP7 XML import: pathurl conversion as a table, sorting of the named files, the round trip
// of our own export, and hostile or broken documents (entities, nesting, size, many files).
#include <gtest/gtest.h>

#include <QDir>
#include <QElapsedTimer>
#include <QFile>

#include "interchange/pathurl.h"
#include "interchange/xml_entries.h"
#include "interchange/xml_exporter.h"
#include "interchange/xml_importer.h"
#include "shared/file_names.h"

namespace corvalo {
namespace {

using test::TempDir;

// Creates the parent folders first, so a test can name a nested path such as "sound/Take 1 &
// 2.wav" without preparing the folder. ASSERT_TRUE returns from this helper alone: after a failed
// open the test is marked failed but goes on.
void write_file(const QString& path, const QByteArray& bytes) {
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly)) << path.toStdString();
    file.write(bytes);
}

// Puts each URL into the document as it stands, with no XML escaping. The entity test depends on
// that: "&xxe;" has to reach the parser as a reference, so a caller whose text holds a bare & or <
// must escape it first.
QByteArray document_of(const QStringList& urls, const QByteArray& doctype = "<!DOCTYPE xmeml>") {
    QByteArray xml =
        "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n" + doctype + "\n<xmeml version=\"5\">";
    for (const QString& url : urls)
        xml += "<clipitem><file><pathurl>" + url.toUtf8() + "</pathurl></file></clipitem>";
    return xml + "</xmeml>";
}

QString url(const QString& path) { return get_pathurl(path); }

std::string joined(const QStringList& paths) { return paths.join(" | ").toStdString(); }

TEST(PathurlToLocal, Conversions) {
    // Percent escapes are decoded with or without a scheme, while an incomplete one such as %4
    // stays as typed. A plus sign is a plus, not a space: "a+b%2Bc" gives "a+b+c". Surrounding
    // white space goes, and doubled slashes, "." and ".." are resolved, so different spellings of
    // one file come out as the same path.
    const std::pair<const char*, const char*> cases[] = {
        {"", ""},
        {"file://localhost/tmp/Day%201/A001.mov", "/tmp/Day 1/A001.mov"},
        {"file:///tmp/a.wav", "/tmp/a.wav"},
        {"  file://localhost/tmp/a.wav\n ", "/tmp/a.wav"},
        {"cam%201.mp4", "cam 1.mp4"},
        {"/tmp/plain.mov", "/tmp/plain.mov"},
        {"file://localhost/tmp/%D0%94%D1%83%D0%B1%D0%BB%D1%8C.wav", "/tmp/Дубль.wav"},
        {"file://localhost/tmp/a+b%2Bc.wav", "/tmp/a+b+c.wav"},
        {"file://localhost/tmp/100%.wav", "/tmp/100%.wav"},
        {"/tmp/%41", "/tmp/A"},
        {"/tmp/x%4", "/tmp/x%4"},
        {"file://localhost/tmp/./x/../a.wav", "/tmp/a.wav"},
        {"file://localhost//tmp//a.wav", "/tmp/a.wav"},
        // Only localhost and the empty host are understood; another host stays in the path.
        {"file://server/share/a.mov", "server/share/a.mov"},
#ifdef _WIN32
        {"file://localhost/C:/media/cam1.mp4", "C:\\media\\cam1.mp4"},
        {"file:///C:/media/cam1.mp4", "C:\\media\\cam1.mp4"},
        {"file://localhost/C%3A/media/cam1.mp4", "C:\\media\\cam1.mp4"},
        {"file://localhost/tmp/bad%FF.wav", "/tmp/bad\uFFFD.wav"},
#else
        // A byte that is not UTF-8 stays that byte (shared/file_names.h).
        {"file://localhost/tmp/bad%FF%E9.wav", "/tmp/bad\xFF\xE9.wav"},
        {"file://localhost/C:/media/cam1.mp4", "C:/media/cam1.mp4"},
        {"file://localhost/C%3A/media/cam1.mp4", "C:/media/cam1.mp4"},
#endif
    };
    // Compared as file name bytes rather than as QString: the \xFF\xE9 case is not valid UTF-8,
    // and a plain toStdString() of the path would not give those bytes back.
    for (const auto& [in, expected] : cases) {
        EXPECT_EQ(encode_file_name(_pathurl_to_local(QString::fromUtf8(in))).toStdString(),
                  expected)
            << in;
    }
}

TEST(ParseFcp7Xml, SortsNamedFilesOncePerPathInDocumentOrder) {
    TempDir dir;
    for (const char* name : {"A001.MOV", "a001.mov", "b.mp4", "take.WAV", "still.png"}) {
        write_file(dir.file(name), "x");
    }
    const QString xml = dir.file("project.xml");
    write_file(xml, document_of({url(dir.file("b.mp4")), url(dir.file("A001.MOV")),
                                 url(dir.file("take.WAV")), url(dir.file("b.mp4")),
                                 "file:///" + dir.file("b.mp4").mid(1),  // same file, other form
                                 url(dir.file("a001.mov")), url(dir.file("still.png")),
                                 url(dir.file("gone.png")), url(dir.file("gone.wav")),
                                 url(dir.file("gone.wav")), "   ", ""}));
    const Fcp7Media media = parse_fcp7_xml(xml);
    EXPECT_EQ(joined(media.video),
              joined({dir.file("b.mp4"), dir.file("A001.MOV"), dir.file("a001.mov")}));
    EXPECT_EQ(joined(media.audio), joined({dir.file("take.WAV")}));
    // A missing file is reported even if its extension is neither video nor audio: still.png is on
    // disk and lands in no list, while gone.png is absent and appears here. The two blank pathurls
    // name nothing and leave no entry.
    EXPECT_EQ(joined(media.missing), joined({dir.file("gone.png"), dir.file("gone.wav")}));
}

TEST(ParseFcp7Xml, AnyWellFormedDocumentAndNestedPathurls) {
    TempDir dir;
    write_file(dir.file("a.mov"), "x");
    write_file(dir.file("b.wav"), "x");
    const QString xml = dir.file("other.xml");
    // No xmeml root, CDATA text, entities in the URL, pathurls at several depths.
    write_file(xml, "<root><x><y><pathurl><![CDATA[" + url(dir.file("a.mov")).toUtf8() +
                        "]]></pathurl></y></x><pathurl>" +
                        url(dir.file("b.wav")).replace("b.wav", "b&#46;wav").toUtf8() +
                        "</pathurl></root>");
    // The parser itself resolves &#46; to a dot, so the URL read is the one ending in b.wav.
    // Character references like this differ from entities declared in a DTD, which stay literal
    // text.
    const Fcp7Media media = parse_fcp7_xml(xml);
    EXPECT_EQ(joined(media.video), joined({dir.file("a.mov")}));
    EXPECT_EQ(joined(media.audio), joined({dir.file("b.wav")}));

    write_file(xml, "<?xml version=\"1.0\"?><!DOCTYPE xmeml><xmeml version=\"5\"/>");
    const Fcp7Media none = parse_fcp7_xml(xml);
    EXPECT_TRUE(none.video.isEmpty() && none.audio.isEmpty() && none.missing.isEmpty());
}

TEST(ParseFcp7Xml, OwnExportRoundTrips) {
    TempDir dir;
    const QString rec1 = dir.file("sound/Take 1 & 2.wav");
    const QString rec2 = dir.file("sound/Дубль 2.wav");
    const QString a1 = dir.file("CAM A/A001.mov");
    const QString a2 = dir.file("CAM A/A002.mov");
    const QString b1 = dir.file("CAM B/B001 #1 100%.mp4");
    const QString b2 =
        dir.file("CAM B/B002 cam B back\\slash\rreturn.mp4");  // "\\" is no separator
    for (const QString& path : {rec1, rec2, a1, a2, b1, b2}) write_file(path, "x");
    // A003.mov is the one clip not written to disk above, and it is also unsynced. Its place in
    // the missing list shows that the exporter writes unsynced clips too. rec1 serves three clips
    // but is expected once in the audio list.
    const auto entries = test::entries_of({{.path = a1, .recording = rec1},
                                           {.path = b1, .offset = 3.0, .recording = rec1},
                                           {.path = b2, .offset = 9.0, .recording = rec1},
                                           {.path = a2, .offset = 20.0, .recording = rec2},
                                           {.path = dir.file("CAM A/A003.mov"), .synced = false}});
    const QString xml = dir.file("export/timeline.xml");
    generate_fcp7_xml(DEFAULT_SEQUENCE_NAME, entries, xml);
    const Fcp7Media media = parse_fcp7_xml(xml);
    // Writing order: the picture tracks (CAM A's track, then CAM B's), then the recorder tracks.
    EXPECT_EQ(joined(media.video), joined({a1, a2, b1, b2}));
    EXPECT_EQ(joined(media.audio), joined({rec1, rec2}));
    EXPECT_EQ(joined(media.missing), joined({dir.file("CAM A/A003.mov")}));
    QFile written(xml);
    ASSERT_TRUE(written.open(QIODevice::ReadOnly));
    // An XML parser turns a literal carriage return into a line feed, so the exporter has to write
    // it as &#13; or the name read back would be a different one.
    EXPECT_TRUE(written.readAll().contains("<name>B002 cam B back\\slash&#13;return.mp4</name>"));
}

TEST(ParseFcp7Xml, MissingAndMalformedDocumentsGiveTheirMessages) {
    TempDir dir;
    try {
        parse_fcp7_xml(dir.file("nope.xml"));
        ADD_FAILURE();
    } catch (const XmlImportError& e) {
        EXPECT_EQ(QString::fromUtf8(e.what()), "XML файл не найден: " + dir.file("nope.xml"));
    }
    const std::pair<QByteArray, const char*> broken[] = {
        {"", "строка 1, столбец 1"},
        {"<xmeml>\n  <sequence>\n</xmeml>", "строка 3, столбец 3"},
        {"<xmeml><pathurl>a</pathurl>", ""},
        {"not xml at all", ""},
        {"<?xml version=\"1.0\"?><!DOCTYPE xmeml [<!ENTITY a \"b\">", ""},
    };
    for (const auto& [text, where] : broken) {
        write_file(dir.file("bad.xml"), text);
        try {
            parse_fcp7_xml(dir.file("bad.xml"));
            ADD_FAILURE() << text.toStdString();
        } catch (const XmlImportError& e) {
            const QString message = QString::fromUtf8(e.what());
            EXPECT_TRUE(message.startsWith("Ошибка парсинга XML: ")) << e.what();
            EXPECT_TRUE(message.contains(QString::fromUtf8(where))) << e.what();
        }
    }
}

// An entity declared in the DTD, external or internal, stays the literal text "&name;": the
// secret's text (a URL of an existing clip) never reaches the result, and nothing is fetched.
TEST(ParseFcp7Xml, EntitiesAreNeverExpandedOrFetched) {
    TempDir dir;
    write_file(dir.file("clip.mov"), "x");
    write_file(dir.file("secret.txt"), url(dir.file("clip.mov")).toUtf8());
    const QByteArray doctype =
        "<!DOCTYPE xmeml [\n"
        "  <!ENTITY xxe SYSTEM \"file://" +
        dir.file("secret.txt").toUtf8() +
        "\">\n"
        "  <!ENTITY web SYSTEM \"http://127.0.0.1:9/clip.mov\">\n"
        "  <!ENTITY lol \"lol\">\n"
        "  <!ENTITY lol2 \"&lol;&lol;&lol;&lol;&lol;&lol;&lol;&lol;&lol;&lol;\">\n"
        "  <!ENTITY lol3 \"&lol2;&lol2;&lol2;&lol2;&lol2;&lol2;&lol2;&lol2;\">\n"
        "]>";
    const QString xml = dir.file("evil.xml");
    write_file(xml, document_of({"&xxe;", "&web;", "&lol3;"}, doctype));
    const Fcp7Media media = parse_fcp7_xml(xml);
    EXPECT_TRUE(media.video.isEmpty());
    EXPECT_TRUE(media.audio.isEmpty());
    // Each reference comes back as a path that does not exist, hence the missing list. Expanded,
    // lol3 would be 8 x 10 x 3 = 240 letters, and &xxe; would put clip.mov into the video list.
    EXPECT_EQ(media.missing, (QStringList{"&xxe;", "&web;", "&lol3;"}));
}

TEST(ParseFcp7Xml, DeepNestingAndThousandsOfFilesStayQuick) {
    TempDir dir;
    const QString xml = dir.file("big.xml");
    // Deep enough that a parser or tree walk recursing once per element would be likely to exhaust
    // the stack, so the importer has to track depth without the call stack.
    const int depth = 200000;
    QByteArray deep;
    deep.reserve(depth * 8);
    for (int i = 0; i < depth; ++i) deep += "<a>";
    deep += "<pathurl>" + url(dir.file("deep.wav")).toUtf8() + "</pathurl>";
    for (int i = 0; i < depth; ++i) deep += "</a>";
    write_file(xml, deep);
    EXPECT_EQ(parse_fcp7_xml(xml).missing, QStringList{dir.file("deep.wav")});

    QStringList urls;
    // i % 4000 repeats the first 1000 names, so 5000 URLs name 4000 files. Only clip7.mov exists,
    // listed at i = 7 and i = 4007 but expected once; the other 3999 are missing.
    for (int i = 0; i < 5000; ++i)
        urls << url(dir.file(QStringLiteral("clip%1.mov").arg(i % 4000)));
    write_file(dir.file("clip7.mov"), "x");
    write_file(xml, document_of(urls));
    QElapsedTimer timer;
    timer.start();
    const Fcp7Media media = parse_fcp7_xml(xml);
    EXPECT_LT(timer.elapsed(), 5000);  // a generous bound: it must not be quadratic
    EXPECT_EQ(media.video, QStringList{dir.file("clip7.mov")});
    EXPECT_EQ(media.missing.size(), 3999);
}

TEST(ParseFcp7Xml, RefusesAnOversizedDocumentBeforeReadingIt) {
    TempDir dir;
    QFile huge(dir.file("huge.xml"));
    ASSERT_TRUE(huge.open(QIODevice::WriteOnly));
    ASSERT_TRUE(huge.resize(kMaxImportXmlBytes + 1));  // sparse: no disk is used
    huge.close();
    // XmlImportError is caught first, so the refusal has to be a plain std::runtime_error. The
    // file holds nothing but zero bytes; an importer that read it anyway would end in a parse
    // error and land in that first handler.
    try {
        parse_fcp7_xml(huge.fileName());
        ADD_FAILURE();
    } catch (const XmlImportError&) {
        ADD_FAILURE() << "not a parse error";
    } catch (const std::runtime_error& e) {
        EXPECT_TRUE(QString::fromUtf8(e.what()).startsWith("XML файл слишком большой")) << e.what();
    }
    // A folder in place of the file is a read failure, not a crash.
    QDir().mkpath(dir.file("folder.xml"));
    EXPECT_THROW(parse_fcp7_xml(dir.file("folder.xml")), std::runtime_error);
}

}  // namespace
}  // namespace corvalo
