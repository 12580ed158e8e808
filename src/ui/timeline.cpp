/*
 * Lays out recordings and their matched clips in rows against a time ruler, paints them and
 * answers scrolling, zooming, hovering and clicks. set_clips() works in seconds and fixes the
 * total length, the shift, the rows and the starts. Changes of scale, offset or size then go
 * through redraw(), which turns these into pixel rectangles in clip_rects_ and asks for a repaint.
 * Painting and hit testing read the same rectangles, so what is drawn and what can be clicked
 * agree. The canvas forwards its events, while the widget holds the state. Row tables must match
 * the lists before redraw(), because they are read by index.
 */
#include "ui/timeline.h"

#include <QFileInfo>
#include <QFontMetricsF>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QScreen>
#include <QScrollBar>
#include <QTextOption>
#include <QVBoxLayout>
#include <QWheelEvent>
#include <algorithm>
#include <cmath>

#include "controllers/media_item.h"
#include "engine/timecode/timecode_sync.h"
#include "shared/interface_constants.h"
#include "ui/elide.h"
#include "ui/fonts.h"
#include "ui/style.h"

namespace corvalo::ui {
namespace {

// The light colour set (the program always runs in the light appearance). Fills that carry white
// text are dark enough for it (contrast at least 4.5:1).
namespace colour {
const QColor background("#F5F5FA");
const QColor grid("#E0E0EA");
const QColor ruler_background("#EEEEF4");
const QColor ruler_text("#6B7280");
const QColor ruler_line("#D0D0DA");
const QColor empty_text("#9CA3AF");
const QColor video_fill(brand::hover);
const QColor video_outline("#3730A3");
const QColor audio_fill("#047857");
const QColor audio_outline("#065F46");
const QColor clip_text("#FFFFFF");
const QColor synced_fill("#15803D");
const QColor synced_outline("#166534");
const QColor failed_fill("#B91C1C");
const QColor failed_outline("#991B1B");
const QColor group_text("#4B5563");
}  // namespace colour

// Camera stripes: hues far apart, assigned in the order cameras first appear.
const char* const kCameraColours[] = {"#F59E0B", "#0EA5E9", "#EC4899", "#A855F7",
                                      "#14B8A6", "#F97316", "#84CC16", "#64748B"};
constexpr double kStripeWidth = 4.0;

// Tick distances in seconds, in ascending order because ruler_step() takes the first one that
// fits.
constexpr double kRulerSteps[] = {1,   2,   5,    10,   15,   30,   60,   120,
                                  300, 600, 1200, 1800, 3600, 7200, 14400};
constexpr double kZoomStep = 1.15;
constexpr int kScrollUnit = 20;
// Row lines are drawn for at least this many tracks, so a short or empty list still shows a grid.
constexpr int kMinTracks = 6;
// Estimated pixels per character, used to turn a width into a character limit: 140 px allow 20
// characters.
constexpr double kCharWidth = 7.0;
constexpr qsizetype kLabelCacheSize = 4096;  // laid-out labels kept per font before starting afresh

QFont canvas_font(const QString& family, int points, bool bold = false, bool italic = false) {
    QFont font(family);
    font.setPointSize(points);
    font.setBold(bold);
    font.setItalic(italic);
    return font;
}

QFont system_font(int points) { return canvas_font(QStringLiteral("Segoe UI"), points); }
QFont interface_font(int points, bool bold = false, bool italic = false) {
    return canvas_font(QString::fromUtf8(FONT_FAM), points, bold, italic);
}

// Dash lengths count in pen widths; with a width of 1, on and off are pixels.
QPen dashed_pen(const QColor& colour, qreal on, qreal off) {
    QPen pen(colour);
    pen.setWidth(1);
    pen.setDashPattern({on, off});
    return pen;
}

QString clip_name(const TimelineClip& clip, int index) {
    return clip.name.isEmpty() ? QStringLiteral("Clip %1").arg(index + 1) : clip.name;
}

QString clip_tooltip(const TimelineClip& clip, double duration) {
    QStringList lines;
    lines << QStringLiteral("🎬 ") + (clip.name.isEmpty() ? QStringLiteral("?") : clip.name);
    // Lets the timecode lookup below read match even when the clip has no result; the details of
    // the synced state test match_result themselves.
    const SyncResultEntry empty_match;
    const SyncResultEntry& match = clip.match_result ? *clip.match_result : empty_match;
    if (clip.status == QLatin1String("synced")) {
        lines << QStringLiteral("✅ Синхронизирован: ") + signed_fixed(clip.offset, 3) +
                     QStringLiteral("с");
        const QString audio_path = match.audio_path.value_or(QString());
        if (clip.match_result && !audio_path.isEmpty()) {
            lines << QStringLiteral("🎙 Рекордер: ") + QFileInfo(audio_path).fileName();
        }
        if (clip.match_result && !sync_method_text(match.sync_method).isEmpty())
            lines << QStringLiteral("Способ: ") + sync_method_text(match.sync_method);
        if (clip.match_result && !timecode_warning(match).isEmpty())
            lines << timecode_warning(match);
        if (clip.match_result && match.confidence > 0) {
            // confidence is a fraction, so 0.873 reads 87%; zero or less shows no line.
            lines << QStringLiteral("Уверенность: %1%").arg(std::lround(match.confidence * 100.0));
        }
        // A drift below half a millisecond per minute, in either direction, is left out.
        if (clip.match_result && std::abs(match.drift_ms_per_min) >= 0.5) {
            lines << QStringLiteral("Дрифт: ") + signed_fixed(match.drift_ms_per_min, 1) +
                         QStringLiteral(" мс/мин");
        }
        if (clip.match_result && match.is_phase_inverted.value_or(false))
            lines << QStringLiteral("⚠️ Противофаза!");
    } else if (clip.status == QLatin1String("failed")) {
        lines << QStringLiteral("❌ Совпадение не найдено");
        // The engine's plain "no match" adds nothing to the line above.
        QString plain = clip.failure_reason;
        // One closing full stop is ignored in the comparison, but the reason is shown with it.
        if (plain.endsWith(QLatin1Char('.'))) plain.chop(1);
        if (!plain.isEmpty() && plain != QStringLiteral("Совпадение не найдено"))
            lines << QStringLiteral("Причина: ") + clip.failure_reason;
    } else {
        lines << QStringLiteral("⏳ Ожидает синхронизации");
    }
    // A timecode stored in the match itself goes first; video_info is asked when there is none.
    const std::optional<SourceTimecode> timecode =
        match.video_timecode ? match.video_timecode : match.video_info.timecode();
    if (timecode)
        lines << QStringLiteral("⏱ Таймкод: ") +
                     QString::fromStdString(describe_timecode(*timecode));
    if (!clip.camera.isEmpty()) lines << QStringLiteral("📷 Камера: ") + clip.camera;
    lines << QStringLiteral("Длительность: ") + TimelineWidget::format_time(duration);
    lines << QStringLiteral("Путь: ") + (clip.path.isEmpty() ? QStringLiteral("?") : clip.path);
    return lines.join(QLatin1Char('\n'));
}

}  // namespace

double clip_duration(const TimelineClip& clip) {
    // A zero or negative length counts as unknown and falls through to the next source.
    if (clip.video_duration && *clip.video_duration > 0) return *clip.video_duration;
    if (clip.info_duration > 0) return clip.info_duration;
    return FALLBACK_CLIP_DURATION;
}

// ---------------------------------------------------------------------------------------------
// The drawing surface; every event goes to the widget, which owns the state.

class TimelineCanvas : public QWidget {
  public:
    explicit TimelineCanvas(TimelineWidget* owner) : QWidget(owner), owner_(owner) {
        // Without tracking, move events arrive just while a button is held, and hover() would not
        // run.
        setMouseTracking(true);
        setCursor(Qt::PointingHandCursor);
        setFocusPolicy(Qt::NoFocus);
        setMinimumSize(1, 1);
        setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
    }

  protected:
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        owner_->paint(painter);
    }
    // Row height, visible items and both scroll bars depend on the canvas size, so a resize needs
    // a new layout and not just a repaint.
    void resizeEvent(QResizeEvent*) override { owner_->redraw(); }
    void mousePressEvent(QMouseEvent* event) override {
        if (event->button() == Qt::LeftButton) {
            // press() takes x alone; the vertical start is stored right after it, and drag() needs
            // both.
            owner_->press(event->position().x());
            owner_->drag_start_y_ = event->position().y();
        }
    }
    void mouseMoveEvent(QMouseEvent* event) override {
        if (event->buttons() & Qt::LeftButton) {
            owner_->drag(event->position().x(), event->position().y());
        } else {
            // The global position goes along because the tooltip is a window of its own, placed in
            // screen coordinates.
            owner_->hover(event->position().x(), event->position().y(),
                          event->globalPosition().toPoint());
        }
    }
    void mouseReleaseEvent(QMouseEvent* event) override {
        if (event->button() == Qt::LeftButton)
            owner_->release(event->position().x(), event->position().y());
    }
    void wheelEvent(QWheelEvent* event) override {
        const QPoint delta = event->angleDelta();
        // A turn reported on the horizontal axis alone zooms as well.
        owner_->wheel(event->position().x(), delta.y() != 0 ? delta.y() : delta.x());
        event->accept();
    }
    void leaveEvent(QEvent*) override { owner_->leave(); }

  private:
    TimelineWidget* owner_;
};

// ---------------------------------------------------------------------------------------------

QPoint on_screen(const QRect& wanted, const QPoint& anchor) {
    // The screen under the pointer decides, not the one the hint would land on. With no screen at
    // all the wanted place is returned unchanged.
    const QScreen* screen = QGuiApplication::screenAt(anchor);
    if (!screen) screen = QGuiApplication::primaryScreen();
    if (!screen) return wanted.topLeft();
    const QRect room = screen->availableGeometry();
    // On a screen 1920 px wide with the pointer at x = 1900, a 200 px hint wants 1912 to 2111.
    // That is past 1919, so it moves to 1900 - 12 - 200 = 1688.
    QPoint place = wanted.topLeft();
    // Past the right or bottom edge the hint goes to the other side of the pointer.
    if (wanted.right() > room.right()) place.setX(anchor.x() - 12 - wanted.width());
    if (wanted.bottom() > room.bottom()) place.setY(anchor.y() - 8 - wanted.height());
    // QRect::right() is left + width - 1, hence the + 1. The inner max keeps the upper bound from
    // falling below the lower one, which std::clamp requires; a hint wider than the screen then
    // starts at its left edge.
    place.setX(std::clamp(place.x(), room.left(),
                          std::max(room.left(), room.right() - wanted.width() + 1)));
    place.setY(std::clamp(place.y(), room.top(),
                          std::max(room.top(), room.bottom() - wanted.height() + 1)));
    return place;
}

// Replaces the hint on show with a new frameless window near the screen point (x, y), with one
// label for each line of the text. The window has no parent, so hide() has to end it.
void TimelineTooltip::show(const QString& text, int x, int y) {
    hide();
    auto* outer =
        new QFrame(nullptr, Qt::ToolTip | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint);
    // close() in hide() thereby deletes the window together with its labels.
    outer->setAttribute(Qt::WA_DeleteOnClose);
    // The hint must not take activation, and with it the keyboard, from the window below it.
    outer->setAttribute(Qt::WA_ShowWithoutActivating);
    outer->setObjectName(QStringLiteral("timeline_tooltip"));
    outer->setStyleSheet(
        QStringLiteral("#timeline_tooltip { background-color: #1E293B; }"
                       "QLabel { background-color: #1E293B; color: #F1F5F9; }"));
    auto* outer_layout = new QVBoxLayout(outer);
    outer_layout->setContentsMargins(1, 1, 1, 1);
    auto* inner = new QFrame(outer);
    outer_layout->addWidget(inner);
    auto* lines = new QVBoxLayout(inner);
    lines->setContentsMargins(8, 6, 8, 6);
    lines->setSpacing(0);
    for (const QString& line : text.split(QLatin1Char('\n'))) {
        auto* label = new QLabel(line, inner);
        // Names, paths and failure reasons may look like markup; as plain text they appear as they
        // are.
        label->setTextFormat(Qt::PlainText);
        label->setFont(system_font(9));
        label->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
        lines->addWidget(label);
    }
    outer->adjustSize();
    // The size must be final here, hence adjustSize() first: on_screen() decides by the hint's
    // right and bottom edges.
    outer->move(on_screen(QRect(QPoint(x + 12, y + 8), outer->size()), QPoint(x, y)));
    outer->show();
    window_ = outer;
}

void TimelineTooltip::hide() {
    if (window_) window_->close();
    window_ = nullptr;
}

// ---------------------------------------------------------------------------------------------

TimelineWidget::TimelineWidget(QWidget* parent, ClipClick on_clip_click)
    : QFrame(parent), on_clip_click_(std::move(on_clip_click)) {
    style_panel(this, QStringLiteral("white"), 12);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 6);
    layout->setSpacing(0);

    title_ = new QLabel(QStringLiteral("Таймлайн синхронизации проекта"), this);
    title_->setFont(ui_font(13, true));
    title_->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    title_->setContentsMargins(10, 8, 10, 4);
    // Ignoring the text's own width keeps a long title from setting a minimum width for the
    // widget.
    title_->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    layout->addWidget(title_);

    canvas_ = new TimelineCanvas(this);
    vertical_bar_ = new QScrollBar(Qt::Vertical, this);
    vertical_bar_->setRange(0, 0);
    vertical_bar_->setSingleStep(kScrollUnit);
    vertical_bar_->hide();
    // update_row_height() moves this bar with its signals blocked; otherwise the redraw() here
    // would lead back into this handler.
    connect(vertical_bar_, &QScrollBar::valueChanged, this, [this](int value) {
        offset_y_ = value;
        tooltip_.hide();
        redraw();
    });
    auto* canvas_row = new QHBoxLayout;
    canvas_row->setContentsMargins(6, 0, 6, 0);
    canvas_row->setSpacing(0);
    canvas_row->addWidget(canvas_, 1);
    canvas_row->addWidget(vertical_bar_);
    layout->addLayout(canvas_row, 1);

    scroll_bar_ = new QScrollBar(Qt::Horizontal, this);
    scroll_bar_->setRange(0, 0);
    scroll_bar_->setSingleStep(kScrollUnit);
    scroll_bar_->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Fixed);
    // offset_x_ holds the position and the bar follows it: an action changes offset_x_, and
    // redraw() then sets the bar from the result.
    connect(scroll_bar_, &QScrollBar::actionTriggered, this, &TimelineWidget::on_scroll_action);
    auto* bar_row = new QVBoxLayout;
    bar_row->setContentsMargins(6, 0, 6, 0);
    bar_row->addWidget(scroll_bar_);
    layout->addLayout(bar_row);
}

// The tooltip is a parentless window and would otherwise stay on the screen after the widget is
// gone.
TimelineWidget::~TimelineWidget() { tooltip_.hide(); }

QWidget* TimelineWidget::canvas() const { return canvas_; }

QString TimelineWidget::unsynced_title() const {
    int count = 0;
    // The unsynced group is laid out last, so a row below its title row is enough to identify its
    // clips. With unsynced_row_ at -1 the count is 0.
    for (int row : clip_rows_) count += row > unsynced_row_ && unsynced_row_ >= 0 ? 1 : 0;
    return QStringLiteral("Без синхронизации (%1)").arg(count);
}

QString TimelineWidget::empty_message() const {
    return QStringLiteral(
        "Добавьте видео и аудио и нажмите «Синхронизировать файлы» для построения таймлайна");
}

double TimelineWidget::ruler_step(double pixels_per_second) {
    if (pixels_per_second <= 0) return 600;
    // Takes the first step whose ticks are at least 60 px apart: at 20 px per second, 1 s and 2 s
    // give 20 and 40 px, so 5 s with 100 px is chosen.
    for (double step : kRulerSteps) {
        if (step * pixels_per_second >= 60) return step;
    }
    // Even the largest step is narrower than 60 px here; it is used all the same.
    return 14400;
}

QString TimelineWidget::format_time(double seconds) {
    // Fractions are cut, not rounded: 59.9 gives 00:59 and 3725.9 gives 01:02:05. Hours appear
    // from one full hour on.
    const long long n = static_cast<long long>(std::trunc(seconds));
    const long long h = n / 3600, m = (n % 3600) / 60, s = n % 60;
    if (h > 0) return QString::asprintf("%02lld:%02lld:%02lld", h, m, s);
    return QString::asprintf("%02lld:%02lld", m, s);
}

namespace {

bool placed_under_recording(const TimelineClip& clip, const QHash<QString, int>& recordings) {
    // A synced status is not enough: the matched recording must be in the list too, otherwise the
    // clip is laid out with the unsynced ones.
    return clip.status == QLatin1String("synced") && clip.match_result &&
           recordings.contains(clip.match_result->audio_path.value_or(QString()));
}

// Lanes for intervals given in start order: each goes into the first lane free at its start.
// Returns the lane of each and the number of lanes.
int assign_lanes(const std::vector<std::pair<double, double>>& intervals, std::vector<int>& lanes) {
    // Holds the end of the last interval in each lane. The intervals 0-10, 5-8 and 10-12 get lanes
    // 0, 1 and 0: the second starts while lane 0 is busy until 10, and the third starts just as it
    // becomes free.
    std::vector<double> lane_ends;
    lanes.clear();
    for (const auto& [start, end] : intervals) {
        // The tolerance of 1e-9 lets intervals that touch share a lane despite rounding. Start
        // order matters, as a lane remembers its last end and not the gaps before it.
        std::size_t lane = 0;
        while (lane < lane_ends.size() && lane_ends[lane] > start + 1e-9) ++lane;
        if (lane == lane_ends.size()) lane_ends.push_back(end);
        lane_ends[lane] = end;
        lanes.push_back(static_cast<int>(lane));
    }
    return static_cast<int>(lane_ends.size());
}

}  // namespace

void TimelineWidget::set_clips(std::vector<TimelineClip> clips,
                               std::optional<std::vector<TimelineRecording>> audio_clips,
                               std::optional<double> total_duration) {
    clips_ = std::move(clips);
    // Without a list of recordings the present one stays; an empty list removes them.
    if (audio_clips) audio_clips_ = std::move(*audio_clips);

    QHash<QString, int> recording_of_path;
    // insert() overwrites, so walking backwards makes the first of several recordings with one
    // path win. layout_rows() builds its map the same way, and the two must agree on which clips
    // are placed.
    for (int r = static_cast<int>(audio_clips_.size()) - 1; r >= 0; --r)
        recording_of_path.insert(audio_clips_[r].path, r);

    // Both start at 0, so clips with positive offsets cause no shift.
    double smallest = 0.0;
    double last_synced_end = 0.0;
    for (const TimelineClip& clip : clips_) {
        if (!placed_under_recording(clip, recording_of_path)) continue;
        smallest = std::min(smallest, clip.offset);
        last_synced_end = std::max(last_synced_end, clip.offset + clip_duration(clip));
    }
    // A clip that began before its recording has a negative offset. Shifting by the largest such
    // lead puts the earliest clip at 0: with an offset of -3.5 s, recordings are drawn from 3.5 s
    // on.
    timeline_shift_ = smallest < 0 ? -smallest : 0.0;

    double longest_recording = 0.0;
    for (const TimelineRecording& recording : audio_clips_)
        longest_recording = std::max(longest_recording, recording.duration);
    double longest_unsynced = 0.0;
    for (const TimelineClip& clip : clips_) {
        if (!placed_under_recording(clip, recording_of_path))
            longest_unsynced = std::max(longest_unsynced, clip_duration(clip));
    }
    // Every clip fits in the total, so that fitting the view shows each one whole.
    if (total_duration && *total_duration > 0) {
        // A total passed in does not contain the shift, so it is added here.
        total_duration_ = *total_duration + timeline_shift_;
    } else if (!audio_clips_.empty() && longest_recording > 0) {
        total_duration_ = std::max(longest_recording, last_synced_end) + timeline_shift_;
    } else {
        // With neither a given total nor a known recording length, a default length applies, or
        // more when matched clips reach further.
        total_duration_ = std::max(kDefaultTotal, last_synced_end + timeline_shift_);
    }
    // Unsynced clips are laid out from 0 and are not shifted, so their length is compared without
    // the shift.
    total_duration_ = std::max(total_duration_, longest_unsynced);
    // Needs the final total and shift, and must come before redraw(), which reads the row tables
    // by list index.
    layout_rows();
    redraw();
}

// Gives out rows from top to bottom: each recording, followed by the lanes of its clips, then a
// title row and lanes for the clips without a place. A recording with two lanes of clips, another
// with none and one unsynced clip take row 0, rows 1 and 2, row 3, row 4 for the title and row 5.
void TimelineWidget::layout_rows() {
    const int count = static_cast<int>(clips_.size());
    clip_rows_.assign(count, 0);
    clip_starts_.assign(count, 0.0);
    recording_rows_.assign(audio_clips_.size(), 0);
    QHash<QString, int> recording_of_path;
    for (int r = static_cast<int>(audio_clips_.size()) - 1; r >= 0; --r)
        recording_of_path.insert(audio_clips_[r].path, r);

    std::vector<std::vector<int>> under(audio_clips_.size());
    std::vector<int> unsynced;
    for (int i = 0; i < count; ++i) {
        if (placed_under_recording(clips_[i], recording_of_path)) {
            under[recording_of_path.value(*clips_[i].match_result->audio_path)].push_back(i);
        } else {
            unsynced.push_back(i);
        }
    }

    int row = 0;
    std::vector<std::pair<double, double>> intervals;
    std::vector<int> lanes;
    for (std::size_t r = 0; r < under.size(); ++r) {
        recording_rows_[r] = row++;
        std::vector<int>& members = under[r];
        // assign_lanes() needs start order. The stable sort keeps clips with equal offsets in list
        // order, so their lanes do not change between calls.
        std::stable_sort(members.begin(), members.end(),
                         [this](int a, int b) { return clips_[a].offset < clips_[b].offset; });
        intervals.clear();
        for (int i : members) {
            clip_starts_[i] = clips_[i].offset + timeline_shift_;
            intervals.emplace_back(clip_starts_[i], clip_starts_[i] + clip_duration(clips_[i]));
        }
        const int lane_count = assign_lanes(intervals, lanes);
        // Lanes count from 0 within one recording; row is the first row below it at this point.
        for (std::size_t k = 0; k < members.size(); ++k) clip_rows_[members[k]] = row + lanes[k];
        row += lane_count;
    }

    // Clips without a match have no place in time: side by side from the start, in list order,
    // a new lane when the next one would run past the end.
    unsynced_row_ = unsynced.empty() ? -1 : row++;
    double cursor = 0.0;
    int lane_row = row;
    for (int i : unsynced) {
        const double duration = clip_duration(clips_[i]);
        // Testing cursor > 0 keeps a clip that is longer than the total from leaving an empty lane
        // before it. With a total of 100 s, clips of 60, 30 and 20 s start at 0, at 60 and, since
        // 90 + 20 exceeds 100, at 0 in the next lane.
        if (cursor > 0 && cursor + duration > total_duration_) {
            cursor = 0.0;
            ++lane_row;
        }
        clip_starts_[i] = cursor;
        clip_rows_[i] = lane_row;
        cursor += duration;
    }
    row_count_ = unsynced.empty() ? row : lane_row + 1;
    // Tooltips depend on the clips alone, not on zoom or scroll: made once here.
    clip_tooltips_.clear();
    clip_tooltips_.reserve(clips_.size());
    for (const TimelineClip& clip : clips_)
        clip_tooltips_.push_back(clip_tooltip(clip, clip_duration(clip)));
}

void TimelineWidget::set_scale(double scale) {
    // Leaves offset_x_ as it is and does not call on_scale_changed_, unlike zoom_at().
    scale_ = std::clamp(scale, kMinScale, kMaxScale);
    redraw();
}

void TimelineWidget::fit_all() {
    offset_x_ = 0;
    const int width = canvas_->width();
    // A canvas this narrow says nothing useful about the wanted scale, so the present one stays.
    if (width > 50 && total_duration_ > 0) {
        // Solves scale * 10 * total = width: 1000 px for 200 s gives 0.5, then held within the
        // allowed range.
        scale_ = std::clamp(width / (total_duration_ * 10.0), kMinScale, kMaxScale);
    }
    redraw();
}

void TimelineWidget::clear() {
    clips_.clear();
    audio_clips_.clear();
    total_duration_ = kDefaultTotal;
    clip_rects_.clear();
    // With both lists empty this leaves no rows and no unsynced group, so paint() finds nothing
    // stale.
    layout_rows();
    tooltip_.hide();
    redraw();
}

// --- scrolling -------------------------------------------------------------------------------

void TimelineWidget::scroll_to_fraction(double fraction) {
    const double scrollable = total_duration_ * pixels_per_second();
    const double largest = std::max(0.0, scrollable - canvas_->width());
    // The fraction refers to the whole content width: 0.5 of 4000 px puts pixel 2000 at the left
    // edge. On a 1000 px canvas the limit is 3000, where the content's end meets the right edge.
    offset_x_ = std::clamp(std::trunc(fraction * scrollable), 0.0, largest);
    redraw();
}

void TimelineWidget::scroll_by_units(int units) {
    const double largest = std::max(0.0, total_duration_ * pixels_per_second() - canvas_->width());
    offset_x_ = std::clamp(offset_x_ + kScrollUnit * units, 0.0, largest);
    redraw();
}

void TimelineWidget::scroll_by_pages(int pages) {
    const double largest = std::max(0.0, total_duration_ * pixels_per_second() - canvas_->width());
    // A page is the visible width, so paging forward continues where the view ended.
    offset_x_ = std::clamp(offset_x_ + static_cast<double>(pages) * canvas_->width(), 0.0, largest);
    redraw();
}

void TimelineWidget::on_scroll_action(int action) {
    switch (action) {
        case QAbstractSlider::SliderSingleStepAdd:
            scroll_by_units(1);
            break;
        case QAbstractSlider::SliderSingleStepSub:
            scroll_by_units(-1);
            break;
        case QAbstractSlider::SliderPageStepAdd:
            scroll_by_pages(1);
            break;
        case QAbstractSlider::SliderPageStepSub:
            scroll_by_pages(-1);
            break;
        case QAbstractSlider::SliderMove:
        case QAbstractSlider::SliderToMinimum:
        case QAbstractSlider::SliderToMaximum: {
            const double scrollable = total_duration_ * pixels_per_second();
            // The bar's range is in pixels, so dividing by the content width gives the fraction
            // that scroll_to_fraction() expects.
            if (scrollable > 0) scroll_to_fraction(scroll_bar_->sliderPosition() / scrollable);
            break;
        }
        default:
            break;
    }
}

void TimelineWidget::update_scroll_bar() {
    const double scrollable = total_duration_ * pixels_per_second();
    const int width = canvas_->width();
    // setSliderPosition() can emit actionTriggered itself, which would lead back into
    // on_scroll_action() and redraw().
    const QSignalBlocker block(scroll_bar_);
    // Content that fits gets an empty range, which leaves the bar nothing to scroll.
    if (scrollable <= 0 || scrollable <= width) {
        scroll_bar_->setRange(0, 0);
        scroll_bar_->setPageStep(std::max(1, width));
        return;
    }
    // The bar counts in int; the cap keeps long content at high zoom within its range before the
    // cast.
    const int largest = static_cast<int>(std::min(scrollable - width, 2.0e9));
    scroll_bar_->setRange(0, largest);
    scroll_bar_->setPageStep(std::max(1, width));
    scroll_bar_->setSliderPosition(
        static_cast<int>(std::clamp(offset_x_, 0.0, static_cast<double>(largest))));
}

// --- layout of the drawn items ---------------------------------------------------------------

void TimelineWidget::redraw() {
    // Items are rebuilt at once, while update() just schedules the paint event, so a hit test in
    // between already sees the new layout.
    rebuild_items();
    canvas_->update();
}

void TimelineWidget::update_row_height() {
    const int available = std::max(1, canvas_->height() - kRulerHeight);
    const int rows = std::max(1, row_count_);
    // The rows share the height within limits: 300 px for 10 rows would be 30 px each, then held
    // between the minimum and the normal height. What does not fit at the minimum becomes the
    // range of the vertical bar.
    row_height_ = std::clamp(available / rows, kMinTrackHeight, kTrackHeight);
    const int overflow = std::max(0, rows * row_height_ - available);
    // Fewer rows or a taller canvas can leave the old offset past the new end.
    offset_y_ = std::clamp(offset_y_, 0.0, static_cast<double>(overflow));
    // Otherwise valueChanged would call redraw() and, through it, this method again.
    const QSignalBlocker block(vertical_bar_);
    vertical_bar_->setRange(0, overflow);
    vertical_bar_->setPageStep(available);
    vertical_bar_->setValue(static_cast<int>(offset_y_));
    // Showing or hiding the bar changes the canvas width; the resize event that follows lays the
    // items out again.
    vertical_bar_->setVisible(overflow > 0);
}

double TimelineWidget::row_top(int row) const {
    // Rows scroll beneath a fixed ruler, so a result above kRulerHeight means the row is partly or
    // wholly covered by it.
    return kRulerHeight + static_cast<double>(row) * row_height_ - offset_y_;
}

void TimelineWidget::rebuild_items() {
    clip_rects_.clear();
    // On a canvas too small to draw on, no rectangles are kept, so hit tests find nothing.
    if (canvas_->width() < 20 || canvas_->height() < 20) return;
    drawn_once_ = true;
    // Must come before any item is placed, since row_top() reads the row height and the vertical
    // offset set here.
    update_row_height();
    for (int i = 0; i < static_cast<int>(audio_clips_.size()); ++i)
        place_recording(i, audio_clips_[i]);
    for (int i = 0; i < static_cast<int>(clips_.size()); ++i) place_clip(i, clips_[i]);
    update_scroll_bar();
}

namespace {

// The visible part of [x1, x2] on a canvas of that width, and whether any of it is visible;
// rows above the ruler or below the canvas are not.
bool row_visible(double y1, double y2, int height) {
    return y2 > TimelineWidget::kRulerHeight && y1 < height;
}

}  // namespace

void TimelineWidget::place_recording(int index, const TimelineRecording& recording) {
    const double p = pixels_per_second();
    const double width = canvas_->width();
    // A recording of unknown length still gets a bar, drawn and labelled with a fixed length.
    const double d = recording.duration > 0 ? recording.duration : kUnknownRecording;
    DrawnItem item;
    // The left edge is cut at the canvas while the right edge is not, so x1 stops matching the
    // start time once the bar is scrolled to the left.
    item.x1 = std::max(0.0, timeline_shift_ * p - offset_x_);
    item.x2 = (timeline_shift_ + d) * p - offset_x_;
    const double margin = row_height_ >= kTrackHeight ? 3 : 2;
    item.y1 = row_top(recording_rows_[index]) + margin;
    item.y2 = item.y1 + row_height_ - 2 * margin;
    // Items out of view are not stored, so a position in clip_rects_ is not a list index;
    // item.index carries that.
    if (item.x2 < 0 || item.x1 > width || !row_visible(item.y1, item.y2, canvas_->height())) return;
    item.tag = QStringLiteral("audio_%1").arg(index);
    item.type = QStringLiteral("audio");
    item.index = index;
    item.fill = colour::audio_fill;
    item.outline = colour::audio_outline;
    item.text = colour::clip_text;
    item.bold = true;
    const QString name = recording.name.isEmpty() ? QStringLiteral("Мастер-аудио") : recording.name;
    const double span = std::min(item.x2, width) - item.x1;
    if (span > 30) {
        const QString label = QStringLiteral("🎙 ") + name + QStringLiteral(" [") +
                              format_time(d) + QStringLiteral("]");
        // The character limit comes from the visible width: 140 px / 7 gives 20.
        item.label = cut_end(label, static_cast<int>(std::floor(span / kCharWidth)));
        // Centred on the bar, but held 60 px away from both canvas edges; on a canvas under 120 px
        // wide the left limit wins.
        item.label_x = std::max(60.0, std::min((item.x1 + item.x2) / 2, width - 60));
    }
    item.tooltip = QStringLiteral("🎙 Рекордер: ") +
                   (recording.name.isEmpty() ? QStringLiteral("?") : recording.name) +
                   QStringLiteral("\nДлительность: ") + format_time(d) +
                   QStringLiteral("\nПуть: ") +
                   (recording.path.isEmpty() ? QStringLiteral("?") : recording.path);
    clip_rects_.push_back(std::move(item));
}

QColor TimelineWidget::camera_colour(const QString& camera) {
    // The invalid colour returned here makes paint() leave out the stripe.
    if (camera.isEmpty()) return {};
    auto found = camera_colours_.find(camera);
    // The number of cameras known so far picks the colour, so the ninth camera shares that of the
    // first. Neither set_clips() nor clear() empties the map, so a camera keeps its colour when
    // the lists change.
    if (found == camera_colours_.end()) {
        const auto next =
            static_cast<std::size_t>(camera_colours_.size()) % std::size(kCameraColours);
        found = camera_colours_.insert(camera, QColor(kCameraColours[next]));
    }
    return *found;
}

namespace {

// A clip's label: icon, name and offset as the room allows, the name shortened in its middle
// so that the end which tells takes apart stays.
QString clip_label(const QString& icon, const QString& name, const QString& offset_text,
                   double span) {
    const int limit = std::max(1, static_cast<int>(std::floor(span / kCharWidth)));
    const auto fitted = [&](const QString& before, const QString& after) -> std::optional<QString> {
        // Lengths are counted in code points, so an emoji stored as a surrogate pair takes one
        // place and not two.
        const int room = limit - static_cast<int>(before.toUcs4().size() + after.toUcs4().size());
        // At least six characters of the name must fit, or all of it when it is shorter; otherwise
        // the caller goes on to a plainer label.
        if (room < std::min<int>(6, static_cast<int>(name.toUcs4().size()))) return std::nullopt;
        return before + cut_middle(name, room) + after;
    };
    // At 121 px the limit is 17. An icon with its space takes 2 and a six-character offset with
    // its brackets takes 10, which leaves 5 for the name: too few for a long one, so the icon-only
    // form below is tried with room for 15.
    if (span > 120 && !offset_text.isEmpty()) {
        if (auto label = fitted(icon + QLatin1Char(' '),
                                QStringLiteral("  [") + offset_text + QLatin1Char(']')))
            return *label;
    }
    if (span > 60) {
        if (auto label = fitted(icon + QLatin1Char(' '), QString())) return *label;
    }
    // The last resort is the name alone, without an icon.
    return cut_middle(name, limit);
}

}  // namespace

void TimelineWidget::place_clip(int index, const TimelineClip& clip) {
    const double p = pixels_per_second();
    const double width = canvas_->width();
    const double duration = clip_duration(clip);
    // In seconds, with timeline_shift_ already included for clips placed under a recording.
    const double start = clip_starts_[index];
    DrawnItem item;
    item.x1 = std::max(0.0, start * p - offset_x_);
    item.x2 = (start + duration) * p - offset_x_;
    const double margin = row_height_ >= kTrackHeight ? 3 : 2;
    item.y1 = row_top(clip_rows_[index]) + margin;
    item.y2 = item.y1 + row_height_ - 2 * margin;
    if (item.x2 < 0 || item.x1 > width || !row_visible(item.y1, item.y2, canvas_->height())) return;
    item.tag = QStringLiteral("clip_%1").arg(index);
    item.type = QStringLiteral("video");
    item.index = index;
    item.stripe = camera_colour(clip.camera);
    item.text = colour::clip_text;

    // Pictograms drawn in the label's own colour: a colour emoji (a green tick on the green fill,
    // a red cross on the red one) would be lost on its fill.
    QString icon = QStringLiteral("…");
    QString offset_text;
    item.fill = colour::video_fill;
    item.outline = colour::video_outline;
    // The colour follows the status alone: a synced clip whose recording is not in the list is
    // green even though it lies in the unsynced group.
    if (clip.status == QLatin1String("synced")) {
        item.fill = colour::synced_fill;
        item.outline = colour::synced_outline;
        icon = QStringLiteral("✓");
        // This is the clip's own offset without timeline_shift_, so it may be negative although
        // the clip is drawn at or after 0.
        offset_text = signed_fixed(clip.offset, 2) + QStringLiteral("s");
    } else if (clip.status == QLatin1String("failed")) {
        item.fill = colour::failed_fill;
        item.outline = colour::failed_outline;
        icon = QStringLiteral("✕");
    }
    // The label sits on the visible part, so a clip partly off the canvas keeps it.
    const double visible_x2 = std::min(item.x2, width);
    const double span = visible_x2 - item.x1;
    if (span > 30) {
        item.label = clip_label(icon, clip_name(clip, index), offset_text, span);
        item.label_x = (item.x1 + visible_x2) / 2;
    }
    item.tooltip = clip_tooltips_[index];
    clip_rects_.push_back(std::move(item));
}

const DrawnItem* TimelineWidget::hit_test(double x, double y) const {
    // Searched from the back so that the item painted last, and thus on top, wins. The returned
    // pointer refers into clip_rects_ and ends with the next redraw().
    for (auto it = clip_rects_.rbegin(); it != clip_rects_.rend(); ++it) {
        if (it->contains(x, y)) return &*it;
    }
    return nullptr;
}

// --- painting --------------------------------------------------------------------------------

void TimelineWidget::paint(QPainter& painter) {
    const int width = canvas_->width();
    const int height = canvas_->height();
    // Until the first layout with a usable size there are no rows to draw, so just a background is
    // painted.
    if (!drawn_once_ || width < 20 || height < 20) {
        painter.fillRect(canvas_->rect(),
                         QColor(drawn_once_ ? colour::background : QColor("#F0F0F5")));
        return;
    }
    painter.fillRect(canvas_->rect(), colour::background);
    painter.fillRect(QRectF(0, 0, width, kRulerHeight), colour::ruler_background);

    // Ticks, grid and labels. Steps left of the view draw nothing, so the loop begins one step
    // before the first visible one.
    const double p = pixels_per_second();
    const double step = ruler_step(p);
    const QPen tick_pen(colour::ruler_line, 1);
    const QPen grid_pen = dashed_pen(colour::grid, 2, 4);
    painter.setFont(system_font(9));
    const QFontMetricsF ruler_metrics(painter.font());
    // With an offset of 1050 px and steps of 100 px this gives floor(10.4) - 1 = 9. Step 10 lies
    // at x = -50, yet its small ticks at 10 and 30 are in view.
    const long long first =
        std::max(0LL, static_cast<long long>(std::floor((offset_x_ - 10) / (step * p))) - 1);
    for (long long k = first;; ++k) {
        // Computed from k each time, so no rounding error adds up along the ruler.
        const double t = static_cast<double>(k) * step;
        const double x = t * p - offset_x_;
        if (x > width + 10) break;
        if (x >= -10) {
            painter.setPen(tick_pen);
            painter.drawLine(QLineF(x, 22, x, kRulerHeight));
            painter.setPen(grid_pen);
            painter.drawLine(QLineF(x, kRulerHeight, x, height));
            painter.setPen(colour::ruler_text);
            const QString label = format_time(t);
            // drawText() takes the baseline; adding half of ascent minus descent centres the text
            // on y = 14.
            painter.drawText(
                QPointF(x + 3, 14 + (ruler_metrics.ascent() - ruler_metrics.descent()) / 2), label);
        }
        painter.setPen(tick_pen);
        // Four small ticks split a step into five parts, so a 5 s step is marked at each second.
        for (int i = 1; i <= 4; ++i) {
            const double mx = (t + step * i / 5.0) * p - offset_x_;
            if (mx >= 0 && mx <= width) painter.drawLine(QLineF(mx, 25, mx, kRulerHeight));
        }
    }
    painter.setPen(tick_pen);
    painter.drawLine(QLineF(0, kRulerHeight, width, kRulerHeight));

    const int tracks = std::max(kMinTracks, row_count_ + 1);
    painter.setPen(dashed_pen(colour::grid, 1, 3));
    // The line at the top of row 0 would fall on the ruler's edge, so counting starts at 1.
    for (int i = 1; i < tracks; ++i) {
        const double y = row_top(i);
        if (y <= kRulerHeight) continue;
        if (y > height) break;
        painter.drawLine(QLineF(0, y, width, y));
    }
    // Each recording's group starts with a solid line, so groups read apart.
    painter.setPen(QPen(colour::ruler_line, 1));
    for (int row : recording_rows_) {
        const double y = row_top(row);
        if (row > 0 && y > kRulerHeight && y < height) painter.drawLine(QLineF(0, y, width, y));
    }
    if (unsynced_row_ >= 0) {
        const double y = row_top(unsynced_row_);
        if (y + row_height_ > kRulerHeight && y < height) {
            if (unsynced_row_ > 0) painter.drawLine(QLineF(0, y, width, y));
            painter.setPen(colour::group_text);
            painter.setFont(interface_font(9, true));
            painter.drawText(QRectF(8, y, width - 16, row_height_),
                             Qt::AlignLeft | Qt::AlignVCenter, unsynced_title());
        }
    }

    if (clips_.empty() && audio_clips_.empty()) {
        painter.setPen(colour::empty_text);
        painter.setFont(interface_font(11, false, true));
        const double wrap = 0.8 * width;
        // The extra kRulerHeight moves the box's middle down to (height + kRulerHeight) / 2, the
        // centre of the area below the ruler.
        const QRectF box((width - wrap) / 2, 0, wrap, height + kRulerHeight);
        QTextOption option(Qt::AlignHCenter | Qt::AlignVCenter);
        option.setWrapMode(QTextOption::WordWrap);
        painter.drawText(box, empty_message(), option);
        return;
    }

    // Rows scrolled partly under the ruler must not paint over it, and it is already drawn at this
    // point.
    painter.setClipRect(QRectF(0, kRulerHeight + 1, width, height));
    const QFont fonts[2] = {interface_font(9), interface_font(9, true)};
    const QFontMetricsF metrics_of[2] = {QFontMetricsF(fonts[0]), QFontMetricsF(fonts[1])};
    // Matches neither font, so the first label sets its own; afterwards the font changes just when
    // it has to.
    int current_font = -1;
    for (const DrawnItem& item : clip_rects_) {
        const QRectF rect(item.x1, item.y1, item.x2 - item.x1, item.y2 - item.y1);
        painter.fillRect(rect, item.fill);
        if (item.stripe.isValid())
            painter.fillRect(QRectF(rect.left(), rect.top(), std::min(kStripeWidth, rect.width()),
                                    rect.height()),
                             item.stripe);
        painter.setPen(QPen(item.outline, 1));
        // The half pixel inset keeps the 1 px outline inside the filled rectangle.
        painter.drawRect(rect.adjusted(0.5, 0.5, -0.5, -0.5));
        if (item.label.isEmpty()) continue;
        const int font = item.bold ? 1 : 0;
        if (font != current_font) {
            painter.setFont(fonts[font]);
            current_font = font;
        }
        painter.setPen(item.text);
        const QFontMetricsF& metrics = metrics_of[font];
        QHash<QString, QStaticText>& texts = label_texts_[font];
        // Zooming changes how labels are cut, and each variant is a new key. Emptying comes before
        // the lookup, so the iterator found below stays valid while it is used.
        if (texts.size() > kLabelCacheSize) texts.clear();
        auto text = texts.find(item.label);
        if (text == texts.end()) {
            text = texts.insert(item.label, QStaticText(item.label));
            text->setTextFormat(Qt::PlainText);
            // Lays the text out with the font set above, so that its size can be read below and
            // later paints reuse it. Each font has its own cache for the same reason.
            text->prepare(painter.transform(), painter.font());
        }
        const double text_width = text->size().width();
        const double baseline =
            (item.y1 + item.y2) / 2 + (metrics.ascent() - metrics.descent()) / 2;
        // drawStaticText() takes the top left corner and not the baseline, hence the ascent is
        // subtracted again.
        painter.drawStaticText(QPointF(item.label_x - text_width / 2, baseline - metrics.ascent()),
                               *text);
    }
}

// --- pointer ---------------------------------------------------------------------------------

void TimelineWidget::press(double x) {
    drag_start_ = x;
    drag_moved_ = false;
}

void TimelineWidget::drag(double x, double y) {
    // A move without a recorded press, for example after release() has reset the start, does
    // nothing.
    if (!drag_start_) return;
    const double dx = *drag_start_ - x;
    const double dy = drag_start_y_ - y;
    if (std::abs(dx) > 3 || std::abs(dy) > 3) drag_moved_ = true;
    // Each event adds the movement since the previous one, because the start point is moved along
    // below; the content thus follows the pointer pixel by pixel.
    offset_x_ = std::max(0.0, offset_x_ + dx);
    // The bar's maximum is the overflow found by the last update_row_height(), which is the
    // furthest the rows can scroll.
    offset_y_ = std::clamp(offset_y_ + dy, 0.0, static_cast<double>(vertical_bar_->maximum()));
    drag_start_ = x;
    drag_start_y_ = y;
    tooltip_.hide();
    redraw();
}

void TimelineWidget::release(double x, double y) {
    if (!drag_moved_) {
        const DrawnItem* item = hit_test(x, y);
        if (item && item->type == QLatin1String("video") && on_clip_click_) {
            // Read before the callback, which may cause a redraw() and so invalidate item.
            const int index = item->index;
            // The callback may change the lists; hand it a copy of the clip.
            const TimelineClip clip = clips_.at(index);
            // The press is finished before the callback runs, so a nested event loop in there does
            // not find a drag still going on.
            drag_start_.reset();
            drag_moved_ = false;
            // The click usually opens a window over the canvas, which then never sees the
            // pointer leave: take the hint away now.
            tooltip_.hide();
            on_clip_click_(clip, index);
            return;
        }
    }
    drag_start_.reset();
    drag_moved_ = false;
}

// How far the wheel turned is not used, just whether the delta is positive: each event is one zoom
// step.
void TimelineWidget::wheel(double x, int delta) { zoom_at(x, delta > 0 ? 1 : -1); }

void TimelineWidget::zoom_at(double x, int steps) {
    const double before = pixels_per_second();
    // Zooming out multiplies by the inverse, so one step in and one out return to the same scale
    // unless a limit cut one of them.
    scale_ = std::clamp(steps > 0 ? scale_ * kZoomStep : scale_ * (1.0 / kZoomStep), kMinScale,
                        kMaxScale);
    // The moment under the pointer stays under it.
    const double moment = (offset_x_ + x) / before;
    // With offset 300, x = 100 and 10 px per second the moment is 40 s. At 11.5 px per second it
    // lies at 460, so the offset becomes 360. Near the start the result is held at 0, and the
    // moment then moves.
    offset_x_ = std::max(0.0, moment * pixels_per_second() - x);
    tooltip_.hide();
    redraw();
    if (on_scale_changed_) on_scale_changed_(scale_);
}

void TimelineWidget::hover(double x, double y, const QPoint& global) {
    const DrawnItem* item = hit_test(x, y);
    if (item) {
        // Tags are compared, not pointers, because clip_rects_ is rebuilt on each redraw. The hint
        // is made on entering an item and does not follow the pointer inside it.
        if (item->tag != hovered_tag_) {
            hovered_tag_ = item->tag;
            tooltip_.show(item->tooltip, global.x(), global.y());
        }
    } else if (!hovered_tag_.isEmpty()) {
        hovered_tag_.clear();
        tooltip_.hide();
    }
}

void TimelineWidget::leave() {
    // Forgetting the tag lets the same item show its hint again when the pointer returns.
    hovered_tag_.clear();
    tooltip_.hide();
}

}  // namespace corvalo::ui
