// The arrival agreement of clips against recordings: for every clip and every recording, the
// search's winner on the two mono mixes with no rule deciding (where a clip that no recording
// accepted is looked for again), the agreement of the direct-sound arrivals there (windows on one
// line, of how many, its chance under the null) and the verification's z; for a clip's own
// recording also at the truth; and the same for the winner of the search on the onsets of the
// bands below 700 Hz ("low"). One tab-separated line per place; own pairs are marked "own".
// Usage: corvalo_arrival_bench LIST.json [WAV_CACHE_DIR] [THREADS] [SCAN_SECONDS]
//   LIST.json: {"recordings": [path...], "clips": [{"file": path, "recording": path or null,
//   "offset": seconds}...]} with absolute paths
//   SCAN_SECONDS: for pairs that are not a clip's own, the agreement at every placement this far
//   apart over the recording instead (the lowest chance and the most windows on a line)
#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <atomic>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <mutex>
#include <nlohmann/json.hpp>
#include <thread>

#include "engine/analysis.h"
#include "engine/audio.h"
#include "engine/search/arrival_agreement.h"
#include "engine/search/verification.h"
#include "engine/sync_engine.h"
#include "support/shoot_bench.h"

using namespace corvalo;

namespace {

template <class F>
void parallel(std::size_t count, int threads, F f) {
    std::atomic<std::size_t> next{0};
    std::vector<std::thread> pool;
    for (int t = 0; t < threads; ++t)
        pool.emplace_back([&] {
            for (std::size_t i; (i = next++) < count;) f(i);
        });
    for (auto& t : pool) t.join();
}

}  // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    if (argc < 2) {
        std::fprintf(stderr, "usage: %s LIST.json [WAV_CACHE_DIR] [THREADS]\n", argv[0]);
        return 1;
    }
    std::ifstream list_file(argv[1]);
    const nlohmann::json list = nlohmann::json::parse(list_file);
    const QString cache =
        argc > 2 ? QString::fromLocal8Bit(argv[2]) : QStringLiteral("/tmp/corvalo_arrival_wavs");
    const int threads = argc > 3 ? std::atoi(argv[3]) : 4;
    // SCAN_SECONDS: instead of the winner, every placement this far apart in the recording.
    const double scan_step = argc > 4 ? std::atof(argv[4]) : 0.0;
    QDir().mkpath(cache);
    SyncEngine engine(QStringLiteral("/nonexistent/profile.json"));

    std::vector<std::string> rec_paths = list.at("recordings").get<std::vector<std::string>>();
    std::vector<std::shared_ptr<const OnsetRecord>> recs(rec_paths.size());
    parallel(rec_paths.size(), threads, [&](std::size_t i) {
        const SampleBlock block =
            read_wav(bench::cached_wav(engine, cache, QString::fromStdString(rec_paths[i])));
        recs[i] = mixes_only(*make_onset_record(_extract_channel_signals(&block), nullptr, {}));
    });
    const auto& clips = list.at("clips");
    std::vector<std::shared_ptr<const ClipAnalysis>> analyses(clips.size());
    parallel(clips.size(), threads, [&](std::size_t i) {
        try {
            const SampleBlock block = read_wav(bench::cached_wav(
                engine, cache, QString::fromStdString(clips[i].at("file").get<std::string>())));
            if (block.frames() >= SyncEngine::SAMPLE_RATE / 4)
                analyses[i] = mixes_only(*make_clip_analysis(block, mono_mix(block), nullptr));
        } catch (const std::exception& e) {
            std::fprintf(stderr, "%s: %s\n", clips[i].at("file").get<std::string>().c_str(),
                         e.what());
        }
    });
    std::printf(
        "clip\trecording\town\tplace\toffset\terror_ms\tcoarse\tchance_score\twindows\tarrivals\t"
        "on_line\tnull_p\tline_error_ms\tdrift_ms_min\tz\tneeded\tambiguous\tinverted\n");
    std::mutex out;
    const auto line = [&](const std::string& clip, const std::string& rec, bool own,
                          const char* place, double offset, double truth, double coarse,
                          double chance, const Signal& x, const SourcePtr& y,
                          const BandLimits& limits, double placements) {
        const ArrivalAgreement a = arrival_agreement(x, *y, offset, limits);
        const Verification v =
            verify_placement(x, *y, Placement{offset, 0.0}, limits.low, limits.high, placements);
        std::lock_guard lock(out);
        std::printf(
            "%s\t%s\t%s\t%s\t%.4f\t%.3f\t%.3f\t%.2f\t%zu\t%zu\t%zu\t%.3g\t%.3f\t%.3f\t%.2f\t%."
            "2f\t%s\t%s\n",
            QFileInfo(QString::fromStdString(clip)).fileName().toUtf8().constData(),
            QFileInfo(QString::fromStdString(rec)).fileName().toUtf8().constData(),
            own ? "own" : "other", place, offset,
            std::isnan(truth) ? NAN : (offset - truth) * 1000.0, coarse, chance, a.windows,
            a.arrivals, a.on_line, a.chance,
            std::isnan(truth) || a.on_line < 2 ? NAN : (a.offset - truth) * 1000.0,
            a.drift_rate * 60000.0, v.z, v.needed, v.ambiguous ? "ambiguous" : "-",
            a.polarity_reversed ? "inv" : "up");
        std::fflush(stdout);
    };
    const std::size_t pairs = clips.size() * recs.size();
    parallel(pairs, threads, [&](std::size_t p) {
        const std::size_t c = p / recs.size(), r = p % recs.size();
        if (!analyses[c]) return;
        const auto& clip = clips[c];
        const std::string file = clip.at("file").get<std::string>();
        const bool own = !clip.at("recording").is_null() &&
                         clip.at("recording").get<std::string>() == rec_paths[r];
        const double truth = own ? clip.at("offset").get<double>() : NAN;
        const ClipAnalysis& an = *analyses[c];
        const OnsetRecord& rec = *recs[r];
        const double placements =
            static_cast<double>(an.signals.front().signal->size() + rec.signals.front()->size());
        if (own) {
            line(file, rec_paths[r], own, "truth", truth, truth, 0.0, 0.0,
                 *an.signals.front().signal, rec.signals.front(), an.limits, placements);
        }
        // A scan of placements over the whole recording for a pair that is not the clip's own:
        // the null seen at every place, not only where the search's winner lies.
        if (!own && scan_step > 0.0) {
            const Signal& x = *an.signals.front().signal;
            const double clip_s = static_cast<double>(x.size()) / SyncEngine::SAMPLE_RATE;
            const double rec_s =
                static_cast<double>(rec.signals.front()->size()) / SyncEngine::SAMPLE_RATE;
            double lowest = 1.0;
            std::size_t most = 0, places = 0;
            for (double at = 0.0; at + clip_s <= rec_s; at += scan_step, ++places) {
                const ArrivalAgreement a =
                    arrival_agreement(x, *rec.signals.front(), at, an.limits);
                lowest = std::min(lowest, a.chance);
                most = std::max(most, a.on_line);
            }
            std::lock_guard lock(out);
            std::printf(
                "scan\t%s\t%s\tplaces %zu\tmost on a line %zu\tlowest chance %.3g\n",
                QFileInfo(QString::fromStdString(file)).fileName().toUtf8().constData(),
                QFileInfo(QString::fromStdString(rec_paths[r])).fileName().toUtf8().constData(),
                places, most, lowest);
            return;
        }
        const std::optional<BestMatch> best = onset_correlation_search(an, rec, nullptr);
        if (!best) return;
        line(file, rec_paths[r], own, "winner", best->offset, truth, best->coarse_value,
             best->chance.score, *best->clip_signal, best->recording_signal, best->limits,
             placements);
        // The last round's second search, on the onsets of the bands below 700 Hz.
        const std::optional<BestMatch> low =
            onset_correlation_search(*low_band_analysis(an), *low_band_record(rec), nullptr);
        if (!low) return;
        line(file, rec_paths[r], own, "low", low->offset, truth, low->coarse_value,
             low->chance.score, *low->clip_signal, low->recording_signal, low->limits,
             2.0 * placements);
    });
    return 0;
}
