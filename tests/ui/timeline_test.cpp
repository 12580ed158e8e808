// The timeline's arithmetic and behaviour: positions and shift, tracks, labels cut to width,
// tooltip texts, hit test, zoom, scroll, click versus drag, hover.
#include "ui/timeline.h"

#include <QApplication>
#include <QScrollBar>
#include <QSignalSpy>
#include <QTest>
#include <QWheelEvent>
#include <cmath>

#include "qt_tsan.h"
#include "ui/elide.h"
#include "ui/widgets.h"

using namespace corvalo;
using namespace corvalo::ui;

namespace {

// A clip; a synced one is matched with recording() of the same name ("rec.wav").
TimelineClip clip(double offset, double duration, QString status = QStringLiteral("synced"),
                  QString name = QStringLiteral("clip.mov"),
                  QString recording_name = QStringLiteral("rec.wav")) {
    TimelineClip c;
    c.name = std::move(name);
    c.path = QStringLiteral("/shoot/") + c.name;
    c.status = std::move(status);
    // Offset and duration are in seconds, and the offset is stored whatever the status, so a
    // failed or pending clip can carry one that the timeline must not use for placing it.
    c.offset = offset;
    c.video_duration = duration;
    // The path is built the same way as in recording(), which is what ties the clip to its row. A
    // recording_name that is not in the list passed to set_clips gives a clip that claims to be
    // synced but has no recording to lie under.
    if (c.status == QLatin1String("synced")) {
        SyncResultEntry match;
        match.synced = true;
        match.audio_path = QStringLiteral("/shoot/") + recording_name;
        c.match_result = match;
    }
    return c;
}

TimelineRecording recording(double duration, QString name = QStringLiteral("rec.wav")) {
    // The name is used twice, so it is copied and not moved. A duration of 0 stands for a
    // recording of unknown length.
    return TimelineRecording{name, QStringLiteral("/shoot/") + name, duration};
}

// Returns null when the item is not drawn, which is how tests check that something is out of view.
// The pointer leads into the widget's own list, so look the item up again after changing clips,
// scroll or scale.
const DrawnItem* find(const TimelineWidget& widget, const QString& tag) {
    for (const DrawnItem& item : widget.clip_rects()) {
        if (item.tag == tag) return &item;
    }
    return nullptr;
}

// One notch of an ordinary wheel is a delta of 120, positive for turning away from the user. The
// event is delivered synchronously, so the widget's new state can be read right after the call. x
// matters to tests that zoom about the pointer.
void send_wheel(QWidget* target, int delta, double x = 50) {
    const QPointF pos(x, 50);
    QWheelEvent event(pos, target->mapToGlobal(pos), QPoint(), QPoint(0, delta), Qt::NoButton,
                      Qt::NoModifier, Qt::NoScrollPhase, false);
    QApplication::sendEvent(target, &event);
}

// WCAG 2 contrast ratio of two colours.
double contrast(const QColor& a, const QColor& b) {
    // Each channel is first turned from its sRGB value into linear light, then weighted; the
    // weights add up to 1, so white has luminance 1 and black 0.
    const auto luminance = [](const QColor& c) {
        const auto channel = [](double v) {
            return v <= 0.03928 ? v / 12.92 : std::pow((v + 0.055) / 1.055, 2.4);
        };
        return 0.2126 * channel(c.redF()) + 0.7152 * channel(c.greenF()) +
               0.0722 * channel(c.blueF());
    };
    const double x = luminance(a) + 0.05, y = luminance(b) + 0.05;
    // The lighter colour goes on top, so the order of the arguments does not matter. White on
    // black gives 1.05 / 0.05 = 21, equal colours give 1.
    return std::max(x, y) / std::min(x, y);
}

}  // namespace

class TimelineTest : public QObject {
    Q_OBJECT

    std::unique_ptr<TimelineWidget> make(QSize size = {820, 420}) {
        // The widget is shown and pending events are processed before it is returned, so that the
        // layout has given the canvas its size. Tests read canvas()->width() and height() and
        // would otherwise work with sizes from before the layout.
        auto widget = std::make_unique<TimelineWidget>();
        widget->resize(size);
        widget->show();
        QApplication::processEvents();
        return widget;
    }

  private Q_SLOTS:
    void negative_offset_shifts_everything() {
        auto widget = make();
        widget->set_clips({clip(-12.5, 5.0)}, std::vector{recording(100)});
        // The earliest clip starts 12.5 s before the recording, so everything moves right by 12.5
        // s: the clip lands at 0, the recording at 12.5 s, and the total grows from 100 to 112.5
        // s. Pixels are seconds times 20 at the default scale of 2.0.
        QCOMPARE(widget->timeline_shift(), 12.5);
        QCOMPARE(widget->total_duration(), 112.5);
        QCOMPARE(find(*widget, "clip_0")->x1, 0.0);
        QCOMPARE(find(*widget, "audio_0")->x1, 12.5 * 20);
        QCOMPARE(find(*widget, "audio_0")->x2, 112.5 * 20);
    }

    void total_duration_rules() {
        auto widget = make();
        // Recordings decide the length, widened to the end of a synced clip that runs past them
        // so that fitting the view shows it whole.
        widget->set_clips({clip(90, 30)}, std::vector{recording(60), recording(100)});
        // The clip ends at 90 + 30 = 120 s, past the longer recording's 100 s.
        QCOMPARE(widget->total_duration(), 120.0);
        widget->set_clips({clip(10, 30)}, std::vector{recording(60), recording(100)});
        // Here the clip ends at 40 s, inside the recordings, so the longest recording decides.
        QCOMPARE(widget->total_duration(), 100.0);
        // An explicit total wins, plus the shift.
        widget->set_clips({clip(-2, 1)}, std::nullopt, 40.0);
        // The clip starts at -2 s, so the shift adds 2 s to the given 40 s. The recordings of the
        // previous call are still there but do not stretch the total to their 100 s.
        QCOMPARE(widget->total_duration(), 42.0);
        // Without recordings nothing is placed in time: at least 150 s, or the longest clip.
        widget->set_clips({clip(10, 20)}, std::vector<TimelineRecording>{});
        QCOMPARE(widget->total_duration(), 150.0);
        widget->set_clips({clip(0, 200, "pending")}, std::vector<TimelineRecording>{});
        QCOMPARE(widget->total_duration(), 200.0);
        // Recordings of unknown length do not count; a clip without any duration counts 10 s.
        TimelineClip bare = clip(195, 0);
        // clip() stores a duration of 0, which is a value; the reset makes it absent. The start of
        // 195 s puts the expected end, 195 + 10 = 205 s, above the 150 s floor, so the 10 s really
        // show in the result.
        bare.video_duration.reset();
        widget->set_clips({bare}, std::vector{recording(0)});
        QCOMPARE(widget->total_duration(), 205.0);
    }

    void absent_audio_keeps_recordings_empty_removes_them() {
        auto widget = make();
        widget->set_clips({}, std::vector{recording(50)});
        // Leaving out the second argument means "recordings unchanged", while an empty vector
        // means "there are none". Callers that refresh just the clips depend on the difference.
        widget->set_clips({clip(0, 5)});
        QCOMPARE(widget->audio_clips().size(), size_t(1));
        QVERIFY(find(*widget, "audio_0"));
        widget->set_clips({clip(0, 5)}, std::vector<TimelineRecording>{});
        QVERIFY(widget->audio_clips().empty());
        QVERIFY(!find(*widget, "audio_0"));
    }

    // Each recording is a row with its clips in lanes beneath it, as many as overlaps need; the
    // clips without a match follow in a group of their own, side by side.
    void clips_in_lanes_under_their_recording() {
        auto widget = make({820, 600});
        widget->set_scale(1.0);  // 10 px a second: everything in view
        // Under r2, a covers 0 to 10 s and c 2 to 12 s, so c needs a second lane; d starts at 12 s
        // and goes back into the first. g names a recording that is not in the list, so it joins e
        // and f in the group without a match although its status is synced.
        widget->set_clips(
            {clip(0, 10, "synced", "a.mov", "r2.wav"), clip(5, 10, "synced", "b.mov", "r1.wav"),
             clip(2, 10, "synced", "c.mov", "r2.wav"), clip(12, 10, "synced", "d.mov", "r2.wav"),
             clip(0, 30, "failed", "e.mov"), clip(0, 20, "pending", "f.mov"),
             clip(4, 3, "synced", "g.mov", "gone.wav")},
            std::vector{recording(100, "r1.wav"), recording(100, "r2.wav")});
        QCOMPARE(widget->recording_row(0), 0);
        QCOMPARE(widget->clip_row(1), 1);       // b under r1
        QCOMPARE(widget->recording_row(1), 2);  // r2 after r1's one lane
        QCOMPARE(widget->clip_row(0), 3);       // a, c overlap: two lanes; d fits after a
        QCOMPARE(widget->clip_row(2), 4);
        QCOMPARE(widget->clip_row(3), 3);
        // This is the row of the group's title; its clips lie in the row below. With r1, its lane,
        // r2 and its two lanes, that makes seven rows.
        QCOMPARE(widget->unsynced_row(), 5);
        QCOMPARE(widget->unsynced_title(), QStringLiteral("Без синхронизации (3)"));
        for (int i : {4, 5, 6}) QCOMPARE(widget->clip_row(i), 6);
        QCOMPARE(widget->row_count(), 7);
        // Unsynced clips sit end to end from the start, in list order.
        QCOMPARE(find(*widget, "clip_4")->x1, 0.0);
        // e is 30 s long and f 20 s, so f starts at 30 s and g at 50 s. g's own offset of 4 s
        // plays no part, since it has no recording to be measured against.
        QCOMPARE(find(*widget, "clip_5")->x1, 30.0 * 10);
        QCOMPARE(find(*widget, "clip_6")->x1, 50.0 * 10);
        // No two drawn clips overlap.
        for (const DrawnItem& a : widget->clip_rects()) {
            for (const DrawnItem& b : widget->clip_rects()) {
                if (&a == &b || a.type != QLatin1String("video") || b.type != a.type) continue;
                // Rectangles that share an edge count as apart, because neighbours in the unsynced
                // row touch exactly: e ends at 300 px where f begins.
                const bool apart = a.x2 <= b.x1 || b.x2 <= a.x1 || a.y2 <= b.y1 || b.y2 <= a.y1;
                QVERIFY2(apart, qPrintable(a.tag + " covers " + b.tag));
            }
        }
    }

    // Rows shrink to fit the canvas down to a readable height; beyond it the view scrolls.
    void rows_fit_then_scroll() {
        auto widget = make({820, 420});
        std::vector<TimelineClip> clips;
        // The clips cover the same ten seconds, so none can share a lane: twelve lanes and the
        // recording's own row make the 13 rows counted below.
        for (int i = 0; i < 12; ++i) clips.push_back(clip(0, 10));  // twelve lanes
        widget->set_clips(clips, std::vector{recording(100)});
        // The ruler takes its strip from the canvas first; just the rest is shared out among the
        // rows.
        const int available = widget->canvas()->height() - TimelineWidget::kRulerHeight;
        QVERIFY(widget->row_height() < TimelineWidget::kTrackHeight);
        QVERIFY(widget->row_height() * 13 <= available);
        QVERIFY(!widget->vertical_bar()->isVisible());
        // Now 48 clips and the recording need 49 rows. The row height must stop at its minimum and
        // the vertical bar take over. The last clip, clip_47, is first out of view and then
        // reached by scrolling to the end, which pushes the recording's row out at the top.
        for (int i = 0; i < 36; ++i) clips.push_back(clip(0, 10));
        widget->set_clips(clips, std::vector{recording(100)});
        QCOMPARE(widget->row_height(), TimelineWidget::kMinTrackHeight);
        QVERIFY(widget->vertical_bar()->isVisible());
        QVERIFY(!find(*widget, "clip_47"));  // below the view
        widget->vertical_bar()->setValue(widget->vertical_bar()->maximum());
        QVERIFY(find(*widget, "clip_47"));
        QVERIFY(!find(*widget, "audio_0"));  // scrolled above the ruler
    }

    // Qt Test pairs this table with labels_follow_the_width by the _data suffix, and QFETCH finds
    // the columns by name. The rows go up through the widths at which the label gains a part:
    // nothing, the name, the icon, the offset. A cut name keeps its end, so "Longname.mov" in 7
    // characters is "Lon…mov": three, the ellipsis, three.
    void labels_follow_the_width_data() {
        QTest::addColumn<double>("pixels");
        QTest::addColumn<QString>("status");
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("label");
        QTest::newRow("25 px: none") << 25.0 << "synced"
                                     << "Longname.mov"
                                     << "";
        QTest::newRow("50 px: name cut in the middle") << 50.0 << "synced"
                                                       << "Longname.mov"
                                                       << "Lon…mov";
        QTest::newRow("50 px: 7 characters whole") << 50.0 << "synced"
                                                   << "A01.mov"
                                                   << "A01.mov";
        QTest::newRow("100 px: icon and name") << 100.0 << "synced"
                                               << "Longname.mov"
                                               << "✓ Longname.mov";
        QTest::newRow("130 px synced: offset") << 130.0 << "synced"
                                               << "A.mov"
                                               << "✓ A.mov  [+1.25s]";
        QTest::newRow("130 px synced: cut") << 130.0 << "synced"
                                            << "Longname.mov"
                                            << "✓ Lo…mov  [+1.25s]";
        QTest::newRow("130 px failed: no offset") << 130.0 << "failed"
                                                  << "A.mov"
                                                  << "✕ A.mov";
        QTest::newRow("130 px waiting") << 130.0 << "pending"
                                        << "A.mov"
                                        << "… A.mov";
    }
    void labels_follow_the_width() {
        QFETCH(double, pixels);
        QFETCH(QString, status);
        QFETCH(QString, name);
        QFETCH(QString, label);
        auto widget = make();
        // At 20 px a second, a clip of pixels / 20 seconds is exactly that many pixels wide: 130
        // px is 6.5 s. The offset of 1.25 s is what the synced rows expect as "[+1.25s]".
        widget->set_clips({clip(1.25, pixels / 20.0, status, name)}, std::vector{recording(100)});
        const DrawnItem* item = find(*widget, "clip_0");
        QVERIFY(item);
        QCOMPARE(item->x2 - item->x1, pixels);
        QCOMPARE(item->label, label);
    }

    // Labels are laid out once and kept between paints: the painted text still sits centred on
    // its item, and a changed label paints the new text.
    void labels_paint_centred_and_follow_changes() {
        auto widget = make();
        widget->set_clips({clip(2.0, 20.0, QStringLiteral("pending"), QStringLiteral("A001.mov"))},
                          std::vector{recording(100)});
        // Finds the painted text without knowing the font: it grabs the canvas, takes a pixel near
        // the item's corner as the fill, and grows a box around the pixels that differ. Item
        // coordinates index the image directly, which needs a device pixel ratio of 1. The item is
        // returned by value, because the set_clips call further down replaces the list it came
        // from.
        const auto text_box = [&](QImage& image) {
            const DrawnItem* item = find(*widget, "clip_0");
            image = widget->canvas()->grab().toImage();
            // Two pixels inside the corner lies past the border and far from the centred text, as
            // the clip is 20 s or 400 px wide. The scan below keeps the same 2 px margin, so that
            // border pixels are not taken for text.
            const QRgb fill =
                image.pixel(static_cast<int>(item->x1) + 2, static_cast<int>(item->y1) + 2);
            QRect box;
            for (int y = static_cast<int>(item->y1) + 2; y < static_cast<int>(item->y2) - 2; ++y) {
                for (int x = static_cast<int>(item->x1) + 2; x < static_cast<int>(item->x2) - 2;
                     ++x) {
                    if (image.pixel(x, y) != fill) box |= QRect(x, y, 1, 1);
                }
            }
            return std::pair{box, *item};
        };
        QImage pending, again, synced;
        const auto [box, item] = text_box(pending);
        QVERIFY(!box.isEmpty());
        // The tolerances leave room for whole-pixel rounding and for glyphs whose ink does not
        // fill their line box evenly.
        QVERIFY(std::abs(box.center().x() - item.label_x) <= 3);
        QVERIFY(std::abs(box.center().y() - (item.y1 + item.y2) / 2) <= 4);
        QCOMPARE(text_box(again).first, box);  // the kept layout paints the same
        widget->set_clips({clip(2.0, 20.0, QStringLiteral("synced"), QStringLiteral("A001.mov"))},
                          std::vector{recording(100)});
        const auto [synced_box, synced_item] = text_box(synced);
        QVERIFY(synced_item.label != item.label);
        QVERIFY(synced_box.width() > box.width());  // the offset is part of the new label
        QVERIFY(std::abs(synced_box.center().x() - synced_item.label_x) <= 3);
    }

    // Label text on every kind of fill reaches WCAG AA (4.5:1).
    void label_text_is_readable_on_its_fill() {
        auto widget = make();
        widget->set_clips({clip(0, 20, "synced", "a.mov"), clip(0, 20, "failed", "b.mov"),
                           clip(0, 20, "pending", "c.mov")},
                          std::vector{recording(100)});
        // Three clips and one recording. The count makes sure that the loop below has looked at
        // each kind of fill and did not pass on a shorter list.
        QCOMPARE(widget->clip_rects().size(), size_t(4));
        for (const DrawnItem& item : widget->clip_rects()) {
            QVERIFY2(contrast(item.text, item.fill) >= 4.5,
                     qPrintable(item.tag + ": " + item.fill.name()));
        }
    }

    void shortening_counts_code_points() {
        // The limit is in characters as the user sees these strings, not in UTF-16 units: the
        // microphone sign takes two units but counts once. So "🎙 123456" has 8 code points and,
        // cut to 5, keeps four and the ellipsis.
        QCOMPARE(cut_end(QStringLiteral("✅ 12345"), 7), QStringLiteral("✅ 12345"));
        QCOMPARE(cut_end(QStringLiteral("🎙 123456"), 5), QStringLiteral("🎙 12…"));
        // One character stays in front of the ellipsis even when the limit is 1, so this result is
        // longer than the limit.
        QCOMPARE(cut_end(QStringLiteral("abc"), 1), QStringLiteral("a…"));
        // The middle gives way, the distinguishing end stays.
        QCOMPARE(cut_middle(QStringLiteral("A003_0815_01"), 9), QStringLiteral("A003…5_01"));
        QCOMPARE(cut_middle(QStringLiteral("A003_0815_02"), 9), QStringLiteral("A003…5_02"));
        // Seven places are three characters, the ellipsis and three more; the sign counts as one
        // of the first three and must not be split in half.
        QCOMPARE(cut_middle(QStringLiteral("🎙 запись_длинная_7"), 7),
                 QStringLiteral("🎙 з…я_7"));
        // Three places are too few to keep both ends, so the end is cut instead of the middle.
        QCOMPARE(cut_middle(QStringLiteral("abcdef"), 3), QStringLiteral("ab…"));
        QCOMPARE(cut_middle(QStringLiteral("short"), 9), QStringLiteral("short"));
    }

    void recording_label_and_unknown_length() {
        auto widget = make();
        widget->set_clips({}, std::vector{recording(0, QStringLiteral("ZOOM0001.wav"))});
        const DrawnItem* item = find(*widget, "audio_0");
        QVERIFY(item);
        // A recording of unknown length is drawn as 21600 s, six hours, and the label and tooltip
        // show that same length as 06:00:00.
        QCOMPARE(item->x2, 21600.0 * 20);
        QCOMPARE(item->tooltip,
                 QStringLiteral("🎙 Рекордер: ZOOM0001.wav\nДлительность: "
                                "06:00:00\nПуть: /shoot/ZOOM0001.wav"));
        QCOMPARE(item->label, QStringLiteral("🎙 ZOOM0001.wav [06:00:00]"));
        // Centred on the visible part, kept 60 px from the right edge.
        QCOMPARE(item->label_x, widget->canvas()->width() - 60.0);
    }

    void tooltip_lines_data() {
        QTest::addColumn<QString>("status");
        QTest::addColumn<double>("drift");
        QTest::addColumn<QString>("message");
        QTest::addColumn<QString>("expected");
        // The numbers come from tooltip_lines(): offset 3.14159 is shown as 3.142, confidence
        // 0.873 as 87%, drift -1.26 as -1.3, and the duration 75.9 s is cut, not rounded, to
        // 01:15. In the next row a drift of 0.4 is small enough for its line to be left out.
        QTest::newRow("synced")
            << "synced" << -1.26 << ""
            << "🎬 A001.mov\n✅ Синхронизирован: +3.142с\n🎙 "
               "Рекордер: "
               "rec1.wav\n"
               "Уверенность: 87%\nДрифт: -1.3 мс/мин\n⚠️ "
               "Противофаза!\nДлительность: 01:15\nПуть: /shoot/A001.mov";
        QTest::newRow("synced, small drift")
            << "synced" << 0.4 << ""
            << "🎬 A001.mov\n✅ Синхронизирован: +3.142с\n🎙 "
               "Рекордер: "
               "rec1.wav\n"
               "Уверенность: 87%\n⚠️ "
               "Противофаза!\nДлительность: 01:15\nПуть: "
               "/shoot/A001.mov";
        QTest::newRow("failed, no message")
            << "failed" << 0.0 << ""
            << "🎬 A001.mov\n❌ Совпадение не найдено\nДлительность: 01:15\nПуть: /shoot/A001.mov";
        // The reason says no more than the line above it would, so it is not repeated as a
        // separate line.
        QTest::newRow("failed, plain no match")
            << "failed" << 0.0 << "Совпадение не найдено."
            << "🎬 A001.mov\n❌ Совпадение не найдено\nДлительность: 01:15\nПуть: /shoot/A001.mov";
        // The reason is the last run's, never an earlier match's message.
        QTest::newRow("failed") << "failed" << 0.0 << "Нет аудиодорожки в видео"
                                << "🎬 A001.mov\n❌ Совпадение не найдено\nПричина: Нет "
                                   "аудиодорожки в видео\nДлительность: 01:15\nПуть: "
                                   "/shoot/A001.mov";
        QTest::newRow("missing")
            << "missing" << 0.0 << ""
            << "🎬 A001.mov\n⏳ Ожидает синхронизации\nДлительность: 01:15\nПуть: /shoot/A001.mov";
    }
    void tooltip_lines() {
        QFETCH(QString, status);
        QFETCH(double, drift);
        QFETCH(QString, message);
        QFETCH(QString, expected);
        auto widget = make();
        // clip() gives a match to synced clips alone, but the one built here replaces it for every
        // status. The failed and missing rows therefore also check that an old match's recording,
        // confidence and drift stay out of the tooltip.
        TimelineClip c = clip(3.14159, 75.9, status, QStringLiteral("A001.mov"));
        SyncResultEntry match;
        // The folder differs from that of the listed recording, and the expected text holds just
        // the file name.
        match.audio_path = QStringLiteral("/shoot/sub/rec1.wav");
        match.confidence = 0.873;
        match.drift_ms_per_min = drift;
        match.is_phase_inverted = true;
        // The offset in this message differs from the clip's 3.142 s on purpose of the check: were
        // the tooltip to quote the message, the comparison would fail.
        match.message = QStringLiteral("Синхронизировано: +2.414с");
        c.match_result = match;
        c.failure_reason = message;
        widget->set_clips({c}, std::vector{recording(100)});
        QCOMPARE(find(*widget, "clip_0")->tooltip, expected);
    }

    // How the clip was synced and the file's own timecode, each only when the entry has them.
    void tooltip_says_how_and_the_timecode() {
        auto widget = make();
        // The expected pieces begin and end with a line break, so each has to match whole lines
        // and not a part of a longer one. message_ending is what the last case adds to the entry's
        // message; the tooltip's line about unconfirmed sound is expected with it.
        struct Case {
            const char* method;
            SourceTimecode timecode;
            const char* how;
            const char* timecode_line;
            const char* message_ending = "";
        } cases[] = {
            {"timecode", source_timecode_of_label({10, 0, 20, 0}, {25, false, false}, "tmcd"),
             "\nСпособ: по таймкоду\n", "\n⏱ Таймкод: 10:00:20:00 (25 fps NDF)\n"},
            {"ltc", source_timecode_of_label({1, 0, 0, 0}, {30, true, true}, "ltc"),
             "\nСпособ: по LTC таймкоду\n", "\n⏱ Таймкод: 01:00:00;00 (29.97 fps DF, LTC)\n"},
            {"sound", source_timecode_of_label({0, 0, 1, 5}, {24, true, false}, "tmcd"),
             "\nСпособ: по звуку\n", "\n⏱ Таймкод: 00:00:01:05 (23.976 fps NDF)\n"},
            // The recording's 00:00:00:00 puts this clip at +1.0 s by its timecode, the sound at
            // +3.0 s: the tooltip warns.
            {"sound", source_timecode_of_label({0, 0, 1, 0}, {25, false, false}, "tmcd"),
             "\n⚠️ Таймкод расходится со звуком на -2.000с\n",
             "\n⏱ Таймкод: 00:00:01:00 (25 fps NDF)\n"},
            {"timecode", source_timecode_of_label({0, 0, 3, 0}, {25, false, false}, "tmcd"),
             "\nСпособ: по таймкоду\n⚠️ Звук не подтвердил "
             "таймкод\n",
             "\n⏱ Таймкод: 00:00:03:00 (25 fps NDF)\n",
             " (⚠️ звук не подтвердил таймкод)"},
        };
        for (const Case& k : cases) {
            TimelineClip c = clip(3.0, 20.0, QStringLiteral("synced"), QStringLiteral("A001.mov"));
            SyncResultEntry match;
            match.synced = true;
            match.offset = 3.0;
            match.sync_method = QString::fromLatin1(k.method);
            match.message = QStringLiteral("⚡ Синхронизировано по таймкоду") +
                            QString::fromUtf8(k.message_ending);
            match.video_timecode = k.timecode;
            // The recording starts at 00:00:00:00 in the clip's own frame rate, so the clip's
            // timecode is directly its place on the recording. In the fourth case that is 1.0 s
            // against the offset of 3.0 s, hence -2.000; in the fifth it is 3.0 s and agrees.
            match.audio_timecode = source_timecode_of_label({0, 0, 0, 0}, k.timecode.rate, "bext");
            c.match_result = match;
            widget->set_clips({c}, std::vector{recording(100)});
            const QString tip = find(*widget, "clip_0")->tooltip;
            // The tooltip is searched for the piece, not compared as a whole, and printed in full
            // on failure.
            QVERIFY2(tip.contains(QString::fromUtf8(k.how)), qPrintable(tip));
            QVERIFY2(tip.contains(QString::fromUtf8(k.timecode_line)), qPrintable(tip));
        }
    }

    void ruler_step_and_time_format() {
        // The argument is pixels per second and the result the seconds between marks, picked so
        // that marks stay a readable distance apart: 5 s at 20 is 100 px, 15 s at 5 is 75 px, 1 s
        // at 60 is 60 px.
        QCOMPARE(TimelineWidget::ruler_step(20), 5.0);
        QCOMPARE(TimelineWidget::ruler_step(5), 15.0);
        // A scale of 0 must still give a usable step. At 0.001 px a second the result is 14400 s,
        // four hours, although that spans just 14.4 px.
        QCOMPARE(TimelineWidget::ruler_step(0), 600.0);
        QCOMPARE(TimelineWidget::ruler_step(60), 1.0);
        QCOMPARE(TimelineWidget::ruler_step(0.001), 14400.0);
        // 3725 s is 1 h, 2 min and 5 s. The hours appear for times of an hour or more, and
        // fractions of a second are dropped: 75.9 becomes 01:15.
        QCOMPARE(TimelineWidget::format_time(3725), QStringLiteral("01:02:05"));
        QCOMPARE(TimelineWidget::format_time(75.9), QStringLiteral("01:15"));
        QCOMPARE(TimelineWidget::format_time(0), QStringLiteral("00:00"));
        QCOMPARE(TimelineWidget::format_time(21600), QStringLiteral("06:00:00"));
    }

    void hit_test_in_drawing_order() {
        auto widget = make();
        widget->set_clips({clip(0, 10), clip(2, 10), clip(0, 10), clip(0, 10), clip(0, 10)},
                          std::vector{recording(100)});
        // Overlapping clips lie in lanes of their own: the point over each picks that one, and
        // hovering it shows its own tooltip.
        for (int i = 0; i < 5; ++i) {
            const QString tag = QStringLiteral("clip_%1").arg(i);
            const DrawnItem* item = find(*widget, tag);
            QCOMPARE(widget->hit_test(item->x1 + 30, item->y1 + 10)->tag, tag);
            // The move goes to the canvas, which is the widget that tracks the pointer, in the
            // same coordinates as the drawn items.
            QTest::mouseMove(widget->canvas(), QPoint(int(item->x1) + 30, int(item->y1) + 10));
            QCOMPARE(widget->hovered_tag(), tag);
        }
        const DrawnItem* first = find(*widget, "clip_0");
        // Edges included.
        QCOMPARE(widget->hit_test(first->x2, first->y2)->tag, QStringLiteral("clip_0"));
        // The recording's bar starts at y 31, a little below the top of its row: y 31 hits it and
        // y 30 falls into the gap, where the result is null.
        QCOMPARE(widget->hit_test(5, 28 + 3)->tag, QStringLiteral("audio_0"));
        QVERIFY(!widget->hit_test(5, 28 + 2));
        QVERIFY(!widget->hit_test(first->x2 + 1, first->y1 + 1));
    }

    void items_out_of_view_are_not_entered() {
        auto widget = make();
        widget->set_clips({clip(0, 5), clip(100, 5)}, std::vector{recording(200)});
        QVERIFY(find(*widget, "clip_0"));
        QVERIFY(!find(*widget, "clip_1"));  // starts at 2000 px on a canvas about 800 wide
        widget->scroll_to_fraction(0.5);    // 100 s of 200: offset 2000 px
        QCOMPARE(widget->offset_x(), 2000.0);
        QVERIFY(!find(*widget, "clip_0"));
        // Drawn coordinates are relative to the view: the clip starts at 100 s or 2000 px, less
        // the scroll offset of 2000 px.
        QCOMPARE(find(*widget, "clip_1")->x1, 0.0);
    }

    void wheel_zoom_is_clamped() {
        auto widget = make();
        QWidget* canvas = widget->canvas();
        send_wheel(canvas, 120);
        // One notch multiplies the scale by 1.15 and the opposite one takes it back. The way back
        // is compared with a tolerance, since the two steps need not cancel exactly in floating
        // point.
        QCOMPARE(widget->get_scale(), 2.0 * 1.15);
        send_wheel(canvas, -120);
        QVERIFY(qAbs(widget->get_scale() - 2.0) < 1e-12);
        // The limits are 0.01 and 20. They hold for set_scale and for the wheel alike, so a
        // further notch at either end changes nothing.
        widget->set_scale(0.001);
        QCOMPARE(widget->get_scale(), 0.01);
        send_wheel(canvas, -120);
        QCOMPARE(widget->get_scale(), 0.01);
        widget->set_scale(25);
        QCOMPARE(widget->get_scale(), 20.0);
        send_wheel(canvas, 120);
        QCOMPARE(widget->get_scale(), 20.0);
    }

    // The moment under the pointer stays there, and the owner hears of the new scale.
    void wheel_zooms_about_the_pointer() {
        auto widget = make();
        // The recording is long enough that the offsets needed below stay clear of both scroll
        // limits. A clamped offset could not keep the moment in place.
        widget->set_clips({clip(0, 10)}, std::vector{recording(400)});
        double reported = 0;
        widget->set_on_scale_changed([&](double scale) { reported = scale; });
        widget->scroll_by_units(10);
        // The scroll offset is 200 px, so x 300 shows (200 + 300) / 20 = 25 s. After the first
        // notch there are 23 px a second, and the offset has to become 25 * 23 - 300 = 275 px for
        // that moment to stay put.
        const double moment = (widget->offset_x() + 300) / widget->pixels_per_second();
        for (int delta : {120, 120, -120, 120}) {
            send_wheel(widget->canvas(), delta, 300);
            // The callback has run by the time the wheel event returns, and it gets the new scale,
            // not the notch.
            QCOMPARE(reported, widget->get_scale());
            QVERIFY(qAbs((widget->offset_x() + 300) / widget->pixels_per_second() - moment) < 1e-9);
        }
    }

    // A clip running off either edge keeps its label on the part that is still in view.
    void labels_stay_on_partly_visible_clips() {
        auto widget = make();
        const double width = widget->canvas()->width();
        widget->set_clips({clip(30, 60, "synced", "A.mov")}, std::vector{recording(400)});
        const DrawnItem* right = find(*widget, "clip_0");  // 600 .. 1800 px
        QVERIFY(!right->label.isEmpty());
        // The clip goes on past the canvas, so the label is centred between its start at 600 px
        // and the right edge, not at its true middle of 1200 px.
        QCOMPARE(right->label_x, (600 + width) / 2);
        widget->scroll_by_units(85);  // offset 1700: 100 px of it left
        const DrawnItem* left = find(*widget, "clip_0");
        QVERIFY(!left->label.isEmpty());
        // The clip ends at 1800 px and the view starts at 1700, so 0 to 100 px is visible and the
        // label sits at 50.
        QCOMPARE(left->label_x, 50.0);
    }

    void scroll_commands_clamp() {
        auto widget = make();
        widget->set_clips({clip(0, 5)}, std::vector{recording(100)});  // W = 2000 px
        // The furthest offset still fills the canvas: the content's width less the view's.
        const double largest = 2000.0 - widget->canvas()->width();
        // A unit is 20 px at this scale, so three make 60. Ten back would lead to -140 and stop at
        // 0.
        widget->scroll_by_units(3);
        QCOMPARE(widget->offset_x(), 60.0);
        widget->scroll_by_units(-10);
        QCOMPARE(widget->offset_x(), 0.0);
        widget->scroll_by_pages(1);
        // A page is the canvas's width, unless less than that is left to scroll.
        QCOMPARE(widget->offset_x(), std::min(largest, double(widget->canvas()->width())));
        widget->scroll_by_pages(5);
        QCOMPARE(widget->offset_x(), largest);
        // 0.10049 of 2000 px is 200.98; the offset drops the fraction, which keeps it equal to the
        // scroll bar's whole number.
        widget->scroll_to_fraction(0.10049);
        QCOMPARE(widget->offset_x(), 200.0);  // truncated
        QCOMPARE(widget->scroll_bar()->value(), 200);
        QCOMPARE(widget->scroll_bar()->maximum(), int(largest));
        // The bar's own arrow step goes through the same arithmetic.
        widget->scroll_bar()->triggerAction(QAbstractSlider::SliderSingleStepAdd);
        QCOMPARE(widget->offset_x(), 220.0);
    }

    void fit_all_fits_or_only_resets_scroll() {
        auto widget = make();
        widget->set_clips({clip(0, 5)}, std::vector{recording(400)});
        widget->scroll_by_units(2);
        widget->fit_all();
        QCOMPARE(widget->offset_x(), 0.0);
        // At scale 1 a second is 10 px, so 400 s take 4000 px and the fitting scale is the
        // canvas's width over 4000. Everything is then in view and the bar has no range left.
        QCOMPARE(widget->get_scale(), widget->canvas()->width() / 4000.0);
        QCOMPARE(widget->scroll_bar()->maximum(), 0);

        auto narrow = make({50, 300});
        // Checks the set-up first: a minimum size in the layout could have kept the canvas wider
        // than asked for, and the rest would then test the ordinary case.
        QVERIFY2(narrow->canvas()->width() <= 50,
                 qPrintable(QString::number(narrow->canvas()->width()) + " " +
                            QString::number(narrow->width())));
        narrow->set_clips({clip(0, 5)}, std::vector{recording(400)});
        narrow->scroll_by_units(2);
        narrow->fit_all();
        QCOMPARE(narrow->offset_x(), 0.0);
        // 50 / 4000 is 0.0125, which lies within the scale's limits, so it is the narrow canvas
        // that makes fit_all leave the scale at 2.0. The scroll still goes back to 0.
        QCOMPARE(narrow->get_scale(), 2.0);
    }

    void small_steps_are_a_click_large_ones_a_drag() {
        auto widget = make();
        int clicks = 0;
        QString clicked;
        widget->set_on_clip_click([&](const TimelineClip& c, int) {
            ++clicks;
            clicked = c.name;
        });
        widget->set_clips({clip(0, 30, "synced", "a.mov")}, std::vector{recording(100)});
        QWidget* canvas = widget->canvas();
        // Ten pixels below the clip's top edge. Panning here is sideways, so the same y stays good
        // for the whole test.
        const int y = static_cast<int>(find(*widget, "clip_0")->y1) + 10;
        // Several 3 px steps pan the view but still count as a click.
        QTest::mousePress(canvas, Qt::LeftButton, {}, QPoint(200, y));
        for (int x : {197, 194, 191}) QTest::mouseMove(canvas, QPoint(x, y));
        QTest::mouseRelease(canvas, Qt::LeftButton, {}, QPoint(191, y));
        // The steps are judged one by one: three of 3 px add up to a pan of 9 px and the release
        // is still a click. This keeps a slightly unsteady hand from losing its click.
        QCOMPARE(clicks, 1);
        QCOMPARE(clicked, QStringLiteral("a.mov"));
        QCOMPARE(widget->offset_x(), 9.0);
        // One step of 4 px makes it a drag.
        QTest::mousePress(canvas, Qt::LeftButton, {}, QPoint(200, y));
        QTest::mouseMove(canvas, QPoint(196, y));
        QTest::mouseRelease(canvas, Qt::LeftButton, {}, QPoint(196, y));
        QCOMPARE(clicks, 1);
        // Dragging left of the start never scrolls below 0.
        QTest::mousePress(canvas, Qt::LeftButton, {}, QPoint(100, y));
        QTest::mouseMove(canvas, QPoint(400, y));
        QTest::mouseRelease(canvas, Qt::LeftButton, {}, QPoint(400, y));
        // The offset stood at 9 + 4 = 13 px; dragging 300 px to the right would make it -287.
        QCOMPARE(widget->offset_x(), 0.0);
        // A click on a recording does nothing.
        QTest::mouseClick(canvas, Qt::LeftButton, {}, QPoint(300, 28 + 10));
        QCOMPARE(clicks, 1);
    }

    void hover_shows_at_once_and_drag_hides() {
        auto widget = make();
        widget->set_clips({clip(0, 30, "synced", "a.mov")}, std::vector{recording(100)});
        QWidget* canvas = widget->canvas();
        const int y = static_cast<int>(find(*widget, "clip_0")->y1) + 10;
        QTest::mouseMove(canvas, QPoint(100, y));
        // Checked right after the move with no waiting in between, so a tooltip shown after a
        // delay would fail.
        QVERIFY(widget->tooltip().visible());
        QCOMPARE(widget->hovered_tag(), QStringLiteral("clip_0"));
        const QPoint expected = canvas->mapToGlobal(QPoint(100, y)) + QPoint(12, 8);
        // The tooltip sits 12 px right of the pointer and 8 px below it, in screen coordinates.
        QCOMPARE(widget->tooltip().window()->pos(), expected);
        QTest::mouseMove(canvas, QPoint(100, 28 + 10));  // onto the recording: replaced
        QCOMPARE(widget->hovered_tag(), QStringLiteral("audio_0"));
        QVERIFY(widget->tooltip().visible());
        // Zooming moves the items under a still pointer, so the tooltip goes away, while the tag
        // stays until the next move decides what is being hovered.
        send_wheel(canvas, 120);  // hidden, tag kept
        QVERIFY(!widget->tooltip().visible());
        QCOMPARE(widget->hovered_tag(), QStringLiteral("audio_0"));
        QTest::mouseMove(canvas, QPoint(100, 400));  // off every item
        QVERIFY(widget->hovered_tag().isEmpty());
        widget->clear();
        QVERIFY(widget->clip_rects().empty());
        // With the clips and recordings gone, the total falls back to the 150 s floor.
        QCOMPARE(widget->total_duration(), 150.0);
    }
};

QTEST_MAIN(TimelineTest)
#include "timeline_test.moc"
