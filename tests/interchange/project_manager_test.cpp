// Project files: the written text against a golden file, save and load round trips, missing
// media, bad files, and saves that fail half-way.
#include "interchange/project_manager.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <cstdlib>
#include <ctime>

#include "support/test_support.h"

namespace corvalo {
namespace {

using Json = nlohmann::ordered_json;
// This fixed stamp replaces the clock's in every text compared with the golden file. In UTC it is
// second 1714572202 plus 518204 microseconds, the instant the saved_at test also uses.
constexpr const char* kGoldenSavedAt = "2024-05-01T14:03:22.518204";

// A file that does not open is reported but does not stop the test, since gtest's ASSERT macros
// need a function returning void. The result is then an empty array, so the caller's comparison
// goes on with no bytes.
QByteArray read_all(const QString& path) {
    QFile f(path);
    EXPECT_TRUE(f.open(QIODevice::ReadOnly)) << path.toStdString();
    return f.readAll();
}

// Creates the file or replaces its content. QFile makes no folders, so the parent must exist
// already. A failed ASSERT leaves only this helper; the calling test carries on.
void write_all(const QString& path, const QByteArray& bytes) {
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly)) << path.toStdString();
    f.write(bytes);
}

MediaInfo probed_clip_info() {
    MediaInfo info;
    info.set_duration(60.04);
    info.set_has_video(true);
    info.set_has_audio(true);
    // Members the program does not know come back on save, in their order.
    info.json()["codec_name"] = "h264";
    // nlohmann reads a braced list of pairs that each start with a string as an object, so tags
    // has the members reel and timecode. The list {0, 1} on the next line becomes an array. Both
    // shapes have to survive the round trip.
    info.json()["tags"] = {{"reel", "A001"}, {"timecode", "10:00:00:00"}};
    info.json()["streams"] = {0, 1};
    return info;
}

MediaInfo recording_info() {
    MediaInfo info;
    info.set_duration(3600.0);
    info.set_has_audio(true);
    return info;
}

// A day of two clips (one synced, one not) and one recording, as the controller holds it.
Project sample_day(const QString& folder) {
    // All paths hang below the given folder: a fixed one such as "/shoot" gives the same text on
    // every machine, a temporary one lets the files really exist. The Cyrillic folder names
    // exercise UTF-8 in both the paths and the JSON.
    Project p;
    MediaItem a = MediaItem::video(folder + "/День 1/A001.MOV");
    a.info = probed_clip_info();
    a.status = "synced";
    a.offset = 12.5;
    a.video_duration = 60.04;
    MediaItem b = MediaItem::video(folder + "/День 1/B002.mxf");
    b.status = "failed";
    p.video_files = {a, b};
    MediaItem rec = MediaItem::audio(folder + "/Звук/ZOOM0001.WAV");
    rec.info = recording_info();
    p.audio_files = {rec};

    // Repeats the path, info and offset of clip a. A loaded result is tied to its clip by
    // video_path, so a path that differed here would leave the clip without a result.
    SyncResultEntry synced;
    synced.video_path = a.path;
    synced.video_info = a.info;
    synced.synced = true;
    synced.audio_path = rec.path;
    synced.audio_info = rec.info;
    synced.offset = 12.5;
    // The drift values agree with each other: 0.6 ms per minute is 0.6 / 60000 = 1e-05, and over
    // the clip's 60.04 s that adds about 0.0006 s to the offset of 12.5. Change them together.
    synced.offset_end = 12.5006;
    synced.drift_ms_per_min = 0.6;
    synced.drift_rate = 1e-05;
    synced.confidence = 0.87;
    synced.message = "OK";
    SyncResultEntry failed;  // the failure variant: no recording, no phase flag
    failed.video_path = b.path;
    failed.video_info = b.info;
    failed.audio_path.reset();
    failed.is_phase_inverted.reset();
    p.results = {synced, failed};
    return p;
}

std::string text_at_golden_time(const Project& p) {
    Json document =
        _project_json(p.video_files, p.audio_files, p.results, std::chrono::system_clock::now());
    // The member already exists, and assigning to an existing key of an ordered_json keeps its
    // place, so only the value changes and the order of members is still the one _project_json
    // wrote.
    document["saved_at"] = kGoldenSavedAt;
    return _project_text(document);
}

QString golden_path() { return test::data_path("golden/project/day1.corvalo"); }

TEST(ProjectText, MatchesGoldenFile) {
    const std::string text = text_at_golden_time(sample_day("/shoot"));
    EXPECT_EQ(text, read_all(golden_path()).toStdString());
    // The golden file therefore ends without a newline too. An editor that adds one on saving
    // makes the comparison above fail.
    EXPECT_NE(text.back(), '\n');
}

TEST(ProjectText, GoldenFileLoadsAndSavesBackUnchanged) {
    // The golden file's media are not on this disk: the stored results still decide the status.
    const Project loaded = load_project(golden_path());
    ASSERT_EQ(loaded.video_files.size(), 2u);
    EXPECT_EQ(loaded.video_files[0].status, "synced");
    EXPECT_EQ(loaded.video_files[1].status, "failed");
    // A recording has no result of its own to outweigh the absent file, unlike the two clips
    // above.
    EXPECT_EQ(loaded.audio_files[0].status, "missing");
    // sample_day did not mark the recording "missing", yet the text still equals the golden file:
    // a file's absence from this disk must not leak into the saved project.
    EXPECT_EQ(text_at_golden_time(loaded), read_all(golden_path()).toStdString());
}

TEST(ProjectText, EmptyListsAndFilteredInfo) {
    MediaItem clip = MediaItem::video("/x/a.mov");
    clip.info.json()["waveform"] = Json::binary({1, 2, 3});  // a sample buffer is not stored
    clip.info.json()["nested"] = {{"keep", nullptr}, {"drop", Json::binary({4})}};
    const Json document = _project_json({clip}, {}, {}, std::chrono::system_clock::now());
    // The first three members come from MediaItem::video itself. Binary values are dropped at the
    // top ("waveform") and inside nested objects ("drop"), while a null such as "keep" is a real
    // value and stays.
    EXPECT_EQ(document["video_files"][0]["info"].dump(),
              R"({"duration":0.0,"has_video":true,"has_audio":true,"nested":{"keep":null}})");
    const std::string text = _project_text(document);
    // An empty list is written as [] on one line, even in the indented text. sync_results is the
    // last member, so the closing brace follows it directly.
    EXPECT_NE(text.find("\"audio_files\": [],"), std::string::npos);
    EXPECT_NE(text.find("\"sync_results\": []\n}"), std::string::npos);
    // Info that is null rather than an object comes back as null, not as an empty object.
    EXPECT_EQ(_serialize_info(Json()), Json());
}

TEST(ProjectText, SavedAtIsLocalTimeWithMicrosecondsWhenNotZero) {
    const char* old_tz = std::getenv("TZ");
    // Copied into a string because the pointer from getenv may no longer be valid once setenv
    // changes the variable.
    const std::string saved_tz = old_tz ? old_tz : "";
    // The text is in local time, so the zone is pinned to make it predictable. tzset makes the C
    // library read the new value.
    setenv("TZ", "UTC", 1);
    tzset();
    using namespace std::chrono;
    const system_clock::time_point second{seconds(1714572202)};
    // The fraction has six digits with leading zeros: 1 microsecond gives .000001, not .1. On a
    // whole second the point and the digits are left out altogether.
    EXPECT_EQ(_saved_at_text(second + microseconds(518204)), "2024-05-01T14:03:22.518204");
    EXPECT_EQ(_saved_at_text(second + microseconds(1)), "2024-05-01T14:03:22.000001");
    EXPECT_EQ(_saved_at_text(second), "2024-05-01T14:03:22");
    // An unset TZ and an empty one mean different zones to the C library, so a variable that was
    // not set is removed rather than set to "". The checks above are EXPECTs, so a mismatch still
    // reaches this restore.
    if (old_tz)
        setenv("TZ", saved_tz.c_str(), 1);
    else
        unsetenv("TZ");
    // Without this second call the tests that follow in the same process could keep working in
    // UTC.
    tzset();
}

// A sample day whose media exist in dir.
Project day_on_disk(const test::TempDir& dir) {
    Project p = sample_day(dir.path());
    // The folders come first, because write_all cannot create them. The files hold just the word
    // "media", so a load can judge them by their presence but not by their content.
    QDir().mkpath(dir.file("День 1"));
    QDir().mkpath(dir.file("Звук"));
    for (const auto* list : {&p.video_files, &p.audio_files}) {
        for (const MediaItem& item : *list) write_all(item.path, "media");
    }
    return p;
}

TEST(ProjectFiles, SaveAndLoadGiveBackEveryStoredField) {
    test::TempDir dir;
    const Project day = day_on_disk(dir);
    // Neither projects nor projects/new exists yet, and the name has no extension: the save has to
    // create both folders and return the path it really wrote.
    const QString written =
        save_project(dir.file("projects/new/day1"), day.video_files, day.audio_files, day.results);
    EXPECT_EQ(written, dir.file("projects/new/day1.corvalo"));

    const QByteArray bytes = read_all(written);
    EXPECT_FALSE(bytes.startsWith("\xEF\xBB\xBF"));
    EXPECT_TRUE(bytes.contains("\"name\": \"A001.MOV\"") &&
                bytes.contains("День 1"));  // not \u escapes
    // Hidden files are listed too, so a temporary file left beside the project would show up
    // whatever its name.
    EXPECT_TRUE(QDir(dir.file("projects/new")).entryList(QDir::Files | QDir::Hidden) ==
                QStringList{"day1.corvalo"});

    const Project back = load_project(written);
    ASSERT_EQ(back.video_files.size(), 2u);
    ASSERT_EQ(back.audio_files.size(), 1u);
    ASSERT_EQ(back.results.size(), 2u);
    const MediaItem& a = back.video_files[0];
    EXPECT_EQ(a.path, day.video_files[0].path);
    EXPECT_EQ(a.name, "A001.MOV");
    EXPECT_EQ(a.status, "synced");
    EXPECT_EQ(a.offset, 12.5);
    EXPECT_EQ(a.video_duration, 60.04);
    // Compares the whole info, including the codec_name, tags and streams members the program does
    // not know.
    EXPECT_EQ(a.info, probed_clip_info());
    ASSERT_TRUE(a.match_result.has_value());
    EXPECT_EQ(a.match_result->audio_path, day.audio_files[0].path);
    EXPECT_EQ(a.match_result->drift_rate, 1e-05);
    EXPECT_EQ(back.video_files[1].status, "failed");
    // sample_day sets no message on the failed result, and a stored result lacking one loads with
    // an empty message, so this text must have been in the saved file.
    EXPECT_EQ(back.video_files[1].match_result->message, "Совпадение не найдено");
    EXPECT_EQ(back.audio_files[0].status, "pending");
    EXPECT_EQ(back.audio_files[0].info, recording_info());
    EXPECT_FALSE(back.audio_files[0].match_result || back.audio_files[0].offset);
    // Comparing the JSON of both lists covers every field that is written, including those not
    // checked one by one above.
    EXPECT_EQ(entries_to_json(back.results), entries_to_json(day.results));
}

// Only the end of the name counts: "day1.corvalo.bak" contains the extension but does not end with
// it, so it gets another. An upper-case extension is accepted and kept as typed.
TEST(ProjectFiles, ExtensionIsAddedUnlessPresentInAnyCase) {
    test::TempDir dir;
    const std::pair<const char*, const char*> cases[] = {
        {"day1", "day1.corvalo"},
        {"day1.CORVALO", "day1.CORVALO"},
        {"day1.corvalo.bak", "day1.corvalo.bak.corvalo"}};
    for (const auto& [given, expected] : cases) {
        EXPECT_EQ(save_project(dir.file(given), {}, {}, {}), dir.file(expected));
        EXPECT_TRUE(QFileInfo::exists(dir.file(expected))) << expected;
    }
}

TEST(ProjectFiles, LoadMarksMissingFilesAndMatchesResults) {
    test::TempDir dir;
    write_all(dir.file("here.mov"), "media");
    // The clips cover three cases: a file gone but with a result, a file gone with only a stored
    // status, and a file present with two results that contradict each other. The null among the
    // results stands for a damaged entry.
    Json stored = {
        {"format_version", 2},  // newer versions are read the same way
        {"video_files",
         {{{"path", dir.file("gone_synced.mov").toStdString()}, {"video_duration", 7.0}},
          {{"path", dir.file("gone.mov").toStdString()}, {"status", "synced"}},
          {{"path", dir.file("here.mov").toStdString()},
           {"status", "pending"},
           {"video_duration", 33.0}}}},
        {"audio_files", {{{"path", dir.file("gone.wav").toStdString()}}}},
        {"sync_results",
         {{{"video_path", dir.file("gone_synced.mov").toStdString()},
           {"synced", true},
           {"offset", -0.75}},
          nullptr,
          {{"video_path", dir.file("here.mov").toStdString()},
           {"synced", true},
           {"offset", 3.5},
           {"video_info", {{"fps", 25.0}}}},
          {{"video_path", dir.file("here.mov").toStdString()}, {"synced", false}}}},
    };
    write_all(dir.file("p.corvalo"), QByteArray::fromStdString(stored.dump()));
    const Project p = load_project(dir.file("p.corvalo"));

    ASSERT_EQ(p.video_files.size(), 3u);
    const MediaItem& moved = p.video_files[0];
    EXPECT_EQ(moved.status, "synced");  // a stored result wins over "missing"
    EXPECT_EQ(moved.offset, -0.75);
    EXPECT_EQ(moved.video_duration,
              7.0);  // no "video_info" in the result: the stored duration stays
    EXPECT_EQ(moved.name, "gone_synced.mov");
    // The stored entry has no "info", so the clip gets the same placeholder as a newly added one.
    EXPECT_EQ(moved.info, MediaItem::video_placeholder());
    // The file says "synced" for this clip, but no result backs it, so the stored status is not
    // believed and the absent file decides.
    EXPECT_EQ(p.video_files[1].status, "missing");
    EXPECT_FALSE(p.video_files[1].match_result);
    const MediaItem& here = p.video_files[2];
    EXPECT_EQ(here.status, "synced");  // the first result for a path decides
    EXPECT_EQ(here.offset, 3.5);
    // This result does have a "video_info", but with an fps and no duration, so the stored 33.0
    // must not be replaced by a zero.
    EXPECT_EQ(here.video_duration, 33.0);
    EXPECT_EQ(p.audio_files[0].status, "missing");
    EXPECT_EQ(p.audio_files[0].info, MediaItem::audio_placeholder());
    // Four entries are stored and one is null. The second result for here.mov stays in the list
    // although it does not affect the clip's status.
    EXPECT_EQ(p.results.size(), 3u);  // the null entry is skipped
    EXPECT_EQ(p.results[2].message, "");
    // Every file not on disk, the moved clip with its synced result included.
    EXPECT_EQ(p.missing, QStringList({dir.file("gone_synced.mov"), dir.file("gone.mov"),
                                      dir.file("gone.wav")}));

    // Written back by this version, the newer document is refused, not downgraded.
    try {
        // Passing p.stored hands the save what the load kept of the document, which this version
        // cannot write back in full.
        save_project(dir.file("p.corvalo"), p.video_files, p.audio_files, p.results, &p.stored);
        ADD_FAILURE() << "a format 2 project was saved as format 1";
    } catch (const ProjectError& e) {
        EXPECT_TRUE(QString::fromUtf8(e.what()).contains("более новой версией")) << e.what();
    }
    // The refusal has to come before the target is touched: the bytes on disk are still those of
    // the format 2 document.
    EXPECT_EQ(read_all(dir.file("p.corvalo")), QByteArray::fromStdString(stored.dump()));
}

// A save of loaded lists keeps what this version does not write: members at the top, in file
// objects, in results and in stored media info.
TEST(ProjectFiles, SaveOfALoadedProjectKeepsUnknownMembers) {
    test::TempDir dir;
    write_all(dir.file("a.mov"), "media");
    const std::string clip = dir.file("a.mov").toStdString();
    const Json stored = {
        {"format_version", 1},
        {"reviewer", "Ольга"},
        {"video_files",
         {{{"path", clip}, {"label", "hero"}, {"info", {{"duration", 4.0}, {"lens", "35mm"}}}}}},
        {"audio_files", Json::array()},
        {"sync_results",
         {{{"video_path", clip}, {"synced", false}, {"note", "retake"}, {"video_info", nullptr}}}},
    };
    write_all(dir.file("p.corvalo"), QByteArray::fromStdString(stored.dump()));
    Project p = load_project(dir.file("p.corvalo"));
    p.video_files[0].info = MediaItem::video_placeholder();  // as a window that lost it would hold
    save_project(dir.file("p.corvalo"), p.video_files, p.audio_files, p.results, &p.stored);
    const Json saved = Json::parse(read_all(dir.file("p.corvalo")).toStdString());
    EXPECT_EQ(saved["reviewer"], "Ольга");
    EXPECT_EQ(saved["video_files"][0]["label"], "hero");
    // The clip in memory now holds only the placeholder, so "lens" can come only from the stored
    // document. The placeholder's duration is 0.0, so the 4.0 below shows that the stored info
    // wins over it as well.
    EXPECT_EQ(saved["video_files"][0]["info"]["lens"], "35mm");
    EXPECT_EQ(saved["video_files"][0]["info"]["duration"], 4.0);
    EXPECT_EQ(saved["sync_results"][0]["note"], "retake");
    EXPECT_EQ(saved["format_version"], 1);
}

// One row of the table of unreadable projects. Just the start of the message is compared, because
// some messages go on with a path or a byte position. As empty content means no file, a file of
// zero bytes cannot be expressed here.
struct BadFile {
    const char* name;
    QByteArray content;  // empty: no file at all
    const char* message_start;
};

TEST(ProjectFiles, BadFilesFailWithTheirMessage) {
    test::TempDir dir;
    const QByteArray golden = read_all(golden_path());
    // Brackets that match, 200000 deep: this is well-formed JSON, so only the nesting limit can
    // refuse it, not a syntax error.
    const QByteArray deep = QByteArray(200000, '[') + QByteArray(200000, ']');
    // Some rows differ only in where the fault is found. A missing version counts as 0 and gets
    // the same message as a written 0. Indexes in messages start at 0. The number -2.5e308 is
    // valid JSON but lies beyond a double, whose limit is about 1.8e308.
    const BadFile cases[] = {
        {"missing", {}, "Файл проекта не найден: "},
        {"not_json", "<xmeml version=\"5\"/>",
         "Повреждённый файл проекта: файл обрезан или не является JSON (байт 1)"},
        {"truncated", golden.left(golden.size() / 2),
         "Повреждённый файл проекта: файл обрезан или не является JSON"},
        {"no_version", R"({"video_files": []})", "Неподдерживаемая версия формата проекта: 0"},
        {"version_zero", R"({"format_version": 0})", "Неподдерживаемая версия формата проекта: 0"},
        {"array", "[1, 2]", "Файл не является проектом Corvalo: "},
        {"no_path", R"({"format_version": 1, "audio_files": [{"name": "a.wav"}]})",
         "Повреждённый файл проекта: у записи audio_files[0] нет поля \"path\""},
        {"text_offset",
         R"({"format_version": 1, "video_files": [{"path": "a", "offset": "12.5"}]})",
         "Повреждённый файл проекта: неверный тип поля \"offset\" в video_files[0]"},
        {"flag_text", R"({"format_version": 1, "sync_results": [{"synced": "yes"}]})",
         "Повреждённый файл проекта: неверный тип поля \"synced\" в sync_results[0]"},
        {"list_object", R"({"format_version": 1, "video_files": {"path": "a"}})",
         "Повреждённый файл проекта: неверный тип поля \"video_files\""},
        {"entry_text", R"({"format_version": 1, "video_files": ["a.mov"]})",
         "Повреждённый файл проекта: video_files[0] не является объектом"},
        {"version_text", R"({"format_version": "1"})",
         "Повреждённый файл проекта: неверный тип поля \"format_version\""},
        {"huge_number", R"({"format_version": 1, "sync_results": [{"offset": -2.5e308}]})",
         "Повреждённый файл проекта: значение вне допустимого диапазона"},
        // Copying or writing such a value back would recurse once per level and overflow the stack.
        {"deep_info",
         R"({"format_version": 1, "video_files": [{"path": "a", "info": {"x": )" + deep + "}}]}",
         "Повреждённый файл проекта: вложенность глубже 64 уровней"},
        {"deep_unknown", R"({"format_version": 1, "extra": )" + deep + "}",
         "Повреждённый файл проекта: вложенность глубже 64 уровней"},
    };
    for (const BadFile& c : cases) {
        const QString path = dir.file(QString(c.name) + ".corvalo");
        if (!c.content.isEmpty()) write_all(path, c.content);
        try {
            // Only a ProjectError counts as a proper refusal. Any other exception leaves the loop,
            // and gtest reports the test as failed without trying the remaining rows.
            load_project(path);
            ADD_FAILURE() << c.name << " loaded";
        } catch (const ProjectError& e) {
            EXPECT_TRUE(QString::fromUtf8(e.what()).startsWith(QString::fromUtf8(c.message_start)))
                << c.name << ": " << e.what();
        }
    }
}

TEST(ProjectFiles, BracketsInsideNamesAreNotNesting) {
    test::TempDir dir;
    // A hundred opening brackets exceed the limit of 64 levels if they are counted inside a
    // string. The quotes are written as \" in the JSON, so a scan that took one for the end of the
    // string would go on to count the brace and brackets after it.
    const QString name = QString(100, '[') + "\"{clip}\"" + QString(100, ']') + ".mov";
    const MediaItem clip = MediaItem::video(dir.file(name));
    const QString path = save_project(dir.file("brackets"), {clip}, {}, {});
    const Project loaded = load_project(path);
    ASSERT_EQ(loaded.video_files.size(), 1u);
    EXPECT_EQ(loaded.video_files.front().path, clip.path);
}

// The parsed tree is bounded by the file's size: 2 MB of tiny values ("[]" takes some 60 bytes of
// tree) is refused before the tree is built, a real project of the same size loads.
TEST(ProjectFiles, TextOfTinyValuesIsRefusedBeforeItsTreeIsBuilt) {
    test::TempDir dir;
    // The finished list holds 700001 empty arrays in about 2.1 MB, some 42 MB of tree at 60 bytes
    // each. They lie only a few levels deep, so the nesting limit does not refuse the file first.
    QByteArray junk = "[[]";
    for (int i = 0; i < 700000; ++i) junk += ",[]";
    write_all(dir.file("tiny.corvalo"),
              R"({"format_version": 1, "video_files": [{"path": "/a.mov", "info": {"junk": )" +
                  junk + "]}}]}");
    try {
        load_project(dir.file("tiny.corvalo"));
        ADD_FAILURE() << "loaded";
    } catch (const ProjectError& e) {
        EXPECT_EQ(QString::fromUtf8(e.what()),
                  "Повреждённый файл проекта: слишком много значений для файла такого размера");
    }
    std::vector<MediaItem> clips;
    for (int i = 0; i < 8000; ++i) {
        MediaItem clip = MediaItem::video(dir.file(QString("clip_%1.mov").arg(i)));
        clip.info.set_duration(60.04);
        clip.info.set_fps(25.0);
        clips.push_back(clip);
    }
    const QString real = save_project(dir.file("real"), clips, {}, {});
    // Guards the comparison itself: 8000 clips must take more than 2 MB, about 250 bytes each. If
    // entries were ever written shorter, raise the number of clips, or the load below no longer
    // shows that size alone is accepted.
    ASSERT_GT(QFileInfo(real).size(), 2'000'000);
    EXPECT_EQ(load_project(real).video_files.size(), clips.size());
}

TEST(ProjectFiles, OversizedFileIsRefusedWithoutReadingItAll) {
    test::TempDir dir;
    QFile big(dir.file("clip.corvalo"));  // a video picked by mistake: sparse, 1 GiB
    // resize sets the length without writing any data, so the test needs neither the time nor the
    // disk space of a real file that large.
    ASSERT_TRUE(big.open(QIODevice::WriteOnly) && big.resize(qint64(1) << 30));
    big.close();
    try {
        load_project(big.fileName());
        ADD_FAILURE() << "loaded";
    } catch (const ProjectError& e) {
        EXPECT_TRUE(
            QString::fromUtf8(e.what()).startsWith("Файл слишком велик для файла проекта: "))
            << e.what();
    }
}

TEST(ProjectFiles, FailedSaveKeepsThePreviousFileAndLeavesNoTemporary) {
    test::TempDir dir;
    const QString path = dir.file("day1.corvalo");
    const QByteArray previous = "{\"format_version\": 1}";
    write_all(path, previous);
    const Project day = sample_day(dir.path());
    {
        // The limit must stay below the length of the day's text, or the save would succeed. The
        // inner block ends the object's life before the checks and the later write.
        test::FileSizeLimit disk_full(256);
        EXPECT_THROW(save_project(path, day.video_files, day.audio_files, day.results),
                     ProjectError);
    }
    EXPECT_EQ(read_all(path), previous);
    // The list must hold the old project and nothing else, so a partly written file under another
    // name, hidden or not, fails the test.
    EXPECT_EQ(QDir(dir.path()).entryList(QDir::Files | QDir::Hidden), QStringList{"day1.corvalo"});

    write_all(dir.file("blocker"), "a file where the folder should be");
    try {
        // The save needs a folder named blocker, but a file already has that name. The expected
        // message is about the folder, so the failure must be noticed there and not later, when
        // the project file is opened.
        save_project(dir.file("blocker/day2"), {}, {}, {});
        ADD_FAILURE() << "saved below a file";
    } catch (const ProjectError& e) {
        EXPECT_TRUE(QString::fromUtf8(e.what()).startsWith("Не удалось создать папку: "))
            << e.what();
    }
}

}  // namespace
}  // namespace corvalo
