// Engine time per clip-recording pair, on one thread: the recording's analysis once, then
// `sync` of every clip against it with the inputs a batch passes.
// Usage: corvalo_pair_bench [--batch] RECORDING.wav CLIP.wav...  (16 kHz WAVs as the batch
// extracts them), or corvalo_pair_bench --analysis WORKERS RECORDING.wav for the recording's
// analysis alone, as the batch makes it. With --batch, sync is called as the batch calls it: the
// clip's analysis, mono mix and timecode made once beforehand (timed apart), and unsuccessful
// results not needed.
#include <QCoreApplication>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "engine/analysis.h"
#include "engine/audio.h"
#include "engine/ltc_decoder.h"
#include "engine/signal_source.h"
#include "engine/stage_clock.h"
#include "engine/sync_engine.h"

using namespace corvalo;

namespace {
// Reads the monotonic clock and leaves `t` as it was, so each stage below resets `t` itself before
// it starts. A change of the system time during a run cannot distort the result.
double seconds_since(std::chrono::steady_clock::time_point t) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - t).count();
}
}  // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    const bool as_batch = argc > 1 && std::string(argv[1]) == "--batch";
    // Drops the flag by moving argv on by one, so that the recording is argv[1] and the clips
    // start at argv[2] in both modes.
    if (as_batch) {
        --argc;
        ++argv;
    }
    // At least one clip has to follow the recording, which also keeps the divisor argc - 2 of the
    // closing average at 1 or more.
    if (argc < 3) {
        std::fprintf(stderr, "usage: corvalo_pair_bench [--batch] RECORDING.wav CLIP.wav...\n");
        return 1;
    }
    if (std::string(argv[1]) == "--analysis" && argc == 4) {
        // The recording's analysis as the batch makes it: read from the WAV in passes, the onset
        // sequences on `workers` threads (wall time).
        const int workers = std::atoi(argv[2]);
        ThreadPool pool(workers);
        const QString wav = QString::fromLocal8Bit(argv[3]);
        auto t = std::chrono::steady_clock::now();
        const std::vector<SourcePtr> sources = wav_channel_signals(wav);
        const double live_s = seconds_since(t);
        // The clock restarts between stages, so `live_s` and `onsets_s` add up to the cost of
        // doing the two one after the other, the figure to hold against `wav_record_s`.
        t = std::chrono::steady_clock::now();
        const auto record = make_onset_record(sources, nullptr, {}, &pool);
        const double onsets_s = seconds_since(t);
        t = std::chrono::steady_clock::now();
        // Starts again from the WAV path instead of `sources`, so its time includes reading the
        // file a second time.
        const auto overlapped = make_wav_onset_record(wav, nullptr, {}, &pool);
        const double wav_record_s = seconds_since(t);
        t = std::chrono::steady_clock::now();
        const auto preview = preview_of(*sources.front());
        const auto ltc = decode_ltc_from_audio(*sources.front(), SyncEngine::SAMPLE_RATE);
        // The last argument reads the clock after the preview and the LTC decoding have finished,
        // which is how these two get their time without a variable of their own.
        std::printf(
            "recording analysis from the WAV: %zu signals; live channels %.2f s, then onset record "
            "on %d "
            "threads %.2f s; both overlapped %.2f s; preview and LTC %.2f s (wall)\n",
            sources.size(), live_s, workers, onsets_s, wav_record_s, seconds_since(t));
        return 0;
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
    // Only the first channel is decoded, once, and the result goes to each pair as `ltc_a_cache`.
    const auto ltc = decode_ltc_from_audio(*signals.front(), SyncEngine::SAMPLE_RATE);
    const double ltc_s = seconds_since(t);
    // Made after `ltc_s` is taken and before `t` is reset in the loop, so its cost appears in none
    // of the printed times.
    const auto preview = std::make_shared<const std::vector<float>>(
        SyncEngine::_downsample_display(*signals.front(), SyncEngine::DISPLAY_POINTS));
    // Frames to minutes: at 16 kHz, 57,600,000 frames are 3600 s, printed as 60.0 min.
    const double rec_minutes = static_cast<double>(rec->frames()) / SyncEngine::SAMPLE_RATE / 60.0;
    std::printf("recording: %.1f min, %zu channels; read %.2f s, onset record %.2f s, LTC %.2f s\n",
                rec_minutes, rec->channel_count(), read_s, onset_s, ltc_s);
    double total = 0.0;
    for (int i = 2; i < argc; ++i) {
        const auto clip =
            std::make_shared<const SampleBlock>(read_wav(QString::fromLocal8Bit(argv[i])));
        // New inputs for each clip, so nothing of the previous clip carries over. Without --batch
        // the fields set in the next block keep their defaults.
        SyncInputs in;
        double analysis_cpu = 0.0;
        if (as_batch) {
            const double c0 = thread_cpu_seconds();
            // One mono mix serves the timecode, the preview and the analysis, and making it counts
            // in `analysis_cpu`.
            const SignalPtr mono = mono_mix(*clip);
            in.ltc_v_cache = decode_ltc_from_audio(*mono, SyncEngine::SAMPLE_RATE);
            in.video_preview = std::make_shared<const std::vector<float>>(preview_of(*mono));
            in.video_analysis = make_clip_analysis(*clip, mono, engine.calibration_profile().get());
            in.video_duration = static_cast<double>(clip->frames()) / SyncEngine::SAMPLE_RATE;
            in.audio_duration = static_cast<double>(rec->frames()) / SyncEngine::SAMPLE_RATE;
            in.successful_only = true;
            analysis_cpu = thread_cpu_seconds() - c0;
        }
        in.video_data = clip;
        in.audio_data = rec;
        in.audio_onset_cache = onsets;
        in.ltc_a_cache = ltc;
        in.audio_preview = preview;
        // The wall clock starts before the CPU clock and is read after it, so `s` encloses `cpu`.
        // Reading the clip's WAV and preparing its inputs are already done and count in neither.
        t = std::chrono::steady_clock::now();
        const double cpu0 = thread_cpu_seconds();
        const SyncResult r = engine.sync(in);
        const double cpu = thread_cpu_seconds() - cpu0;
        const double s = seconds_since(t);
        total += s;
        if (as_batch)
            std::printf("clip %-40s clip analysis CPU %.3f s, pair CPU %.3f s\n",
                        QString::fromLocal8Bit(argv[i]).section('/', -1).toUtf8().constData(),
                        analysis_cpu, cpu);
        std::printf(
            "clip %-40s %5.1f min  engine %.3f s  offset %+.4f s  drift %+.2f ms/min  conf %.2f  "
            "%s\n",
            QString::fromLocal8Bit(argv[i]).section('/', -1).toUtf8().constData(),
            static_cast<double>(clip->frames()) / SyncEngine::SAMPLE_RATE / 60.0, s,
            r.offset_seconds, r.drift_ms_per_min, r.confidence, r.success ? "ok" : "no match");
    }
    // The average is of wall time and takes in clips without a match too. With --batch REC A B,
    // argc is 4 after the shift, so the total is divided by 2.
    std::printf("engine time per pair: %.3f s average over %d clips\n", total / (argc - 2),
                argc - 2);
    return 0;
}
