// The batch on a generated shoot with the drift-tolerant second search on and off: every clip's
// entry against the truth (offset error at the clip's start and end, drift error), whether the
// entries of the clips that both runs sync are identical, and the time each run takes.
// Usage: corvalo_drift_bench SHOOT_DIR [--false-pairs]   (truth.json from make-sample-shoot)
//   --false-pairs  run the second search on every clip of 60 s or more against every recording
//                  that does not hold it (what it does when the clip's recording is left out),
//                  not only on the clips that the normal search left unmatched.
#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QTemporaryDir>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <nlohmann/json.hpp>

#include "engine/analysis.h"
#include "engine/audio.h"
#include "engine/sync_engine.h"
#include "support/shoot_bench.h"

using namespace corvalo;

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    if (argc < 2) {
        std::fprintf(stderr, "usage: %s SHOOT_DIR\n", argv[0]);
        return 1;
    }
    const QDir shoot(QString::fromLocal8Bit(argv[1]));
    const bool false_pairs =
        argc > 2 && QString::fromLocal8Bit(argv[2]) == QStringLiteral("--false-pairs");
    std::ifstream truth_file(shoot.filePath(QStringLiteral("truth.json")).toStdString());
    const nlohmann::json truth = nlohmann::json::parse(truth_file);
    QStringList videos, audios;
    for (const auto& c : truth.at("clips"))
        videos << shoot.filePath(QString::fromStdString(c.at("file").get<std::string>()));
    for (const auto& r : truth.at("recordings"))
        audios << shoot.filePath(QString::fromStdString(r.get<std::string>()));

    std::vector<SyncResultEntry> runs[2];
    double seconds[2] = {0, 0};
    for (int on = 0; on < 2; ++on) {
        SyncEngine engine(QStringLiteral("/nonexistent/profile.json"));
        if (!on) engine.set_calibration_profile(nlohmann::json{{"drift_search", {{"max_ppm", 0}}}});
        const auto t = std::chrono::steady_clock::now();
        runs[on] = engine.sync_batch(videos, audios, {}, 4);
        seconds[on] = std::chrono::duration<double>(std::chrono::steady_clock::now() - t).count();
    }
    std::printf("%-24s %-14s %9s | %-8s %9s %9s %9s %9s | %s\n", "clip", "truth", "ms/min",
                "synced", "start ms", "end ms", "drift err", "conf", "second pass off");
    std::size_t i = 0;
    for (const auto& c : truth.at("clips")) {
        const SyncResultEntry& e = runs[1][i];
        const SyncResultEntry& off = runs[0][i];
        const bool has_rec = !c.at("recording").is_null();
        const double offset = c.at("offset").get<double>(),
                     drift = c.at("drift_ms_per_min").get<double>();
        const double duration = c.at("duration").get<double>();
        const double end = offset + duration * drift / 60000.0;  // offset of the clip's end
        const QString name = QFileInfo(e.video_path).fileName();
        const QString rec =
            has_rec
                ? QFileInfo(QString::fromStdString(c["recording"].get<std::string>())).fileName()
                : QStringLiteral("-");
        QString off_text = off.synced ? QStringLiteral("synced") : QStringLiteral("unsynced");
        if (off.synced) {
            const bool same = e.synced && e.audio_path == off.audio_path &&
                              e.offset == off.offset && e.offset_end == off.offset_end &&
                              e.drift_rate == off.drift_rate && e.confidence == off.confidence &&
                              e.message == off.message;
            off_text += same ? QStringLiteral(", identical") : QStringLiteral(", DIFFERENT");
        }
        const bool right =
            e.synced && has_rec && e.audio_path && QFileInfo(*e.audio_path).fileName() == rec;
        std::printf(
            "%-24s %-14s %+9.2f | %-8s %9.3f %9.3f %9.3f %9.3f | %s  %s\n", qPrintable(name),
            qPrintable(rec), drift, e.synced ? (right ? "right" : "WRONG") : "no",
            right ? (e.offset - offset) * 1000 : 0.0, right ? (e.offset_end - end) * 1000 : 0.0,
            right ? e.drift_ms_per_min - drift : 0.0, e.confidence, qPrintable(off_text),
            qPrintable(e.message.section('\n', 0, 0)));
        ++i;
    }
    std::printf("batch wall time (4 workers): second pass off %.1f s, on %.1f s\n", seconds[0],
                seconds[1]);

    // The second search alone, on one thread, for every clip that the normal search left
    // unmatched and every recording: its time and what it reaches against the verdict.
    QTemporaryDir temp;
    SyncEngine engine(QStringLiteral("/nonexistent/profile.json"));
    const auto load = [&](const QString& path) {
        return std::make_shared<const SampleBlock>(
            read_wav(bench::cached_wav(engine, temp.path(), path)));
    };
    ThreadPool pool(4);
    std::vector<std::shared_ptr<const OnsetRecord>> records;
    std::vector<std::shared_ptr<const SampleBlock>> blocks;
    for (const QString& a : audios) {
        blocks.push_back(load(a));
        records.push_back(
            make_onset_record(_extract_channel_signals(blocks.back().get()), nullptr, {}, &pool));
    }
    std::printf("\nsecond search per clip and recording (one thread):\n");
    double total = 0.0;
    int pairs = 0;
    for (std::size_t v = 0; v < static_cast<std::size_t>(videos.size()); ++v) {
        if ((runs[0][v].synced && !false_pairs) || runs[0][v].video_info.duration() < 60.0)
            continue;
        const auto clip = load(videos[static_cast<qsizetype>(v)]);
        const auto& truth_clip = truth.at("clips")[v];
        for (std::size_t a = 0; a < records.size(); ++a) {
            if (false_pairs && !truth_clip.at("recording").is_null() &&
                shoot.filePath(
                    QString::fromStdString(truth_clip["recording"].get<std::string>())) ==
                    audios[static_cast<qsizetype>(a)]) {
                continue;
            }
            SyncInputs in;
            in.video_data = clip;
            in.audio_data = blocks[a];
            in.audio_onset_cache = records[a];
            in.ltc_v_cache = std::optional<LtcResult>();
            in.ltc_a_cache = std::optional<LtcResult>();
            in.drift_tolerant = true;
            const auto t = std::chrono::steady_clock::now();
            const SyncResult r = engine.sync(in);
            const double s =
                std::chrono::duration<double>(std::chrono::steady_clock::now() - t).count();
            total += s;
            ++pairs;
            // PSR is 2 NCC / (1 - NCC) whenever there is a fine value: the top NCC back from it.
            const double ncc = r.psr > 0 ? r.psr / (2.0 + r.psr) : 0.0;
            std::printf(
                "%-24s %-14s %6.1f min %6.2f s  %-8s confidence %.3f (min 0.18)  ncc %.3f (min "
                "0.2)  %s\n",
                qPrintable(QFileInfo(videos[static_cast<qsizetype>(v)]).fileName()),
                qPrintable(QFileInfo(audios[static_cast<qsizetype>(a)]).fileName()),
                static_cast<double>(clip->frames()) / SyncEngine::SAMPLE_RATE / 60.0, s,
                r.success ? "accepted" : "rejected", r.confidence, ncc,
                qPrintable(r.message.section('\n', 0, 0)));
        }
    }
    if (pairs)
        std::printf("average %.2f s per unmatched clip and recording over %d pairs\n",
                    total / pairs, pairs);
    return 0;
}
