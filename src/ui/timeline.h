#pragma once
// The project timeline: a time ruler, one track per recording, every clip at the position its
// sync offset gives, coloured by its sync state. Hover shows a clip's details, a click reports
// the clip to the owner, the wheel zooms about the left edge, a drag pans, a scroll bar scrolls.
// Everything is drawn again from the lists last handed in on every change; nothing is cached
// between redraws. UI thread only.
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
    bool bold = false;
    bool contains(double x, double y) const { return x >= x1 && x <= x2 && y >= y1 && y <= y2; }
};

// The borderless hover window of the timeline.
class TimelineTooltip {
  public:
    // Hides any tooltip that is up, then opens one at screen position (x + 12, y + 8) with one
    // label per line of text.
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

    static constexpr double kMinScale = 0.01;
    static constexpr double kMaxScale = 20.0;
    static constexpr double kDefaultTotal = 150.0;
    static constexpr double kUnknownRecording = 21600.0;  // a recording of unknown length: 6 h
    static constexpr int kRulerHeight = 28;
    static constexpr int kTrackHeight = 36;

    explicit TimelineWidget(QWidget* parent = nullptr, ClipClick on_clip_click = {});
    ~TimelineWidget() override;

    void set_on_clip_click(ClipClick callback) { on_clip_click_ = std::move(callback); }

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

    // The first drawn item (recordings, then clips, in list order) whose rectangle holds the
    // canvas point, edges included; null when none.
    const DrawnItem* hit_test(double x, double y) const;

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

    // Ruler step (s) for a drawing scale of p pixels per second: the first of the fixed steps
    // at least 60 px wide.
    static double ruler_step(double pixels_per_second);
    // "MM:SS", or "HH:MM:SS" from one hour on, of the whole seconds (truncated).
    static QString format_time(double seconds);
    // text cut to its first limit - 1 characters and "…" when longer than limit (characters
    // counted as code points); at least one character is kept.
    static QString cut_label(const QString& text, int limit);

  private:
    friend class TimelineCanvas;

    void redraw();
    void rebuild_items();
    void update_scroll_bar();
    void on_scroll_action(int action);
    void place_recording(int track, const TimelineRecording& recording);
    void place_clip(int index, int track, const TimelineClip& clip);

    // Canvas events.
    void paint(QPainter& painter);
    void press(double x);
    void drag(double x);
    void release(double x, double y);
    void wheel(int delta);
    void hover(double x, double y, const QPoint& global);
    void leave();

    ClipClick on_clip_click_;
    std::vector<TimelineClip> clips_;
    std::vector<TimelineRecording> audio_clips_;
    double total_duration_ = kDefaultTotal;
    double scale_ = 2.0;
    double offset_x_ = 0.0;
    double timeline_shift_ = 0.0;
    std::optional<double> drag_start_;
    bool drag_moved_ = false;
    std::vector<DrawnItem> clip_rects_;
    // Labels laid out once and kept across paints, plain and bold: shaping a label again at
    // every paint (its emoji glyph decoded anew each time) made one paint of a few hundred clips
    // cost tens of milliseconds, paid at every list refresh of a sync run.
    QHash<QString, QStaticText> label_texts_[2];
    QString hovered_tag_;
    bool drawn_once_ = false;

    QLabel* title_ = nullptr;
    TimelineCanvas* canvas_ = nullptr;
    QScrollBar* scroll_bar_ = nullptr;
    TimelineTooltip tooltip_;
};

// Video duration as the timeline reads it: video_duration, else the media info's, else 10 s.
double clip_duration(const TimelineClip& clip);

}  // namespace corvalo::ui
