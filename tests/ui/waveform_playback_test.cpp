// The block callback of waveform playback, driven without a device: channel mixing per mode,
// position, the short last block, the end, pause and resume, and a superseded start; and the
// worker's end when the device cannot be opened.
#include "ui/waveform_playback.h"

#include <QtTest>

#include "qt_tsan.h"
#include "shared/log.h"
#include "ui/audio_output.h"

using namespace corvalo;

namespace {

// Camera samples count up from 1, recorder samples down from -1, so every frame says where it
// came from.
std::shared_ptr<PreviewTracks> numbered_tracks(std::size_t n) {
    // Frame i holds 0.001 * (i + 1) on the camera track and the same value negated on the recorder
    // track, so frame 4 is 0.005 and -0.005. No sample is zero, which keeps real audio
    // distinguishable from padding.
    auto tracks = std::make_shared<PreviewTracks>();
    for (std::size_t i = 0; i < n; ++i) {
        tracks->video.push_back(0.001f * float(i + 1));
        tracks->audio.push_back(-0.001f * float(i + 1));
    }
    tracks->duration = double(n) / SAMPLE_RATE_PLAYBACK;
    return tracks;
}

// Stands in for pressing play: it takes the next generation number and raises the playing flag.
// The returned number is what a block callback must present to be served, so a later call makes
// earlier numbers stale. play_pos is left alone, which lets a start after a pause resume.
std::uint64_t start(PlaybackState& state) {
    const std::uint64_t generation = state.generation.load() + 1;
    state.generation.store(generation);
    state.is_playing.store(true);
    return generation;
}

}  // namespace

class WaveformPlaybackTest : public QObject {
    Q_OBJECT
  private Q_SLOTS:
    // Each row gives a mode and the gain expected from each track on each output channel.
    void mixes_the_channels_by_mode_data() {
        QTest::addColumn<int>("mode");
        QTest::addColumn<float>("left_video");
        QTest::addColumn<float>("left_audio");
        QTest::addColumn<float>("right_video");
        QTest::addColumn<float>("right_audio");
        QTest::newRow("both: camera left, recorder right, half level")
            << int(PlayMode::Both) << 0.5f << 0.0f << 0.0f << 0.5f;
        QTest::newRow("solo camera on both channels")
            << int(PlayMode::Video) << 0.7f << 0.0f << 0.7f << 0.0f;
        QTest::newRow("solo recorder on both channels")
            << int(PlayMode::Audio) << 0.0f << 0.7f << 0.0f << 0.7f;
    }
    void mixes_the_channels_by_mode() {
        QFETCH(int, mode);
        QFETCH(float, left_video);
        QFETCH(float, left_audio);
        QFETCH(float, right_video);
        QFETCH(float, right_audio);
        const auto tracks = numbered_tracks(10);
        PlaybackState state;
        state.play_mode.store(PlayMode(mode));
        const std::uint64_t generation = start(state);
        // A start away from zero shows that samples are read from the play position and not from
        // the head of the tracks.
        state.play_pos.store(3);
        // Four stereo frames, prefilled with 99, a level the tracks never reach, so a sample left
        // unwritten fails the comparison.
        std::vector<float> block(2 * 4, 99.0f);
        QVERIFY(_fill_block(state, *tracks, generation, block));
        // Output is interleaved, left at 2 * i and right at 2 * i + 1. For i = 0 the source is
        // frame 3, so in Both mode left is 0.5 * 0.004 = 0.002 and right is -0.002.
        for (std::size_t i = 0; i < 4; ++i) {
            const float v = tracks->video[3 + i], a = tracks->audio[3 + i];
            QCOMPARE(block[2 * i], left_video * v + left_audio * a);
            QCOMPARE(block[2 * i + 1], right_video * v + right_audio * a);
        }
        QCOMPARE(state.play_pos.load(), std::size_t(7));
    }

    void mode_change_is_heard_from_the_next_block() {
        const auto tracks = numbered_tracks(8);
        PlaybackState state;
        const std::uint64_t generation = start(state);
        std::vector<float> block(2 * 4);
        QVERIFY(_fill_block(state, *tracks, generation, block));
        // No mode was set, so this also relies on a new PlaybackState starting in Both, with the
        // recorder on the right.
        QCOMPARE(block[1], 0.5f * tracks->audio[0]);
        state.play_mode.store(PlayMode::Video);
        QVERIFY(_fill_block(state, *tracks, generation, block));
        // The first block consumed frames 0 to 3, so the new mode applies from frame 4 with no
        // restart.
        QCOMPARE(block[0], 0.7f * tracks->video[4]);
        QCOMPARE(block[1], 0.7f * tracks->video[4]);
    }

    void last_block_is_padded_with_silence_then_the_stream_ends() {
        const auto tracks = numbered_tracks(5);
        PlaybackState state;
        const std::uint64_t generation = start(state);
        std::vector<float> block(2 * 4, 99.0f);
        QVERIFY(_fill_block(state, *tracks, generation, block));
        QVERIFY(_fill_block(state, *tracks, generation, block));  // frame 4, then three silent
        QCOMPARE(block[0], 0.5f * tracks->video[4]);
        QCOMPARE(state.play_pos.load(), std::size_t(5));
        // Indices 0 and 1 are the two channels of frame 4; the silence begins at index 2.
        for (std::size_t k = 2; k < block.size(); ++k) QCOMPARE(block[k], 0.0f);
        // The block already holds zeros from the padding, so it is refilled to prove that the
        // final call writes its own silence.
        std::fill(block.begin(), block.end(), 99.0f);
        QVERIFY(!_fill_block(state, *tracks, generation, block));  // at the end: silence, stop
        for (float s : block) QCOMPARE(s, 0.0f);
        QCOMPARE(state.play_pos.load(), std::size_t(5));
    }

    void pause_keeps_the_position_for_the_next_start() {
        const auto tracks = numbered_tracks(100);
        PlaybackState state;
        const std::uint64_t first = start(state);
        std::vector<float> block(2 * 16, 99.0f);
        QVERIFY(_fill_block(state, *tracks, first, block));
        state.is_playing.store(false);  // pause
        QVERIFY(!_fill_block(state, *tracks, first, block));
        // The block still held the first 16 frames, so zeros here mean the paused call overwrote
        // them instead of leaving old audio to repeat.
        for (float s : block) QCOMPARE(s, 0.0f);
        QCOMPARE(state.play_pos.load(), std::size_t(16));
        // The new start gets its own generation, and the position of 16 carries over.
        const std::uint64_t second = start(state);
        QVERIFY(_fill_block(state, *tracks, second, block));
        QCOMPARE(block[0], 0.5f * tracks->video[16]);  // resumes at the same sample
    }

    void superseded_start_plays_nothing_more() {
        const auto tracks = numbered_tracks(100);
        PlaybackState state;
        const std::uint64_t first = start(state);
        // The flag stays true after this second start, so only the outdated generation can make
        // the call below refuse.
        start(state);
        std::vector<float> block(2 * 16, 99.0f);
        QVERIFY(!_fill_block(state, *tracks, first, block));
        for (float s : block) QCOMPARE(s, 0.0f);
        // A stale callback must not advance the position, since the newer start shares it.
        QCOMPARE(state.play_pos.load(), std::size_t(0));
    }

    void silent_tracks_play_silence() {
        auto tracks = std::make_shared<PreviewTracks>();
        tracks->video.assign(10, 0.0f);
        tracks->audio.assign(10, 0.0f);
        PlaybackState state;
        const std::uint64_t generation = start(state);
        std::vector<float> block(2 * 10, 99.0f);
        // Zero samples are still content: the call returns true, even though these 10 frames use
        // up the whole track.
        QVERIFY(_fill_block(state, *tracks, generation, block));
        for (float s : block) QCOMPARE(s, 0.0f);
    }

    void worker_without_a_device_logs_and_ends_the_playback() {
        // With a real device the stream would open and the error path checked here would not run.
        if (AudioOutput::available()) QSKIP("this machine has an audio output device");
        QTemporaryDir logs;
        log::init(logs.path());
        const auto tracks = numbered_tracks(100);
        auto state = std::make_shared<PlaybackState>();
        const std::uint64_t generation = start(*state);
        int ended = 0;
        PlaybackReports reports;
        reports.ended = [&ended] { ++ended; };
        run_playback(state, tracks, generation, reports);
        // The log is shut down before its file is read back below.
        log::shutdown();
        QCOMPARE(ended, 1);
        QVERIFY(!state->is_playing.load());
        QCOMPARE(state->play_pos.load(), std::size_t(0));  // kept for the next start
        QFile file(QDir(logs.path()).filePath(log::kFileName));
        QVERIFY(file.open(QIODevice::ReadOnly));
        const QString text = QString::fromUtf8(file.readAll());
        // On failure the whole log text is printed, showing what was written instead.
        QVERIFY2(text.contains("[DEBUG] Playback error: no default output device"),
                 qPrintable(text));
    }
};

QTEST_MAIN(WaveformPlaybackTest)
#include "waveform_playback_test.moc"
