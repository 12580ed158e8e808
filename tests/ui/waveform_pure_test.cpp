// The waveform window's arithmetic and drawing: the overlapping stretch, the display envelope,
// the grid, the one-point-per-column track lines, and what the canvas paints.
#include <QtTest>

#include "controllers/preview_loader.h"
#include "qt_tsan.h"
#include "ui/waveform_canvas.h"

using namespace corvalo;

// Lines are drawn antialiased: a pixel the line covers only in part is blended with the
// background.
static bool near(const QColor& seen, const QColor& expected) {
    // Each channel may be off by up to 40 of 255, enough for blending at a line's edge but too
    // little to confuse the track colours with each other or with the background.
    const bool ok = std::abs(seen.red() - expected.red()) <= 40 &&
                    std::abs(seen.green() - expected.green()) <= 40 &&
                    std::abs(seen.blue() - expected.blue()) <= 40;
    if (!ok) qWarning("seen %s, expected %s", qPrintable(seen.name()), qPrintable(expected.name()));
    return ok;
}

// Samples and durations are written out in the tests and handed straight to the functions, so no
// media file or FFmpeg run is involved. Only the two canvas tests create a widget, and they read
// its pixels back from a grabbed image.
class WaveformPureTest : public QObject {
    Q_OBJECT
  private Q_SLOTS:
    // A negative offset skips that much of the clip, a positive one that much of the recording.
    // The length is the smaller remainder, capped at 300 s. For offset -5 with 60 s and 30 s, the
    // clip starts at 5, the recording at 0, and min(55, 30) gives 30.
    void stretch_data() {
        QTest::addColumn<double>("offset");
        QTest::addColumn<double>("video");
        QTest::addColumn<double>("audio");
        QTest::addColumn<bool>("accepted");
        QTest::addColumn<double>("start_v");
        QTest::addColumn<double>("start_a");
        QTest::addColumn<double>("length");
        QTest::newRow("clip inside the recording")
            << 10.0 << 60.0 << 300.0 << true << 0.0 << 10.0 << 60.0;
        QTest::newRow("clip starts first, recording ends first")
            << -5.0 << 60.0 << 30.0 << true << 5.0 << 0.0 << 30.0;
        QTest::newRow("clip runs past the recording's end")
            << 250.0 << 60.0 << 300.0 << true << 0.0 << 250.0 << 50.0;
        QTest::newRow("long overlap keeps its first five minutes")
            << 0.0 << 900.0 << 1000.0 << true << 0.0 << 0.0 << 300.0;
        QTest::newRow("overlap of exactly 0.1 s is refused")
            << 0.0 << 0.1 << 100.0 << false << 0.0 << 0.0 << 0.0;
        // 0.125 is exact in binary, so the row does not depend on rounding near the limit.
        QTest::newRow("just over 0.1 s is taken")
            << 0.0 << 0.125 << 100.0 << true << 0.0 << 0.0 << 0.125;
        // 300 - 400 is negative: there is no common time at all.
        QTest::newRow("clip after the recording's end")
            << 400.0 << 60.0 << 300.0 << false << 0.0 << 0.0 << 0.0;
        QTest::newRow("clip ends before the recording starts")
            << -70.0 << 60.0 << 300.0 << false << 0.0 << 0.0 << 0.0;
        QTest::newRow("zero durations") << 0.0 << 0.0 << 0.0 << false << 0.0 << 0.0 << 0.0;
    }
    void stretch() {
        QFETCH(double, offset);
        QFETCH(double, video);
        QFETCH(double, audio);
        QFETCH(bool, accepted);
        const std::optional<PreviewStretch> s = preview_stretch(offset, video, audio);
        QCOMPARE(s.has_value(), accepted);
        // Refused rows end here. Their zeros for the starts and the length are placeholders that
        // are never compared.
        if (!s) return;
        QTEST(s->start_v, "start_v");
        QTEST(s->start_a, "start_a");
        QTEST(s->length, "length");
    }

    void envelope_keeps_the_signed_peak_of_each_block() {
        // 7 samples into 3 points: blocks of 2, the seventh dropped.
        const std::vector<float> samples{0.1f, -0.5f, 0.3f, 0.2f, -0.4f, 0.4f, -0.9f};
        // The third block holds -0.4 and 0.4: on equal magnitude the earlier sample wins. The
        // dropped -0.9 would have been the largest of all, so it would show up if it were counted.
        QCOMPARE(_downsample_for_display(samples, 3), (std::vector<float>{-0.5f, 0.3f, -0.4f}));
    }
    void envelope_of_few_samples_is_the_samples() {
        const std::vector<float> samples{0.5f, -1.0f, 0.25f};
        QCOMPARE(_downsample_for_display(samples, 2000), samples);
        // With as many samples as points there is nothing to reduce, so the boundary case returns
        // them unchanged too.
        QCOMPARE(_downsample_for_display(samples, 3), samples);
        QVERIFY(_downsample_for_display({}, 2000).empty());
    }
    void envelope_has_exactly_the_asked_points() {
        // The extra 17 samples keep the length from being a round multiple. Every seventh sample
        // is -0.25, so a block of seven or more is certain to contain one, and its magnitude beats
        // 0.1.
        std::vector<float> samples(44100 * 3 + 17);
        for (std::size_t i = 0; i < samples.size(); ++i) samples[i] = (i % 7 == 0) ? -0.25f : 0.1f;
        const std::vector<float> envelope = _downsample_for_display(samples, DISPLAY_POINTS);
        QCOMPARE(envelope.size(), DISPLAY_POINTS);
        for (float v : envelope) QCOMPARE(v, -0.25f);
    }

    // The step is 5 s up to 60 s, 10 s up to 180 s and 30 s beyond that. The count is the whole
    // number of steps plus one for the line at 0: 61 s gives 6 + 1 = 7. A length of zero is the
    // exception and has no line.
    void grid_data() {
        QTest::addColumn<double>("length");
        QTest::addColumn<int>("lines");
        QTest::addColumn<double>("step");
        QTest::newRow("60 s: every 5 s, both ends") << 60.0 << 13 << 5.0;
        QTest::newRow("61 s: every 10 s") << 61.0 << 7 << 10.0;
        QTest::newRow("180 s: still 10 s") << 180.0 << 19 << 10.0;
        QTest::newRow("181 s: every 30 s") << 181.0 << 7 << 30.0;
        QTest::newRow("300 s") << 300.0 << 11 << 30.0;
        QTest::newRow("short stretch: only 0") << 3.0 << 1 << 5.0;
        QTest::newRow("empty stretch: none") << 0.0 << 0 << 5.0;
    }
    void grid() {
        QFETCH(double, length);
        QFETCH(int, lines);
        QFETCH(double, step);
        const std::vector<double> times = grid_times(length);
        QCOMPARE(int(times.size()), lines);
        for (std::size_t k = 0; k < times.size(); ++k) QCOMPARE(times[k], k * step);
        // The last line may fall on the end but not past it. The guard is there because back() on
        // an empty vector is undefined.
        if (!times.empty()) QVERIFY(times.back() <= length);
    }

    void track_line_has_one_point_per_column() {
        const std::vector<float> track{1.0f, -1.0f, 0.0f, 0.5f};
        // Four samples over eight columns: column x shows sample x * 4 / 8, rounded down. At
        // height 200 the centre is 100 and full scale is 0.425 x 200 = 85, so 0.5 lands at 100 -
        // 42.5 = 57.5.
        const QPolygonF line = track_polyline(track, 8, 200);
        QCOMPARE(line.size(), 8);
        // y = 100 - sample x 85; columns 0,1 show sample 0, columns 2,3 sample 1, and so on.
        const double expected[] = {15, 15, 185, 185, 100, 100, 57.5, 57.5};
        for (int x = 0; x < 8; ++x) {
            QCOMPARE(line[x].x(), double(x));
            QCOMPARE(line[x].y(), expected[x]);
        }
        QVERIFY(track_polyline({}, 8, 200).isEmpty());
    }
    void long_track_is_sampled_without_running_past_its_end() {
        std::vector<float> track(2000);
        // Only the last sample is non-zero. If column 2 showed it, y would be 50 - 42.5 = 7.5
        // instead of 50.
        track.back() = 1.0f;
        const QPolygonF line = track_polyline(track, 3, 100);
        QCOMPARE(line.size(), 3);
        QCOMPARE(line[2].y(), 50.0);  // column 2 of 3 shows sample 1333, not past the end
        // Far more columns than samples: the last column, 639, gives 639 * 5 / 640 = 4 after
        // rounding down, still the last valid index.
        QCOMPARE(track_polyline(std::vector<float>(5, 0.0f), 640, 100).size(), 640);
    }

    void canvas_draws_tracks_over_the_centre_line_and_the_playhead_on_top() {
        WaveformCanvas canvas;
        canvas.resize(600, 201);  // the centre line runs through the middle of pixel row 100
        // Camera silent (a flat line on the centre), recorder at full scale in its second half.
        std::vector<float> recorder(100, 0.0f);
        // 100 samples over 600 columns are 6 columns each, so sample 50 begins at x = 300. The
        // probe at 150 sees both tracks on the centre line, the one at 450 sees them apart.
        std::fill(recorder.begin() + 50, recorder.end(), 1.0f);
        canvas.set_data(std::vector<float>(100, 0.0f), recorder, 60.0);
        QImage image = canvas.grab().toImage();
        const int mid = 100, top = 15;  // y = 100.5 - sample x 85.425
        QVERIFY(
            near(image.pixelColor(150, mid), QColor("#9fd6d4")));  // recorder drawn over the camera
        QVERIFY(
            near(image.pixelColor(450, mid), QColor("#ff9e64")));  // camera alone where they part
        QVERIFY(near(image.pixelColor(450, top), QColor("#9fd6d4")));
        QCOMPARE(image.pixelColor(450, 160), QColor("#181825"));  // background
        // No playhead exists until set_playhead is called; setting data alone does not create one.
        QVERIFY(!canvas.playhead_x());

        canvas.set_playhead(29.0);  // between two grid lines
        // 29 s of 60 s across 600 pixels is 29 / 60 x 600 = 290.
        QCOMPARE(*canvas.playhead_x(), 290.0);
        image = canvas.grab().toImage();
        QCOMPARE(image.pixelColor(290, 150), QColor("#f38ba8"));
        QCOMPARE(image.pixelColor(290, 3), QColor("#f38ba8"));  // the triangle at the top
        canvas.set_playhead(0.0);
        image = canvas.grab().toImage();
        QCOMPARE(image.pixelColor(290, 150), QColor("#181825"));  // the old playhead is gone
    }

    void canvas_of_ten_pixels_or_less_draws_nothing() {
        WaveformCanvas canvas;
        // Lifts any minimum height of the canvas, which would otherwise keep resize() from
        // reaching 10 pixels.
        canvas.setMinimumSize(0, 0);
        canvas.resize(400, 10);
        canvas.set_data(std::vector<float>(10, 0.5f), std::vector<float>(10, 0.5f), 10.0);
        canvas.set_playhead(5.0);
        // The playhead was set to a valid time, yet it has no position because the canvas is too
        // low to draw on.
        QVERIFY(!canvas.playhead_x());
        const QImage image = canvas.grab().toImage();
        // Row 5 is half the height, where the centre line would run if anything were drawn.
        for (int x = 0; x < 400; x += 7) QCOMPARE(image.pixelColor(x, 5), QColor("#181825"));
    }
};

QTEST_MAIN(WaveformPureTest)
#include "waveform_pure_test.moc"
