// Where the search stands for every clip of a generated shoot that has a recording, against that
// recording: the pair's verdict and error, whether the true place is among the coarse candidates
// (its best rank over the signal pairs and its coarse value beside the pair's largest), and the
// verification's z at the true place against the z needed. It tells a clip the coarse pass misses
// from one the verification rejects. One tab-separated line per clip.
// Usage: corvalo_search_bench SHOOT_DIR [WAV_CACHE_DIR]
#include <QCoreApplication>
#include <QDir>
#include <cmath>
#include <cstdio>
#include <map>
#include <nlohmann/json.hpp>

#include "engine/analysis.h"
#include "engine/audio.h"
#include "engine/search/verification.h"
#include "engine/sync_engine.h"
#include "support/shoot_bench.h"

using namespace corvalo;

namespace {

struct TruthRank {
    int rank = -1;  // 1-based among its pair's candidates; -1 when in none
    double value = 0.0;
    double largest = 0.0;
};

// The best rank of the true lag (within 2 onset frames) over every signal pair.
TruthRank truth_rank(const ClipAnalysis& clip, const OnsetRecord& rec, double true_offset) {
    TruthRank best;
    for (const ClipSignal& cs : clip.signals) {
        if (cs.onsets->empty() || cs.repeats_earlier) continue;
        for (std::size_t j = 0; j < rec.signals.size(); ++j) {
            if (rec.onsets[j]->empty() || rec.repeats_earlier[j]) continue;
            const search::PairCandidates pair = search::coarse_candidates(cs, rec, j, true);
            for (std::size_t r = 0; r < pair.candidates.size(); ++r) {
                const double lag_s = static_cast<double>(pair.candidates[r].lag) / 100.0;
                if (std::fabs(lag_s - true_offset) > 0.025) continue;
                if (best.rank < 0 || static_cast<int>(r) + 1 < best.rank) {
                    best = {static_cast<int>(r) + 1, pair.candidates[r].value, pair.largest};
                }
            }
            if (best.rank < 0) best.largest = std::max(best.largest, pair.largest);
        }
    }
    return best;
}

}  // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    const std::optional<bench::ShootBench> bench = bench::open_shoot_bench(argc, argv);
    if (!bench) return 1;
    const nlohmann::json& truth = bench->truth;

    SyncEngine engine;
    const auto profile = engine.calibration_profile();
    ThreadPool pool(4);
    struct Recording {
        std::shared_ptr<const SampleBlock> block;
        std::shared_ptr<const OnsetRecord> onsets;
    };
    std::map<QString, Recording> recordings;
    for (const auto& r : truth.at("recordings")) {
        const QString rel = QString::fromStdString(r.get<std::string>());
        Recording rec;
        rec.block = std::make_shared<const SampleBlock>(read_wav(bench->wav_of(engine, rel)));
        rec.onsets =
            make_onset_record(_extract_channel_signals(rec.block.get()), nullptr, {}, &pool);
        recordings[rel] = rec;
    }
    std::printf(
        "clip\tverdict\terror_ms\ttruth_rank\ttruth_coarse\tlargest\tchance\tz_truth\tneeded\t"
        "message\n");
    for (const auto& c : truth.at("clips")) {
        if (!c.value("has_audio", true) || c.at("recording").is_null()) continue;
        const QString file = QString::fromStdString(c.at("file").get<std::string>());
        const Recording& rec =
            recordings.at(QString::fromStdString(c["recording"].get<std::string>()));
        const double true_offset = c.at("offset").get<double>();
        const auto block =
            std::make_shared<const SampleBlock>(read_wav(bench->wav_of(engine, file)));
        const auto analysis = make_clip_analysis(*block, mono_mix(*block), profile.get());
        SyncInputs in;
        in.video_data = block;
        in.audio_data = rec.block;
        in.audio_onset_cache = rec.onsets;
        in.ltc_v_cache = std::optional<LtcResult>();
        in.ltc_a_cache = std::optional<LtcResult>();
        in.video_analysis = analysis;
        const SyncResult result = engine.sync(in);
        const std::optional<BestMatch> best =
            onset_correlation_search(*analysis, *rec.onsets, profile.get());
        const TruthRank rank = truth_rank(*analysis, *rec.onsets, true_offset);
        const double placements =
            static_cast<double>(block->frames() + rec.block->frames()) *
            static_cast<double>(analysis->signals.size() * rec.onsets->signals.size());
        const Verification at_truth = verify_placement(
            *analysis->signals.front().signal, *rec.onsets->signals.front(),
            Placement{true_offset, 0.0}, analysis->limits.low, analysis->limits.high, placements);
        const double error_ms = best ? (best->offset - true_offset) * 1000.0 : NAN;
        std::printf("%s\t%s\t%.3f\t%d\t%.3f\t%.3f\t%.2f\t%.2f\t%.2f\t%s\n", qPrintable(file),
                    result.success ? "synced" : "unsynced", error_ms, rank.rank, rank.value,
                    rank.largest, best ? best->chance.score : 0.0, at_truth.z, at_truth.needed,
                    qPrintable(result.message.section('\n', -1)));
        std::fflush(stdout);
    }
    return 0;
}
