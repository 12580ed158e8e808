// Playback through a real PortAudio stream. The test points ALSA's default device at its "file"
// plugin over "null", so every frame the stream plays lands in a raw file that the test reads
// back; where that device cannot be set up the tests are skipped.
#include <QPushButton>
#include <QRadioButton>
#include <QtTest>
#include <atomic>
#include <cstring>
#include <mutex>
#include <thread>

#include "qt_tsan.h"
#include "ui/audio_output.h"
#include "ui/waveform.h"
#include "waveform_test_media.h"

using namespace corvalo;
using namespace corvalo::test;

namespace {

// Values that survive the mix exactly and are never zero, so the played frames can be found
// after the silence that the device is primed with.
std::shared_ptr<PreviewTracks> ramp_tracks(std::size_t n) {
    auto tracks = std::make_shared<PreviewTracks>();
    for (std::size_t i = 0; i < n; ++i) {
        // Small whole numbers over 1024 are exact in float, and so are their halves. The camera is
        // positive with a period of 1000, the recorder negative with a period of 777, so swapped
        // channels or a slipped frame cannot match by chance.
        tracks->video.push_back(float((i % 1000) + 1) / 1024.0f);
        tracks->audio.push_back(-float((i % 777) + 1) / 1024.0f);
    }
    tracks->duration = double(n) / SAMPLE_RATE_PLAYBACK;
    return tracks;
}

// Reads the raw file as interleaved stereo floats and drops the leading zeros. An unreadable file
// gives an empty result, which the caller's size check then reports.
std::vector<float> played_frames(const QString& path) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) return {};
    const QByteArray bytes = file.readAll();
    std::vector<float> samples(std::size_t(bytes.size()) / sizeof(float));
    std::memcpy(samples.data(), bytes.constData(), samples.size() * sizeof(float));
    std::size_t first = 0;
    while (first < samples.size() && samples[first] == 0.0f) ++first;
    // Left samples sit at even indexes. If the first non-zero value were at index 9, reading would
    // start at 8, so left and right keep their places.
    first -= first % 2;  // whole frames
    return {samples.begin() + std::ptrdiff_t(first), samples.end()};
}

// Samples the number of open streams while it lives; keeps the largest seen. A stream on the
// null device can be over between two looks, so it shows an upper bound only.
class StreamWatch {
  public:
    StreamWatch()
        : thread_([this] {
              while (!stop_.load()) {
                  // Only this thread writes most_, so a separate load and store cannot lose a
                  // larger value.
                  most_ = std::max(most_.load(), AudioOutput::open_streams());
                  std::this_thread::sleep_for(std::chrono::microseconds(200));
              }
          }) {}
    ~StreamWatch() { stop(); }
    // Ends the sampling before reading, so the result is final. A watch cannot be resumed, hence
    // one per round of playback.
    int most() {
        stop();
        return most_.load();
    }

  private:
    void stop() {
        stop_.store(true);
        // The destructor calls this again after most(); joining a thread twice would throw.
        if (thread_.joinable()) thread_.join();
    }
    std::atomic<bool> stop_{false};
    std::atomic<int> most_{0};
    // Has to stay the last member: members are initialised in order of declaration, and the thread
    // reads stop_ and most_ as soon as it is constructed.
    std::thread thread_;
};

}  // namespace

class WaveformStreamTest : public QObject {
    Q_OBJECT
    QTemporaryDir media_;
    QTemporaryDir temp_;
    // The file ALSA writes the played frames to. Its path goes into the configuration, so it is
    // fixed in initTestCase for all tests.
    QString raw_;

  private Q_SLOTS:
    // Every window's threads have ended before the program does.
    void cleanupTestCase() { QVERIFY(WaveformComparisonWin::_wait_for_workers(30000)); }
    void initTestCase() {
        const QString system_config = QStringLiteral("/usr/share/alsa/alsa.conf");
        // A skip inside initTestCase skips every test of the class, not just this function.
        if (!QFile::exists(system_config)) QSKIP("no ALSA configuration on this machine");
        raw_ = QDir(temp_.path()).filePath("played.raw");
        const QString config = QDir(temp_.path()).filePath("asound.conf");
        QFile file(config);
        QVERIFY(file.open(QIODevice::WriteOnly));
        // The exclamation mark makes ALSA replace the system's definition of default instead of
        // merging with it. That works because this file is listed after the system configuration
        // in ALSA_CONFIG_PATH.
        file.write(
            QStringLiteral("pcm.!default {\n  type file\n  slave.pcm \"null\"\n  file \"%1\"\n"
                           "  format \"raw\"\n}\n")
                .arg(raw_)
                .toUtf8());
        file.close();
        // Before PortAudio first looks at the devices.
        qputenv("ALSA_CONFIG_PATH", (system_config + ':' + config).toLocal8Bit());
        qputenv("TMPDIR", temp_.path().toLocal8Bit());
        // Asked only after the environment is in place, and before the media is made, so a machine
        // without the device does not spend time on FFmpeg.
        if (!AudioOutput::available())
            QSKIP("PortAudio sees no default output on the ALSA file device");
        QVERIFY(make_shoot(media_.path()));
    }

    void worker_plays_every_frame_in_the_mode_data() {
        QTest::addColumn<int>("mode");
        QTest::addColumn<float>("video_left");
        QTest::addColumn<float>("audio_right");
        QTest::addColumn<float>("solo");
        QTest::newRow("both") << int(PlayMode::Both) << 0.5f << 0.5f << 0.0f;
        QTest::newRow("solo camera") << int(PlayMode::Video) << 0.0f << 0.0f << 0.7f;
        QTest::newRow("solo recorder") << int(PlayMode::Audio) << 0.0f << 0.0f << 0.7f;
    }
    void worker_plays_every_frame_in_the_mode() {
        QFETCH(int, mode);
        // Removes the frames of the previous row, which would otherwise be found first when
        // reading back.
        QFile::remove(raw_);
        const auto tracks = ramp_tracks(SAMPLE_RATE_PLAYBACK / 2 + 123);  // a short last block
        auto state = std::make_shared<PlaybackState>();
        state->play_mode.store(PlayMode(mode));
        // The same number is passed to run_playback below, and is_playing is set beforehand, as
        // this test drives the worker function directly without a window.
        state->generation.store(1);
        state->is_playing.store(true);
        std::mutex guard;
        std::vector<std::size_t> positions;
        std::vector<int> streams;  // open streams while each block played
        int ended = 0;
        PlaybackReports reports;
        reports.block_played = [&](std::size_t p) {
            const std::lock_guard lock(guard);
            positions.push_back(p);
            streams.push_back(AudioOutput::open_streams());
        };
        reports.ended = [&] { ++ended; };
        // Runs in the test's own thread and returns when playback is over, so the checks below can
        // read the results without locking.
        run_playback(state, tracks, 1, reports);
        QCOMPARE(AudioOutput::open_streams(), 0);
        // Each block must have seen exactly one open stream, so the count of ones equals the
        // number of blocks.
        QCOMPARE(std::count(streams.begin(), streams.end(), 1), std::ptrdiff_t(streams.size()));
        QCOMPARE(ended, 1);
        QVERIFY(!state->is_playing.load());
        const std::size_t total = tracks->video.size();
        QCOMPARE(state->play_pos.load(), total);
        // Whole blocks plus one short one. The formula holds only while the total is not a
        // multiple of the block size, which the extra 123 frames are there for.
        QCOMPARE(positions.size(), total / kPlaybackBlockFrames + 1);
        // A position is reported after its block, so the first is one full block and not 0, and
        // the last is the exact total, not rounded up to a block.
        QCOMPARE(positions.front(), std::size_t(kPlaybackBlockFrames));
        QCOMPARE(positions.back(), total);

        const std::vector<float> played = played_frames(raw_);
        // Two floats per frame. More is accepted, since the device may write silence after the
        // last frame.
        QVERIFY2(played.size() >= 2 * total, qPrintable(QString::number(played.size())));
        for (std::size_t i = 0; i < total; ++i) {
            const float v = tracks->video[i], a = tracks->audio[i];
            // Both puts the camera left and the recorder right at half level; a solo mode sends
            // one track to both sides at 0.7. The comparison can be exact because halving loses
            // nothing and the 0.7 product is formed from the same floats.
            float left = 0.5f * v, right = 0.5f * a;
            if (PlayMode(mode) == PlayMode::Video) left = right = 0.7f * v;
            if (PlayMode(mode) == PlayMode::Audio) left = right = 0.7f * a;
            if (played[2 * i] != left || played[2 * i + 1] != right)
                QFAIL(qPrintable(QStringLiteral("frame %1 differs").arg(i)));
        }
    }

    void space_plays_to_the_end_then_starts_again_from_zero() {
        QPointer window = new WaveformComparisonWin(
            nullptr, entry_for(QDir(media_.path()).filePath("clip.mov"),
                               QDir(media_.path()).filePath("rec.wav"), 5.0, 10.0, 20.0));
        window->activateWindow();
        // Key events go through the focused widget, so the window has to be active before Space is
        // sent.
        QVERIFY(QTest::qWaitForWindowActive(window));
        QTRY_VERIFY_WITH_TIMEOUT(window->is_loaded(), 30000);
        const std::size_t total = window->tracks()->video.size();
        // Space on a focused radio button plays, and does not pick the button.
        window->findChildren<QRadioButton*>()[2]->setFocus();
        // The second round shows that reaching the end leaves the window ready to play the whole
        // stretch again.
        for (int round = 0; round < 2; ++round) {
            StreamWatch watch;
            QTest::keyClick(window, Qt::Key_Space);
            QCOMPARE(window->play_button_text(), QStringLiteral("⏸ Пауза (Space)"));
            QTRY_VERIFY_WITH_TIMEOUT(!window->is_playing(), 30000);
            // Polled rather than compared at once, because the button may change later than the
            // playing flag.
            QTRY_COMPARE(window->play_button_text(), QStringLiteral("▶ Воспроизвести (Space)"));
            QCOMPARE(window->play_pos(), std::size_t(0));  // the end puts the playhead back
            QCOMPARE(window->canvas()->playhead(), std::optional<double>(0.0));
            QVERIFY(watch.most() <= 1);
            // Frames x 2 channels x the size of a float is the least that a complete run writes.
            QCOMPARE(QFileInfo(raw_).size() >= qint64(total * 2 * sizeof(float)), true);
        }
        QCOMPARE(window->play_mode(), PlayMode::Both);
        window->close();
    }

    void quick_toggles_never_open_a_second_stream() {
        QPointer window = new WaveformComparisonWin(
            nullptr, entry_for(QDir(media_.path()).filePath("clip.mov"),
                               QDir(media_.path()).filePath("rec.wav"), 5.0, 10.0, 20.0));
        QTRY_VERIFY_WITH_TIMEOUT(window->is_loaded(), 30000);
        StreamWatch watch;
        for (int i = 0; i < 9; ++i) {
            window->toggle_playback();
            // Waits of 0, 1 and 2 ms in turn let the toggles hit the worker at different stages of
            // starting and stopping.
            QTest::qWait(i % 3);
        }
        // Nine toggles end on a start, but that run may already be over on the null device, so
        // either state is accepted as long as the button agrees with it.
        QVERIFY(window->is_playing() || window->play_button_text().startsWith(QStringLiteral("▶")));
        QTRY_VERIFY_WITH_TIMEOUT(!window->is_playing(), 30000);
        QTRY_COMPARE(AudioOutput::open_streams(), 0);
        QVERIFY(watch.most() <= 1);
        QTRY_COMPARE(window->play_button_text(), QStringLiteral("▶ Воспроизвести (Space)"));
        window->close();
    }

    void closing_while_playing_ends_the_stream() {
        QPointer window = new WaveformComparisonWin(
            nullptr, entry_for(QDir(media_.path()).filePath("clip.mov"),
                               QDir(media_.path()).filePath("rec.wav"), 5.0, 10.0, 20.0));
        QTRY_VERIFY_WITH_TIMEOUT(window->is_loaded(), 30000);
        window->toggle_playback();
        window->close();
        QTRY_VERIFY(window.isNull());
        // The stream may outlive the window for a moment, so it gets up to 5 s to close.
        QTRY_COMPARE_WITH_TIMEOUT(AudioOutput::open_streams(), 0, 5000);
    }
};

QTEST_MAIN(WaveformStreamTest)
#include "waveform_stream_test.moc"
