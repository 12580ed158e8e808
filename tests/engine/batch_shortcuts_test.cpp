// The batch's work-saving paths never change what it delivers: on the sample shoot, the entries
// with every shortcut switched off and on are the same bit for bit, so are two runs, and every
// pair reports the same sequence of progress events. The skip of pairs that can only be noise
// happens only for a caller that discards unsuccessful results.
#include <gtest/gtest.h>

#include <QFileInfo>

#include <algorithm>
#include <map>
#include <mutex>
#include <tuple>

#include "engine/analysis.h"
#include "engine/sync_engine.h"
#include "support/shoot.h"

namespace corvalo {
namespace {

// One progress report as the window sees it.
using Report = std::tuple<double, QString, std::string, std::string>;  // fraction, message, type, item

struct BatchRun {
    std::string entries;                                 // the entries as the CLI writes them
    std::vector<Report> preparation;                     // "init" reports, sorted
    std::map<std::pair<int, int>, std::vector<Report>> pairs;  // "scanning" reports per pair
    std::map<int, Report> decided;                       // "video_done" per clip
};

BatchRun run_batch(bool shortcuts) {
    const test::Shoot& shoot = test::sample_shoot();
    QStringList videos, audios;
    for (const auto& c : shoot.clips) videos << shoot.path(c.file);
    for (const auto& r : shoot.recordings) audios << shoot.path(r);
    BatchRun run;
    std::mutex mutex;
    const BatchProgress progress = [&](double f, const QString& m, const ProgressEvent& e) {
        const std::string item = e.item ? entry_to_json(*e.item).dump() : std::string();
        Report report{f, m, e.type, item};
        // Which file finishes its extraction n-th, and how many clips are decided before a clip,
        // depends on the workers' timing: those parts are left out.
        if (m.startsWith(QStringLiteral("Извлечено аудио"))) std::get<1>(report).clear();
        if (e.type == "video_done") std::get<0>(report) = 0.0;
        std::lock_guard lock(mutex);
        if (e.type == "scanning") {
            run.pairs[{e.video_index, e.audio_index}].push_back(report);
        } else if (e.type == "video_done") {
            run.decided[e.index] = report;
        } else {
            run.preparation.push_back(report);
        }
    };
    set_shortcuts_enabled(shortcuts);
    SyncEngine engine{QStringLiteral("/nonexistent/profile.json")};
    const std::vector<SyncResultEntry> entries = engine.sync_batch(videos, audios, progress, 4);
    set_shortcuts_enabled(true);
    run.entries = entries_to_json(entries).dump();
    // Extractions finish in any order, so their reports are compared as a set.
    std::sort(run.preparation.begin(), run.preparation.end());
    return run;
}

TEST(BatchShortcuts, SameEntriesAndProgressWithAndWithoutShortcuts) {
    const BatchRun plain = run_batch(false);
    const BatchRun fast = run_batch(true);
    const BatchRun again = run_batch(true);
    EXPECT_EQ(fast.entries, plain.entries);
    EXPECT_EQ(again.entries, fast.entries) << "two runs on the same files differ";
    EXPECT_EQ(fast.preparation, plain.preparation);
    EXPECT_EQ(fast.decided, plain.decided);
    ASSERT_EQ(fast.pairs.size(), plain.pairs.size());
    for (const auto& [pair, reports] : plain.pairs) {
        SCOPED_TRACE("clip " + std::to_string(pair.first) + ", recording " + std::to_string(pair.second));
        EXPECT_EQ(fast.pairs.at(pair), reports);
    }
}

// The foreign clip (speech that is in no recording) against a recording: noise either way, with
// the same reports; only a caller that keeps successful results alone gets it without its
// confidence and psr.
TEST(BatchShortcuts, NoiseSkipOnlyForCallersThatDiscardIt) {
    const test::Shoot& shoot = test::sample_shoot();
    const test::ShootClip* foreign = nullptr;
    for (const auto& c : shoot.clips) {
        if (c.has_audio && !c.recording) foreign = &c;
    }
    ASSERT_NE(foreign, nullptr);
    SyncEngine engine{QStringLiteral("/nonexistent/profile.json")};
    const auto sync = [&](bool successful_only) {
        SyncInputs in;
        in.video_path = shoot.path(foreign->file);
        in.audio_path = shoot.path(shoot.recordings.front());
        in.successful_only = successful_only;
        std::vector<std::pair<double, QString>> reports;
        in.progress_cb = [&](double f, const QString& m) { reports.emplace_back(f, m); };
        SyncResult result = engine.sync(in);
        return std::make_pair(result, reports);
    };
    const auto [full, full_reports] = sync(false);
    const auto [skipped, skipped_reports] = sync(true);
    ASSERT_FALSE(full.success);
    EXPECT_TRUE(full.message.contains(QStringLiteral("Слишком слабая корреляция"))) << full.message.toStdString();
    EXPECT_GT(full.confidence, 0.0);
    EXPECT_GT(full.psr, 0.0);
    EXPECT_EQ(skipped.message, full.message);
    EXPECT_EQ(skipped_reports, full_reports);
    EXPECT_EQ(skipped.confidence, 0.0) << "the pair was not skipped";
    EXPECT_EQ(skipped.psr, 0.0);
}

}  // namespace
}  // namespace corvalo
