// Every clip of a generated shoot against every one of its recordings: the verdict of a pair
// synchronisation with the chance-level rule off, the chance score and clip events of its
// winner, and whether the rule with its default thresholds lets it stand. One line
// per pair (tab-separated) for scripts/bench-chance, which turns them into the tables with each
// recording present and left out.
// Usage: corvalo_chance_bench SHOOT_DIR [WAV_CACHE_DIR]
//   SHOOT_DIR holds truth.json (scripts/make-sample-shoot); the 16 kHz WAVs are extracted into
//   WAV_CACHE_DIR (kept, and reused by later runs) or a temporary folder.
#include <QCoreApplication>
#include <QDir>
#include <cstdio>
#include <nlohmann/json.hpp>

#include "engine/analysis.h"
#include "engine/audio.h"
#include "engine/chance_level.h"
#include "engine/sync_engine.h"
#include "support/shoot_bench.h"

using namespace corvalo;

namespace {

struct Clip {
    QString file;
    QString recording;  // empty: in no recording
    double offset = 0.0;
    std::shared_ptr<const SampleBlock> block;
    std::shared_ptr<const ClipAnalysis> analysis;
};

}  // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    const std::optional<bench::ShootBench> bench = bench::open_shoot_bench(argc, argv);
    if (!bench) return 1;
    const nlohmann::json& truth = bench->truth;

    SyncEngine engine;
    // The rule off, so that the verdict is the one without it; the score is printed beside it.
    engine.set_calibration_profile(nlohmann::json{
        {"rejection_thresholds", {{"min_chance_score", 0.0}, {"min_clip_events", 0.0}}}});
    const auto profile = engine.calibration_profile();

    std::vector<Clip> clips;
    for (const auto& c : truth.at("clips")) {
        if (!c.value("has_audio", true)) continue;
        Clip clip;
        clip.file = QString::fromStdString(c.at("file").get<std::string>());
        if (!c.at("recording").is_null())
            clip.recording = QString::fromStdString(c["recording"].get<std::string>());
        clip.offset = c.at("offset").get<double>();
        clip.block =
            std::make_shared<const SampleBlock>(read_wav(bench->wav_of(engine, clip.file)));
        clip.analysis = make_clip_analysis(*clip.block, mono_mix(*clip.block), profile.get());
        clips.push_back(std::move(clip));
    }
    std::printf(
        "clip\trecording\ttrue\taccepted\tconfidence\tncc\tscore\tevents\tclear\toffset_error_"
        "ms\tclip_s\trecording_s\n");
    ThreadPool pool(4);
    for (const auto& r : truth.at("recordings")) {
        const QString rel = QString::fromStdString(r.get<std::string>());
        const auto block =
            std::make_shared<const SampleBlock>(read_wav(bench->wav_of(engine, rel)));
        const auto onsets =
            make_onset_record(_extract_channel_signals(block.get()), nullptr, {}, &pool);
        const double rec_s = static_cast<double>(block->frames()) / SyncEngine::SAMPLE_RATE;
        for (const Clip& clip : clips) {
            SyncInputs in;
            in.video_data = clip.block;
            in.audio_data = block;
            in.audio_onset_cache = onsets;
            in.ltc_v_cache = std::optional<LtcResult>();
            in.ltc_a_cache = std::optional<LtcResult>();
            in.video_analysis = clip.analysis;
            const SyncResult result = engine.sync(in);
            const std::optional<BestMatch> best =
                onset_correlation_search(*clip.analysis, *onsets, profile.get());
            const double score = best ? best->chance.score : 0.0;
            const double events = best ? best->chance.clip_events : 0.0;
            const bool clear = best && stands_clear_of_chance(best->chance, nullptr);
            const bool is_true = clip.recording == rel;
            std::printf(
                "%s\t%s\t%d\t%d\t%.3f\t%.4f\t%.3f\t%.1f\t%d\t%.3f\t%.1f\t%.1f\n",
                qPrintable(clip.file), qPrintable(rel), is_true ? 1 : 0, result.success ? 1 : 0,
                result.confidence, best ? best->coarse_value : 0.0, score, events, clear ? 1 : 0,
                is_true && result.success ? (result.offset_seconds - clip.offset) * 1000.0 : 0.0,
                static_cast<double>(clip.block->frames()) / SyncEngine::SAMPLE_RATE, rec_s);
            std::fflush(stdout);
        }
    }
    return 0;
}
