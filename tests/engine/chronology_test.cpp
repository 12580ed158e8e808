// The shooting-order check and the natural sort key behind it.
#include <gtest/gtest.h>

#include "engine/sync_engine.h"

namespace corvalo {
namespace {

// One input row for entries_of, which turns it into a result entry. The last two fields have
// defaults, so a row of three values shares recording and folder with the other short rows; a case
// names them only when the clock or the card matters.
struct Clip {
    const char* name;
    double offset;
    double confidence;
    const char* recording = "/rec/a.wav";
    const char* folder = "/shoot/day1/";
};

// Builds the list as it stands before the check: each clip already synced, in the order given.
// Folder and name are joined with nothing between them, so a folder must end in a slash. No
// optional is left empty, which is why the tests dereference entries without asking first.
std::vector<std::optional<SyncResultEntry>> entries_of(const std::vector<Clip>& clips) {
    std::vector<std::optional<SyncResultEntry>> out;
    for (const Clip& c : clips) {
        SyncResultEntry e;
        e.video_path = QString::fromUtf8(c.folder) + c.name;
        e.synced = true;
        e.audio_path = QString::fromUtf8(c.recording);
        // Start and end offset are equal, as for a clip without drift, so one number places it.
        e.offset = e.offset_end = c.offset;
        e.confidence = c.confidence;
        e.message = QStringLiteral("Синхронизировано");
        out.push_back(e);
    }
    return out;
}

// kept runs parallel to clips by index, in list order rather than sorted order, and must be as
// long. A case with a false in kept needs a reason to compare with; where nothing is rejected the
// reason is not read and may be nullptr.
struct ChronologyCase {
    const char* name;
    std::vector<Clip> clips;
    std::vector<bool> kept;
    const char* reason;  // message of the first rejected entry, or nullptr
};

void PrintTo(const ChronologyCase& c, std::ostream* os) { *os << c.name; }

class Chronology : public ::testing::TestWithParam<ChronologyCase> {};

TEST_P(Chronology, RejectsOnlyWhatBreaksTheOrder) {
    auto entries = entries_of(GetParam().clips);
    // The check edits the entries in place and leaves their positions alone, so result i can still
    // be held against clip i.
    check_chronology(entries);
    for (std::size_t i = 0; i < entries.size(); ++i) {
        EXPECT_EQ(entries[i]->synced, GetParam().kept[i]) << i;
        if (!GetParam().kept[i]) {
            // A rejection is more than a cleared flag: the offset goes back to zero and the
            // message gives the cause. Each rejected entry is compared with the same reason, so a
            // case can hold two rejections only if their texts agree.
            EXPECT_EQ(entries[i]->offset, 0.0);
            EXPECT_EQ(entries[i]->message.toStdString(), GetParam().reason);
            EXPECT_EQ(entries[i]->audio_path,
                      QString::fromUtf8(GetParam().clips[i].recording));  // kept
        }
    }
}

// The numbers sit on either side of the limits. An offset of 20 between 100 and 300 is rejected at
// confidence 0.5 but stands at 0.95. After a clip at 105, an offset of 102 is 3 s early and
// passes, while 95 is 10 s early and does not. With neighbours at 100 and 3700, 3600 s apart, even
// 9000 stays. The lambda makes each case name part of the test name, so names must be unique and
// hold only letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(
    Cases, Chronology,
    ::testing::Values(
        ChronologyCase{
            "outside_neighbours",
            {{"A001.mov", 100, 0.9}, {"A002.mov", 20, 0.5}, {"A003.mov", 300, 0.9}},
            {true, false, true},
            "Отклонено: нарушение хронологии (смещение 20.0с не попадает в интервал соседей "
            "[100.0с..300.0с])"},
        ChronologyCase{"confident_enough",
                       {{"A001.mov", 100, 0.9}, {"A002.mov", 20, 0.95}, {"A003.mov", 300, 0.9}},
                       {true, true, true},
                       nullptr},
        ChronologyCase{"within_ten_seconds",
                       {{"A001.mov", 100, 0.3}, {"A002.mov", 105, 0.3}, {"A003.mov", 102, 0.3}},
                       {true, true, true},
                       nullptr},
        ChronologyCase{"before_previous",
                       {{"A001.mov", 100, 0.3}, {"A002.mov", 105, 0.3}, {"A003.mov", 95, 0.3}},
                       {true, true, false},
                       "Отклонено: нарушение хронологии (смещение 95.0с меньше времени предыдущего "
                       "клипа (105.0с))"},
        ChronologyCase{"after_next",
                       {{"A001.mov", 500, 0.3}, {"A002.mov", 105, 0.3}, {"A003.mov", 110, 0.3}},
                       {false, true, true},
                       "Отклонено: нарушение хронологии (смещение 500.0с больше времени следующего "
                       "клипа (105.0с))"},
        ChronologyCase{"neighbours_an_hour_apart",
                       {{"A001.mov", 100, 0.3}, {"A002.mov", 9000, 0.3}, {"A003.mov", 3700, 0.9}},
                       {true, true, true},
                       nullptr},
        ChronologyCase{"two_clips_are_never_checked",
                       {{"A001.mov", 100, 0.1}, {"A002.mov", 5, 0.1}},
                       {true, true},
                       nullptr},
        // Natural order, not list order: clip10 comes after clip9.
        ChronologyCase{
            "natural_order",
            {{"A010.mov", 300, 0.9}, {"A009.mov", 20, 0.5}, {"A008.mov", 100, 0.9}},
            {true, false, true},
            "Отклонено: нарушение хронологии (смещение 20.0с не попадает в интервал соседей "
            "[100.0с..300.0с])"},
        // Offsets in different recordings are on different clocks: neighbours come from the same
        // one.
        ChronologyCase{"across_recordings",
                       {{"A001.mov", 700, 0.5, "/rec/a.wav"},
                        {"A002.mov", 144.8, 0.5, "/rec/b.wav"},
                        {"A003.mov", 760, 0.5, "/rec/a.wav"},
                        {"A004.mov", 200, 0.5, "/rec/b.wav"}},
                       {true, true, true, true},
                       nullptr},
        // Two cameras of one make ("Sony" by their file names) on their own cards: camera C's
        // clip is never ordered among camera A's.
        ChronologyCase{"same_make_in_two_folders",
                       {{"A004C001.MOV", 100, 0.9, "/rec/a.wav", "/shoot/A_CARD/"},
                        {"A004C002.MOV", 200, 0.9, "/rec/a.wav", "/shoot/A_CARD/"},
                        {"A004C003.MOV", 300, 0.9, "/rec/a.wav", "/shoot/A_CARD/"},
                        {"C012C001.MP4", 20, 0.5, "/rec/a.wav", "/shoot/C_CARD/"}},
                       {true, true, true, true},
                       nullptr},
        // Within one card the order still holds, with the other camera's clips beside it.
        ChronologyCase{
            "same_make_false_match_in_one_folder",
            {{"A004C001.MOV", 100, 0.9, "/rec/a.wav", "/shoot/A_CARD/"},
             {"A004C002.MOV", 20, 0.5, "/rec/a.wav", "/shoot/A_CARD/"},
             {"A004C003.MOV", 300, 0.9, "/rec/a.wav", "/shoot/A_CARD/"},
             {"C012C001.MP4", 150, 0.5, "/rec/a.wav", "/shoot/C_CARD/"},
             {"C012C002.MP4", 160, 0.5, "/rec/a.wav", "/shoot/C_CARD/"}},
            {true, false, true, true, true},
            "Отклонено: нарушение хронологии (смещение 20.0с не попадает в интервал соседей "
            "[100.0с..300.0с])"}),
    [](const auto& p) { return std::string(p.param.name); });

// Taken as one group in name order, these clips would run 100, 300, 20, and the last would be open
// to rejection. Split by camera, no group reaches the three clips a check needs.
TEST(Chronology, GroupsByCamera) {
    auto entries =
        entries_of({{"A001.mov", 100, 0.5}, {"GX010001.MP4", 20, 0.5}, {"A003.mov", 300, 0.5}});
    check_chronology(entries);  // three cameras of one clip each: nothing to compare
    for (const auto& e : entries) EXPECT_TRUE(e->synced);
}

// Two cameras' files in one folder, each camera's clips in order: the names of one pattern sort
// before the other's, which is no shooting order at all.
TEST(Chronology, OrdersOnlyClipsOfOneNamingPattern) {
    // Sorted as one sequence, session01 at 100 would follow hall-03 at 140 and look 40 s early.
    // Within its own pattern it is simply the first clip, and the hall clips rise from 120 to 140
    // undisturbed.
    auto entries = entries_of({{"hall-01.mp4", 120, 0.5},
                               {"hall-02.mp4", 130, 0.5},
                               {"hall-03.mp4", 140, 0.5},
                               {"session01.mov", 100, 0.5},
                               {"session02.mov", 200, 0.5},
                               {"session03.mov", 300, 0.5},
                               {"session04.mov", 20, 0.5},
                               {"session05.mov", 400, 0.5}});
    check_chronology(entries);
    // Index 6 is session04: its 20 lies outside the 300 and 400 of its neighbours. session05 must
    // survive although the clip before it is the wrong one.
    for (std::size_t i = 0; i < entries.size(); ++i)
        EXPECT_EQ(entries[i]->synced, i != 6) << entries[i]->video_path.toStdString();
}

TEST(NaturalSortKey, DigitRunsByValueTextLowerCased) {
    // Compared as characters, "10" would come before "9"; by value 9 is less than 10. The capital
    // C must not decide the order either.
    EXPECT_LT(natural_sort_key("Clip9.mov"), natural_sort_key("clip10.mov"));
    EXPECT_LT(natural_sort_key("Clip2"), natural_sort_key("clip3"));
    // Leading zeros and case vanish from the key, so two different names can tie.
    EXPECT_EQ(natural_sort_key("A007"), natural_sort_key("a7"));
    EXPECT_LT(natural_sort_key("10clip"), natural_sort_key("clip"));  // leading empty text run
    // A key must not be less than itself, or sorting by it would break the strict ordering that
    // std::sort requires.
    EXPECT_FALSE(natural_sort_key("clip10") < natural_sort_key("clip10"));
    // Where one key is the beginning of the other, the shorter sorts first.
    EXPECT_LT(natural_sort_key("clip10"), natural_sort_key("clip10a"));
    // These digit runs exceed a 64-bit integer, so the comparison must not depend on the number
    // fitting one; here only the last digit differs.
    EXPECT_LT(natural_sort_key("x99999999999999999999998"),
              natural_sort_key("x99999999999999999999999"));
}

}  // namespace
}  // namespace corvalo
