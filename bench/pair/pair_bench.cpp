// Engine time per clip-recording pair, on one thread: the recording's analysis once, then
// `sync` of every clip against it with the inputs a batch passes.
// Usage: corvalo_pair_bench RECORDING.wav CLIP.wav...  (16 kHz WAVs as the batch extracts them)
#include <chrono>
#include <cstdio>

#include <QCoreApplication>

#include "engine/analysis.h"
#include "engine/audio.h"
#include "engine/ltc_decoder.h"
#include "engine/sync_engine.h"

using namespace corvalo;

namespace {
double seconds_since(std::chrono::steady_clock::time_point t) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - t).count();
}
}  // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    if (argc < 3) {
        std::fprintf(stderr, "usage: %s RECORDING.wav CLIP.wav...\n", argv[0]);
        return 1;
    }
    SyncEngine engine;
    auto t = std::chrono::steady_clock::now();
    const auto rec = std::make_shared<const SampleBlock>(read_wav(QString::fromLocal8Bit(argv[1])));
    const double read_s = seconds_since(t);
    t = std::chrono::steady_clock::now();
    const auto signals = _extract_channel_signals(rec.get());
    const auto onsets = make_onset_record(signals, nullptr, {});
    const double onset_s = seconds_since(t);
    t = std::chrono::steady_clock::now();
    const auto ltc = decode_ltc_from_audio(*signals.front(), SyncEngine::SAMPLE_RATE);
    const double ltc_s = seconds_since(t);
    const auto preview = std::make_shared<const std::vector<float>>(
        SyncEngine::_downsample_display(*signals.front(), SyncEngine::DISPLAY_POINTS));
    const double rec_minutes = static_cast<double>(rec->frames()) / SyncEngine::SAMPLE_RATE / 60.0;
    std::printf("recording: %.1f min, %zu channels; read %.2f s, onset record %.2f s, LTC %.2f s\n", rec_minutes,
                rec->channel_count(), read_s, onset_s, ltc_s);
    double total = 0.0;
    for (int i = 2; i < argc; ++i) {
        const auto clip = std::make_shared<const SampleBlock>(read_wav(QString::fromLocal8Bit(argv[i])));
        SyncInputs in;
        in.video_data = clip;
        in.audio_data = rec;
        in.audio_onset_cache = onsets;
        in.ltc_a_cache = ltc;
        in.audio_preview = preview;
        t = std::chrono::steady_clock::now();
        const SyncResult r = engine.sync(in);
        const double s = seconds_since(t);
        total += s;
        std::printf("clip %-40s %5.1f min  engine %.3f s  offset %+.4f s  drift %+.2f ms/min  conf %.2f  %s\n",
                    QString::fromLocal8Bit(argv[i]).section('/', -1).toUtf8().constData(),
                    static_cast<double>(clip->frames()) / SyncEngine::SAMPLE_RATE / 60.0, s, r.offset_seconds,
                    r.drift_ms_per_min, r.confidence, r.success ? "ok" : "no match");
    }
    std::printf("engine time per pair: %.3f s average over %d clips\n", total / (argc - 2), argc - 2);
    return 0;
}
