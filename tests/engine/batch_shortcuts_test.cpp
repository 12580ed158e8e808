// The batch's work-saving paths never change what it delivers: on the sample shoot, the entries
// with every shortcut switched off and on are the same bit for bit, so are two runs and runs on
// one worker and on four, and every pair reports the same sequence of progress events. The skip of
// pairs that can only be noise happens only for a caller that discards unsuccessful results.
#include <gtest/gtest.h>

#include <QFileInfo>
#include <algorithm>
#include <map>
#include <mutex>
#include <tuple>

#include "engine/analysis.h"
#include "engine/audio.h"
#include "engine/sync_engine.h"
#include "support/shoot.h"
#include "support/signals.h"

namespace corvalo {
namespace {

// One progress report as the window sees it.
using Report =
    std::tuple<double, QString, std::string, std::string>;  // fraction, message, type, item

struct BatchRun {
    std::string entries;                                       // the entries as the CLI writes them
    std::vector<Report> preparation;                           // "init" reports, sorted
    std::map<std::pair<int, int>, std::vector<Report>> pairs;  // "scanning" reports per pair
    std::map<int, std::vector<Report>> clips;                  // "scanning" reports per clip
    std::vector<Report> decided;                               // "video_done", as they came
};

BatchRun run_batch(bool shortcuts, int workers = 4) {
    const test::Shoot& shoot = test::sample_shoot();
    QStringList videos, audios;
    for (const auto& c : shoot.clips) videos << shoot.path(c.file);
    for (const auto& r : shoot.recordings) audios << shoot.path(r);
    BatchRun run;
    std::mutex mutex;
    const BatchProgress progress = [&](double f, const QString& m, const ProgressEvent& e) {
        const std::string item = e.item ? entry_to_json(*e.item).dump() : std::string();
        Report report{f, m, e.type, item};
        // Which file finishes its extraction n-th depends on the workers' timing: that part is
        // left out.
        if (m.startsWith(QStringLiteral("Извлечено аудио"))) std::get<1>(report).clear();
        std::lock_guard lock(mutex);
        if (e.type == "scanning") {
            run.pairs[{e.video_index, e.audio_index}].push_back(report);
            run.clips[e.video_index].push_back(report);
        } else if (e.type == "video_done") {
            run.decided.push_back(report);
        } else {
            run.preparation.push_back(report);
        }
    };
    SyncEngine engine{QStringLiteral("/nonexistent/profile.json")};
    engine.set_shortcuts_enabled(shortcuts);
    const std::vector<SyncResultEntry> entries =
        engine.sync_batch(videos, audios, progress, workers);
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
        SCOPED_TRACE("clip " + std::to_string(pair.first) + ", recording " +
                     std::to_string(pair.second));
        EXPECT_EQ(fast.pairs.at(pair), reports);
    }
}

// Pairs run on every worker at once, yet each clip's reports keep the order of its recordings and
// the clips are decided in list order.
TEST(BatchShortcuts, OneWorkerAndFourDeliverTheSame) {
    const BatchRun one = run_batch(true, 1);
    const BatchRun four = run_batch(true, 4);
    EXPECT_EQ(four.entries, one.entries);
    EXPECT_EQ(four.preparation, one.preparation);
    EXPECT_EQ(four.decided, one.decided);
    EXPECT_EQ(four.clips, one.clips);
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
    EXPECT_TRUE(full.message.contains(QStringLiteral("Слишком слабая корреляция")))
        << full.message.toStdString();
    EXPECT_GT(full.confidence, 0.0);
    EXPECT_GT(full.psr, 0.0);
    EXPECT_EQ(skipped.message, full.message);
    EXPECT_EQ(skipped_reports, full_reports);
    EXPECT_EQ(skipped.confidence, 0.0) << "the pair was not skipped";
    EXPECT_EQ(skipped.psr, 0.0);
}

// A recording of four channel signals: a speaker's sound x, x with a little self-noise of its own,
// x quieter with another source over it, and an unrelated source; clips of x, of the unrelated
// source, and of neither.
struct MultiChannelCase {
    Signal x = test::bursts(240.0, 11);
    Signal other = test::bursts(240.0, 12);
    std::shared_ptr<const OnsetRecord> recording;

    MultiChannelCase() {
        Signal hiss = test::bursts(240.0, 13, 0.01f);
        Signal near = x, covered = x;
        for (std::size_t i = 0; i < x.size(); ++i) {
            near[i] += 0.05f * hiss[i];
            covered[i] = 0.4f * x[i] + 0.6f * other[i];
        }
        std::vector<SignalPtr> signals;
        for (Signal* s : {&x, &near, &covered, &other})
            signals.push_back(std::make_shared<const Signal>(*s));
        recording = make_onset_record(std::move(signals), nullptr, {});
    }

    static std::shared_ptr<const ClipAnalysis> analysis(std::vector<Signal> channels) {
        auto block = std::make_shared<SampleBlock>();
        for (Signal& c : channels)
            block->channels.push_back(std::make_shared<const Signal>(std::move(c)));
        return make_clip_analysis(*block, mono_mix(*block), nullptr);
    }
    static Signal part(const Signal& s, double from, double seconds) {
        const auto a = static_cast<std::size_t>(from * 16000),
                   n = static_cast<std::size_t>(seconds * 16000);
        return Signal(s.begin() + static_cast<std::ptrdiff_t>(a),
                      s.begin() + static_cast<std::ptrdiff_t>(a + n));
    }
};

// The bound by which a pair waits holds for the values as computed: no clip signal reaches more
// against a recording signal than against the first one plus the bound, for clips far shorter
// than the recording, as long as it and longer.
TEST(BatchShortcuts, CoarseGapBoundHolds) {
    const MultiChannelCase c;
    Signal longer = c.other;
    const Signal tail = test::bursts(30.0, 98);
    longer.insert(longer.end(), tail.begin(), tail.end());
    const std::vector<std::shared_ptr<const ClipAnalysis>> clips = {
        MultiChannelCase::analysis({MultiChannelCase::part(c.x, 30.0, 40.0)}),
        MultiChannelCase::analysis({MultiChannelCase::part(c.other, 100.0, 12.0),
                                    MultiChannelCase::part(c.x, 100.0, 12.0)}),
        MultiChannelCase::analysis({test::bursts(25.0, 99)}),
        MultiChannelCase::analysis({c.x}),
        MultiChannelCase::analysis({std::move(longer)}),
    };
    for (const auto& clip : clips) {
        for (const ClipSignal& cs : clip->signals) {
            const double reference = std::max(coarse_top(cs, *c.recording, 0), 0.01);
            for (std::size_t j = 1; j < c.recording->signals.size(); ++j) {
                const double gap = coarse_gap_bound(*c.recording, 0, j, cs.onsets->size());
                EXPECT_LE(coarse_top(cs, *c.recording, j), reference + gap)
                    << "recording signal " << j;
            }
        }
    }
    // The nearly identical channel is the one close enough to wait.
    const std::size_t nv = clips[0]->signals.front().onsets->size();
    EXPECT_LT(coarse_gap_bound(*c.recording, 0, 1, nv), 0.2);
    EXPECT_GT(coarse_gap_bound(*c.recording, 0, 3, nv), 0.5);
}

// With a noise bound, the search gives what it gives without shortcuts whenever the result is not
// noise, including when pairs waited first and had to be searched after all; and certain noise
// for a clip that is in no channel.
TEST(BatchShortcuts, WaitingPairsChangeNoResult) {
    const MultiChannelCase c;
    const auto below = [](double largest) { return largest < 0.298; };
    const auto search = [&](const ClipAnalysis& clip, bool shortcuts) {
        return onset_correlation_search(clip, *c.recording, nullptr, below,
                                        SearchOptions{shortcuts});
    };
    // Channel 1 of the clip is in no recording signal, channel 2 only in the unrelated one: the mix
    // and channel 1 are noise against the first signal and its near copy waits.
    const auto late = MultiChannelCase::analysis(
        {test::bursts(30.0, 77), MultiChannelCase::part(c.other, 150.0, 30.0)});
    const auto plain = search(*late, false), fast = search(*late, true);
    ASSERT_TRUE(plain && fast);
    EXPECT_FALSE(fast->certain_noise);
    EXPECT_EQ(fast->offset, plain->offset);
    EXPECT_EQ(fast->fine_peak, plain->fine_peak);
    EXPECT_EQ(fast->coarse_value, plain->coarse_value);
    EXPECT_EQ(fast->chance.score, plain->chance.score);
    EXPECT_EQ(fast->recording_signal, plain->recording_signal);
    EXPECT_NEAR(fast->offset, 150.0, 1e-3);

    const auto foreign =
        MultiChannelCase::analysis({test::bursts(30.0, 78), test::bursts(30.0, 79)});
    const auto noise = search(*foreign, true);
    ASSERT_TRUE(noise);
    EXPECT_TRUE(noise->certain_noise);
}

}  // namespace
}  // namespace corvalo
