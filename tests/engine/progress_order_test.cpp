// The order of the batch's progress reports on the sample shoot (every clip against every
// recording, four workers), and the checker that the large-batch benchmark relies on: each rule
// it enforces is shown to catch a report sequence that breaks it.
#include "support/progress_order.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>

#include "engine/sync_engine.h"
#include "support/shoot.h"

namespace corvalo {
namespace {

// Runs one real batch over the sample shoot, records its progress reports, and uses them to test
// both the batch and the checker. The untouched sequence must pass without problems; then each
// parameterised test copies it, breaks it in one way and expects a complaint. The batch runs on
// first use and its result is shared, so the mutations work on copies and start from the same
// reports.
struct ShootRun {
    QStringList videos, audios;
    std::vector<SyncResultEntry> results;
    std::vector<test::ProgressReport> reports;
};

// The static keeps the four-worker batch from being repeated for each test in the process. Reports
// are taken from the log only after sync_batch has returned, when the sequence is complete.
const ShootRun& shoot_run() {
    static const ShootRun run = [] {
        const test::Shoot& shoot = test::sample_shoot();
        ShootRun r;
        for (const auto& c : shoot.clips) r.videos << shoot.path(c.file);
        for (const auto& rec : shoot.recordings) r.audios << shoot.path(rec);
        test::ProgressOrderLog log;
        SyncEngine engine{QStringLiteral("/nonexistent/profile.json")};
        r.results = engine.sync_batch(r.videos, r.audios, log.callback(), 4);
        r.reports = log.reports();
        return r;
    }();
    return run;
}

// The file lists and results always come from the real run; only the reports may be altered. An
// empty return value means that no rule was broken.
std::vector<std::string> check(const ShootRun& run,
                               const std::vector<test::ProgressReport>& reports) {
    return test::ProgressOrderLog::check_reports(reports, run.videos, run.audios, run.results);
}

// Gives the index of the first match at or after `from`. Without a match it records a failure and
// returns 0, so a mutation that lands on the wrong report cannot pass unnoticed. ADD_FAILURE is
// used because FAIL cannot appear in a function that returns a value.
std::size_t find(const std::vector<test::ProgressReport>& reports,
                 const std::function<bool(const ProgressEvent&)>& match, std::size_t from = 0) {
    for (std::size_t i = from; i < reports.size(); ++i) {
        if (match(reports[i].event)) return i;
    }
    ADD_FAILURE() << "no such report";
    return 0;
}

bool is_done(const ProgressEvent& e) { return e.type == "video_done"; }
bool is_scan(const ProgressEvent& e) { return e.type == "scanning"; }

TEST(ProgressOrder, TheBatchKeepsItsOrderOnTheSampleShoot) {
    const ShootRun& run = shoot_run();
    const auto problems = check(run, run.reports);
    std::string text;
    for (const auto& p : problems) text += p + "\n";
    EXPECT_TRUE(problems.empty()) << text;
    // Guards against an empty or thin log that would satisfy the checker trivially: the clips are
    // scanned against several recordings, so there must be more scans than clips.
    EXPECT_GT(std::count_if(run.reports.begin(), run.reports.end(),
                            [](const auto& r) { return is_scan(r.event); }),
              run.videos.size());
}

// Each mutation of the real sequence breaks one rule; the checker must say so.
struct Mutation {
    const char* name;
    std::function<void(std::vector<test::ProgressReport>&)> apply;
};

class ProgressOrderChecker : public ::testing::TestWithParam<Mutation> {};

TEST_P(ProgressOrderChecker, CatchesABrokenSequence) {
    const ShootRun& run = shoot_run();
    // A copy, because the run is shared by all the tests here.
    std::vector<test::ProgressReport> reports = run.reports;
    GetParam().apply(reports);
    // Any complaint is accepted, so a new mutation should break just the rule it is named after.
    EXPECT_FALSE(check(run, reports).empty());
}

// Several mutations append a copy of an earlier report, which puts it after the end of the real
// sequence. Passing push_back an element of the same vector is allowed, even when it reallocates.
INSTANTIATE_TEST_SUITE_P(
    Rules, ProgressOrderChecker,
    ::testing::Values(
        Mutation{"ScanningAfterItsClipWasDecided",
                 [](auto& r) { r.push_back(r[find(r, is_scan)]); }},
        Mutation{"ClipDecidedTwice", [](auto& r) { r.push_back(r[find(r, is_done)]); }},
        Mutation{"RecordingsOutOfOrder",
                 [](auto& r) {
                     const std::size_t first = find(r, is_scan);
                     const int v = r[first].event.video_index;
                     // The partner must belong to the same clip, since workers handle clips side
                     // by side and a swap between two clips might leave each one's recordings in
                     // order.
                     const std::size_t other = find(r, [v](const ProgressEvent& e) {
                         return is_scan(e) && e.video_index == v && e.audio_index > 0;
                     });
                     std::swap(r[first], r[other]);
                 }},
        Mutation{"ProbeReportAfterTheClipsBegan", [](auto& r) { r.push_back(r.front()); }},
        Mutation{
            "ExtractionCountSkipsOne",
            [](auto& r) {
                // One report is taken out and the others keep their numbers, which leaves a gap in
                // the count.
                r.erase(r.begin() + static_cast<std::ptrdiff_t>(find(r, [](const ProgressEvent& e) {
                            return e.type == "init" && e.total > 5;  // the extraction stage: T > A
                        })));
            }},
        Mutation{"ClipsDecidedOutOfListOrder",
                 [](auto& r) {
                     const std::size_t first = find(r, is_done);
                     // The second search starts at first + 1, otherwise it would find the same
                     // event and the swap would change nothing.
                     std::swap(r[first], r[find(r, is_done, first + 1)]);
                 }},
        Mutation{"DecidedEventWithAnotherClipsEntry",
                 [](auto& r) {
                     const std::size_t done = find(r, is_done);
                     // The event keeps its place and type; only the path inside its entry stops
                     // matching the clip.
                     r[done].event.item->video_path = QStringLiteral("/elsewhere/clip.mov");
                 }},
        Mutation{"DecidedCountRepeated",
                 [](auto& r) {
                     const std::size_t first = find(r, is_done);
                     const std::size_t second = find(r, is_done, first + 1);
                     // Two decided clips now show the same fraction, so progress stands still
                     // where it should grow.
                     r[second].fraction = r[first].fraction;
                 }},
        Mutation{"DecidedClipWithoutItsEvent",
                 [](auto& r) {
                     // A synced clip is chosen, so the results still hold a match for which no
                     // event remains. The type is tested first because item is read only for
                     // decided events.
                     const std::size_t done = find(
                         r, [](const ProgressEvent& e) { return is_done(e) && e.item->synced; });
                     r.erase(r.begin() + static_cast<std::ptrdiff_t>(done));
                 }}),
    [](const auto& param_info) { return std::string(param_info.param.name); });

}  // namespace
}  // namespace corvalo
