// The timeline's cost on a big project: 500 clips of four cameras on 20 recordings, laid out
// and painted at the zoom that fits everything (in a window-sized canvas and in one tall enough
// for every row) and at the start scale. Prints the median and the
// worst of the runs; a frame at 60 Hz is 16.7 ms.
//   corvalo_timeline_bench [RUNS]
#include <QApplication>
#include <QElapsedTimer>
#include <QImage>
#include <QPainter>
#include <algorithm>
#include <cstdio>
#include <vector>

#include "ui/timeline.h"

using corvalo::SyncResultEntry;
using namespace corvalo::ui;

namespace {

void project(TimelineWidget& widget) {
    std::vector<TimelineRecording> recordings;
    for (int r = 0; r < 20; ++r) {
        recordings.push_back({QStringLiteral("REC_T%1.wav").arg(r + 1, 3, 10, QLatin1Char('0')),
                              QStringLiteral("/shoot/recorder/REC_T%1.wav").arg(r + 1), 1800.0});
    }
    std::vector<TimelineClip> clips;
    for (int i = 0; i < 500; ++i) {
        TimelineClip clip;
        const int camera = i % 4;
        clip.name = QStringLiteral("CAM%1_C%2.mov").arg(camera).arg(i, 4, 10, QLatin1Char('0'));
        clip.camera = QStringLiteral("CAM%1").arg(camera);
        clip.path = QStringLiteral("/shoot/%1/%2").arg(clip.camera, clip.name);
        clip.video_duration = 60.0 + (i % 7) * 20;
        clip.offset = (i / 4 % 25) * 70.0 + camera * 5.0;
        clip.status = i % 10 == 0 ? QStringLiteral("failed") : QStringLiteral("synced");
        SyncResultEntry match;
        match.synced = clip.status == QLatin1String("synced");
        match.audio_path = recordings[(i / 25) % 20].path;
        clip.match_result = match;
        clips.push_back(clip);
    }
    widget.set_clips(std::move(clips), std::move(recordings));
}

double median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

}  // namespace

int main(int argc, char* argv[]) {
    QApplication app(argc, argv);
    const int runs = argc > 1 ? std::max(1, atoi(argv[1])) : 50;
    TimelineWidget widget;
    widget.resize(1000, 560);
    widget.show();
    QApplication::processEvents();
    QElapsedTimer clock;
    clock.start();
    project(widget);
    const double layout_ms = clock.nsecsElapsed() / 1e6;
    const char* const names[] = {"fit all, 1000x560:", "fit all, every row:", "start scale 2.0x:"};
    for (int view = 0; view < 3; ++view) {
        if (view == 1) {
            // A canvas tall enough for every row: all 500 clips are entered and painted.
            widget.resize(1000, widget.row_count() * TimelineWidget::kMinTrackHeight + 140);
            QApplication::processEvents();
        } else if (view == 2) {
            widget.resize(1000, 560);
            QApplication::processEvents();
        }
        if (view == 2) {
            widget.set_scale(2.0);
        } else {
            widget.fit_all();
        }
        QImage image(widget.canvas()->size(), QImage::Format_ARGB32_Premultiplied);
        std::vector<double> paints;
        for (int i = 0; i < runs; ++i) {
            clock.restart();
            widget.scroll_by_units(i % 2 ? 1 : -1);  // a redraw: the drawn items rebuilt
            widget.canvas()->render(&image);
            paints.push_back(clock.nsecsElapsed() / 1e6);
        }
        std::printf("%-22s %4zu items drawn, rebuild+paint median %.2f ms, worst %.2f ms\n",
                    names[view], widget.clip_rects().size(), median(paints),
                    *std::max_element(paints.begin(), paints.end()));
    }
    std::printf("set_clips (layout of 500 clips in lanes): %.2f ms; rows %d, row height %d px\n",
                layout_ms, widget.row_count(), widget.row_height());
    return 0;
}
