#pragma once
// The project timeline: a time ruler, then each recording as a track with its synced clips in as
// many lanes beneath it as they need so that none covers another, then the clips without a match
// in a group of their own, side by side. Clips are coloured by their sync state and carry a stripe
// in their camera's colour. Hover shows a clip's details, a click reports the clip to the owner,
// the wheel zooms about the pointer, a drag pans, the scroll bars scroll. Rows shrink to fit the
// canvas down to a readable height, then scroll. Everything is drawn again from the lists last
// handed in on every change. UI thread only.
#include <QColor>
#include <QFrame>
#include <QHash>
#include <QPointer>
#include <QStaticText>
#include <QString>
#include <QWidget>
#include <functional>
#include <optional>
#include <vector>

#include "engine/records.h"

class QScrollBar;
class QLabel;

namespace corvalo::ui {

// A camera clip as the timeline reads it.
struct TimelineClip {
    QString name;  // empty: "Clip N" by its position
    QString path;
    QString status = QStringLiteral("pending");  // "synced", "failed", anything else is waiting
    double offset = 0.0;                         // recording time (s) of the clip's first sample
    std::optional<double> video_duration;
    double info_duration = 0.0;  // duration of the media info; 0 when unknown
    std::optional<SyncResultEntry> match_result;
    QString camera;          // the camera (card or folder) it came from; empty when unknown
    QString failure_reason;  // why the last run left it unsynced; empty when none was given
};

// A recording as the timeline reads it.
struct TimelineRecording {
    QString name;
    QString path;
    double duration = 0.0;  // 0 when not yet known
};

// One drawn item: its rectangle in canvas pixels (x1 clamped to 0 from the left), its label as
// drawn and its tooltip text.
struct DrawnItem {
    QString tag;    // "audio_<track>" or "clip_<index>"
    QString type;   // "audio" or "video"
    int index = 0;  // position in the list it came from
    double x1 = 0, y1 = 0, x2 = 0, y2 = 0;
    QString label;  // empty: none
    double label_x = 0;
    QString tooltip;
    QColor fill, outline;
    QColor stripe;  // the camera's colour; invalid: none
    QColor text;
    bool bold = false;
    bool contains(double x, double y) const { return x >= x1 && x <= x2 && y >= y1 && y <= y2; }
};

// Where a popup of that size goes so that it stays on the screen that holds anchor: where wanted,
// or moved to the other side of the anchor, or pushed in from the edge.
QPoint on_screen(const QRect& wanted, const QPoint& anchor);

// The borderless hover window of the timeline.
class TimelineTooltip {
  public:
    // Hides any tooltip that is up, then opens one at screen position (x + 12, y + 8) with one
    // label per line of text, kept on the screen (see on_screen).
    void show(const QString& text, int x, int y);
    void hide();
    bool visible() const { return !window_.isNull(); }
    QWidget* window() const { return window_; }

  private:
    QPointer<QWidget> window_;
};

class TimelineCanvas;

class TimelineWidget : public QFrame {
    Q_OBJECT
  public:
    using ClipClick = std::function<void(const TimelineClip& clip, int index)>;
    using ScaleChanged = std::function<void(double scale)>;

    static constexpr double kMinScale = 0.01;
    static constexpr double kMaxScale = 20.0;
    static constexpr double kDefaultTotal = 150.0;
    static constexpr double kUnknownRecording = 21600.0;  // a recording of unknown length: 6 h
    static constexpr int kRulerHeight = 28;
    static constexpr int kTrackHeight = 36;
    static constexpr int kMinTrackHeight = 18;  // rows shrink to fit down to this, then scroll

    explicit TimelineWidget(QWidget* parent = nullptr, ClipClick on_clip_click = {});
    ~TimelineWidget() override;

    void set_on_clip_click(ClipClick callback) { on_clip_click_ = std::move(callback); }
    // Called after the widget changed its own scale (wheel zoom), so the owner's controls follow.
    void set_on_scale_changed(ScaleChanged callback) { on_scale_changed_ = std::move(callback); }

    // clips: all that is to be drawn; audio_clips absent keeps the recordings given before;
    // total_duration absent or not above 0 derives the scrollable length from the lists.
    void set_clips(std::vector<TimelineClip> clips,
                   std::optional<std::vector<TimelineRecording>> audio_clips = std::nullopt,
                   std::optional<double> total_duration = std::nullopt);
    // Clamps to 0.01 .. 20.0.
    void set_scale(double scale);
    double get_scale() const { return scale_; }
    // Scroll to the start and zoom so the whole length fits the canvas (only the scroll
    // position is reset on a canvas 50 px wide or less).
    void fit_all();
    // Empties both lists and the drawn items, hides the tooltip; scale, scroll and shift stay.
    void clear();

    // Scroll bar commands: to a fraction of the scrollable width, by 20 px units, by pages.
    void scroll_to_fraction(double fraction);
    void scroll_by_units(int units);
    void scroll_by_pages(int pages);

    // The item drawn on top at the canvas point (the last drawn whose rectangle holds it, edges
    // included); null when none.
    const DrawnItem* hit_test(double x, double y) const;
    // Row of each clip (by its index in clips()) and of each recording; the first row is 0.
    int clip_row(int index) const { return clip_rows_.at(index); }
    int recording_row(int index) const { return recording_rows_.at(index); }
    // The first row of the group of unsynced clips, -1 when there is none.
    int unsynced_row() const { return unsynced_row_; }
    int row_count() const { return row_count_; }
    int row_height() const { return row_height_; }
    double offset_y() const { return offset_y_; }
    QScrollBar* vertical_bar() const { return vertical_bar_; }
    // Zoom by one wheel step (in when steps > 0) about canvas x.
    void zoom_at(double x, int steps);

    double total_duration() const { return total_duration_; }
    double timeline_shift() const { return timeline_shift_; }
    double offset_x() const { return offset_x_; }
    double pixels_per_second() const { return scale_ * 10.0; }
    const std::vector<DrawnItem>& clip_rects() const { return clip_rects_; }
    const std::vector<TimelineClip>& clips() const { return clips_; }
    const std::vector<TimelineRecording>& audio_clips() const { return audio_clips_; }
    const QString& hovered_tag() const { return hovered_tag_; }
    QWidget* canvas() const;
    QScrollBar* scroll_bar() const { return scroll_bar_; }
    const TimelineTooltip& tooltip() const { return tooltip_; }
    QString empty_message() const;
    // The heading of the group of unsynced clips: "Без синхронизации (N)".
    QString unsynced_title() const;

    // Ruler step (s) for a drawing scale of p pixels per second: the first of the fixed steps
    // at least 60 px wide.
    static double ruler_step(double pixels_per_second);
    // "MM:SS", or "HH:MM:SS" from one hour on, of the whole seconds (truncated).
    static QString format_time(double seconds);

  private:
    friend class TimelineCanvas;

    void redraw();
    void rebuild_items();
    void update_scroll_bar();
    void on_scroll_action(int action);
    void layout_rows();
    void update_row_height();
    double row_top(int row) const;
    void place_recording(int index, const TimelineRecording& recording);
    void place_clip(int index, const TimelineClip& clip);
    QColor camera_colour(const QString& camera);

    // Canvas events.
    void paint(QPainter& painter);
    void press(double x);
    void drag(double x, double y);
    void release(double x, double y);
    void wheel(double x, int delta);
    void hover(double x, double y, const QPoint& global);
    void leave();

    ClipClick on_clip_click_;
    ScaleChanged on_scale_changed_;
    std::vector<TimelineClip> clips_;
    std::vector<TimelineRecording> audio_clips_;
    double total_duration_ = kDefaultTotal;
    double scale_ = 2.0;
    double offset_x_ = 0.0;
    double timeline_shift_ = 0.0;
    std::optional<double> drag_start_;
    double drag_start_y_ = 0.0;
    bool drag_moved_ = false;
    std::vector<DrawnItem> clip_rects_;
    // The layout by recording, made in set_clips: rows, and the timeline start of each clip.
    std::vector<int> clip_rows_;
    std::vector<int> recording_rows_;
    std::vector<double> clip_starts_;
    std::vector<QString> clip_tooltips_;
    int unsynced_row_ = -1;
    int row_count_ = 0;
    int row_height_ = kTrackHeight;
    double offset_y_ = 0.0;
    QHash<QString, QColor> camera_colours_;
    // Labels laid out once and kept across paints, plain and bold: shaping a label again at
    // every paint (its emoji glyph decoded anew each time) made one paint of a few hundred clips
    // cost tens of milliseconds, paid at every list refresh of a sync run.
    QHash<QString, QStaticText> label_texts_[2];
    QString hovered_tag_;
    bool drawn_once_ = false;

    QLabel* title_ = nullptr;
    TimelineCanvas* canvas_ = nullptr;
    QScrollBar* scroll_bar_ = nullptr;
    QScrollBar* vertical_bar_ = nullptr;
    TimelineTooltip tooltip_;
};

// Video duration as the timeline reads it: video_duration, else the media info's, else 10 s.
double clip_duration(const TimelineClip& clip);

}  // namespace corvalo::ui
