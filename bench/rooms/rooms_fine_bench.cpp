// The fine alignment, the direct sound and the drift of every clip of a rooms shoot
// (scripts/make-sample-shoot OUTDIR --rooms), apart from the coarse pass: each clip's mono mix
// aligned against its recording's mix from places near the truth (truth - S, truth, truth + S
// ms), as the search aligns a candidate there, then its drift measured. Prints the error against
// the direct-sound truth per clip and place, with the room's distance and RT60.
// Usage: corvalo_rooms_fine_bench ROOMS_DIR [--seed-ms S] [--drift-ppm P]
//   --seed-ms    how far from the truth the places lie (default 20)
//   --drift-ppm  the clips played P ppm fast (their first sample in place), to measure drift
#include <QCoreApplication>
#include <QDir>
#include <QTemporaryDir>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <map>
#include <nlohmann/json.hpp>

#include "engine/analysis.h"
#include "engine/audio.h"
#include "engine/drift_search.h"
#include "engine/sync_engine.h"
#include "support/shoot_bench.h"

using namespace corvalo;

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    if (argc < 2) {
        std::fprintf(stderr, "usage: %s ROOMS_DIR [--seed-ms S] [--drift-ppm P]\n", argv[0]);
        return 1;
    }
    const QDir shoot(QString::fromLocal8Bit(argv[1]));
    double seed_ms = 20.0, ppm = 0.0;
    for (int i = 2; i + 1 < argc; i += 2) {
        const std::string key = argv[i];
        if (key == "--seed-ms") seed_ms = std::atof(argv[i + 1]);
        if (key == "--drift-ppm") ppm = std::atof(argv[i + 1]);
    }
    std::ifstream truth_file(shoot.filePath(QStringLiteral("truth.json")).toStdString());
    const nlohmann::json truth = nlohmann::json::parse(truth_file);
    QTemporaryDir temp;
    SyncEngine engine(QStringLiteral("/nonexistent/profile.json"));
    const auto load = [&](const std::string& file) {
        return read_wav(
            bench::cached_wav(engine, temp.path(), shoot.filePath(QString::fromStdString(file))));
    };
    std::map<std::string, std::shared_ptr<const OnsetRecord>> records;
    // The clip played at this scale: its time u holds recording time offset + u / scale.
    const double scale = 1.0 + ppm * 1e-6;
    const double true_drift = (1.0 / scale - 1.0) * 60000.0;
    std::printf("places at truth %+.0f, 0, %+.0f ms; clips at %+.0f ppm (drift %+.3f ms/min)\n",
                -seed_ms, seed_ms, ppm, true_drift);
    std::printf("%-28s %6s %6s %-8s %-9s | %s\n", "clip", "dist m", "RT60 s", "device", "noise",
                "per place: error ms (fine alone), polarity, drift error ms/min");
    int right = 0, total = 0;
    double worst_error = 0.0, worst_drift = 0.0;
    for (const auto& c : truth.at("clips")) {
        if (c.at("recording").is_null()) continue;
        const std::string rec_file = c.at("recording").get<std::string>();
        if (!records.count(rec_file)) {
            const SampleBlock rec = load(rec_file);
            records[rec_file] = make_onset_record(_extract_channel_signals(&rec), nullptr, {});
        }
        const OnsetRecord& rec = *records[rec_file];
        SampleBlock block = load(c.at("file").get<std::string>());
        if (ppm != 0.0) block = rescaled(block, scale);
        const SignalPtr mono = mono_mix(block);
        const auto clip = make_clip_analysis(block, mono, nullptr);
        const double duration = static_cast<double>(block.frames()) / SyncEngine::SAMPLE_RATE;
        const double offset = c.at("offset").get<double>();
        const bool inverted = c.at("phase_inverted").get<bool>();
        std::printf("%-28s %6.0f %6.2f %-8s %-9s |", c.at("file").get<std::string>().c_str(),
                    c.value("distance_m", 0.0), c.value("rt60_s", 0.0),
                    c.value("device", "").c_str(), c.value("noise", "").c_str());
        for (const double seed : {-seed_ms, 0.0, seed_ms}) {
            ++total;
            const auto match = fine_match_at(*clip, rec, 0, 0, offset + seed / 1000.0);
            if (!match) {
                std::printf("  %24s", "not aligned");
                continue;
            }
            const DriftResult drift = measure_drift(*match, duration);
            const double error = (drift.offset - offset) * 1000.0;
            const double drift_error = drift.drift_ms_per_min - true_drift;
            const bool polarity = match->polarity_reversed == inverted;
            worst_error = std::max(worst_error, std::fabs(error));
            worst_drift = std::max(worst_drift, std::fabs(drift_error));
            right += std::fabs(error) <= 1.0 && polarity && std::fabs(drift_error) <= 0.2;
            // The fine alignment alone, against the truth where it measured (its probe's middle).
            const double fine_error =
                (match->offset - offset - match->measured_at * (1.0 / scale - 1.0)) * 1000.0;
            std::printf("  %+8.3f (%+8.3f) %-4s %+7.3f", error, fine_error,
                        polarity ? "ok" : "WRONG", drift_error);
        }
        std::printf("\n");
    }
    std::printf(
        "right (within 1 ms, polarity, drift within 0.2 ms/min): %d of %d; worst error "
        "%.3f ms, worst drift error %.3f ms/min\n",
        right, total, worst_error, worst_drift);
    return 0;
}
