#include "ui/timeline.h"

#include <QFileInfo>
#include <QFontMetricsF>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QScrollBar>
#include <QTextOption>
#include <QVBoxLayout>
#include <QWheelEvent>
#include <algorithm>
#include <cmath>

#include "controllers/media_item.h"
#include "shared/interface_constants.h"
#include "ui/fonts.h"
#include "ui/style.h"

namespace corvalo::ui {
namespace {

// The light colour set (the program always runs in the light appearance).
namespace colour {
const QColor background("#F5F5FA");
const QColor grid("#E0E0EA");
const QColor ruler_background("#EEEEF4");
const QColor ruler_text("#6B7280");
const QColor ruler_line("#D0D0DA");
const QColor empty_text("#9CA3AF");
const QColor video_fill("#6366F1");
const QColor video_outline("#4F46E5");
const QColor audio_fill("#10B981");
const QColor audio_outline("#059669");
const QColor clip_text("#FFFFFF");
const QColor synced_fill("#22C55E");
const QColor failed_fill("#EF4444");
const QColor failed_outline("#DC2626");
}  // namespace colour

constexpr double kRulerSteps[] = {1,   2,   5,    10,   15,   30,   60,   120,
                                  300, 600, 1200, 1800, 3600, 7200, 14400};
constexpr double kZoomStep = 1.15;
constexpr int kScrollUnit = 20;
constexpr int kMinTracks = 6;
constexpr int kClipTracks = 4;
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
    const SyncResultEntry empty_match;
    const SyncResultEntry& match = clip.match_result ? *clip.match_result : empty_match;
    if (clip.status == QLatin1String("synced")) {
        lines << QStringLiteral("✅ Синхронизирован: ") + signed_fixed(clip.offset, 3) +
                     QStringLiteral("с");
        const QString audio_path = match.audio_path.value_or(QString());
        if (clip.match_result && !audio_path.isEmpty()) {
            lines << QStringLiteral("🎙 Рекордер: ") + QFileInfo(audio_path).fileName();
        }
        if (clip.match_result && match.confidence > 0) {
            lines << QStringLiteral("Уверенность: %1%").arg(std::lround(match.confidence * 100.0));
        }
        if (clip.match_result && std::abs(match.drift_ms_per_min) >= 0.5) {
            lines << QStringLiteral("Дрифт: ") + signed_fixed(match.drift_ms_per_min, 1) +
                         QStringLiteral(" мс/мин");
        }
        if (clip.match_result && match.is_phase_inverted.value_or(false))
            lines << QStringLiteral("⚠️ Противофаза!");
    } else if (clip.status == QLatin1String("failed")) {
        lines << QStringLiteral("❌ Совпадение не найдено");
        if (clip.match_result && !match.message.isEmpty()) lines << match.message;
    } else {
        lines << QStringLiteral("⏳ Ожидает синхронизации");
    }
    lines << QStringLiteral("Длительность: ") + TimelineWidget::format_time(duration);
    lines << QStringLiteral("Путь: ") + (clip.path.isEmpty() ? QStringLiteral("?") : clip.path);
    return lines.join(QLatin1Char('\n'));
}

}  // namespace

double clip_duration(const TimelineClip& clip) {
    if (clip.video_duration && *clip.video_duration > 0) return *clip.video_duration;
    if (clip.info_duration > 0) return clip.info_duration;
    return FALLBACK_CLIP_DURATION;
}

// ---------------------------------------------------------------------------------------------
// The drawing surface; every event goes to the widget, which owns the state.

class TimelineCanvas : public QWidget {
  public:
    explicit TimelineCanvas(TimelineWidget* owner) : QWidget(owner), owner_(owner) {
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
    void resizeEvent(QResizeEvent*) override { owner_->redraw(); }
    void mousePressEvent(QMouseEvent* event) override {
        if (event->button() == Qt::LeftButton) owner_->press(event->position().x());
    }
    void mouseMoveEvent(QMouseEvent* event) override {
        if (event->buttons() & Qt::LeftButton) {
            owner_->drag(event->position().x());
        } else {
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
        owner_->wheel(delta.y() != 0 ? delta.y() : delta.x());
        event->accept();
    }
    void leaveEvent(QEvent*) override { owner_->leave(); }

  private:
    TimelineWidget* owner_;
};

// ---------------------------------------------------------------------------------------------

void TimelineTooltip::show(const QString& text, int x, int y) {
    hide();
    auto* outer =
        new QFrame(nullptr, Qt::ToolTip | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint);
    outer->setAttribute(Qt::WA_DeleteOnClose);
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
        label->setTextFormat(Qt::PlainText);
        label->setFont(system_font(9));
        label->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
        lines->addWidget(label);
    }
    outer->move(x + 12, y + 8);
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
    title_->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    layout->addWidget(title_);

    canvas_ = new TimelineCanvas(this);
    auto* canvas_row = new QVBoxLayout;
    canvas_row->setContentsMargins(6, 0, 6, 0);
    canvas_row->addWidget(canvas_);
    layout->addLayout(canvas_row, 1);

    scroll_bar_ = new QScrollBar(Qt::Horizontal, this);
    scroll_bar_->setRange(0, 0);
    scroll_bar_->setSingleStep(kScrollUnit);
    scroll_bar_->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Fixed);
    connect(scroll_bar_, &QScrollBar::actionTriggered, this, &TimelineWidget::on_scroll_action);
    auto* bar_row = new QVBoxLayout;
    bar_row->setContentsMargins(6, 0, 6, 0);
    bar_row->addWidget(scroll_bar_);
    layout->addLayout(bar_row);
}

TimelineWidget::~TimelineWidget() { tooltip_.hide(); }

QWidget* TimelineWidget::canvas() const { return canvas_; }

QString TimelineWidget::empty_message() const {
    return QStringLiteral(
        "Добавьте видео и аудио и нажмите «Синхронизировать файлы» для построения таймлайна");
}

double TimelineWidget::ruler_step(double pixels_per_second) {
    if (pixels_per_second <= 0) return 600;
    for (double step : kRulerSteps) {
        if (step * pixels_per_second >= 60) return step;
    }
    return 14400;
}

QString TimelineWidget::format_time(double seconds) {
    const long long n = static_cast<long long>(std::trunc(seconds));
    const long long h = n / 3600, m = (n % 3600) / 60, s = n % 60;
    if (h > 0) return QString::asprintf("%02lld:%02lld:%02lld", h, m, s);
    return QString::asprintf("%02lld:%02lld", m, s);
}

QString TimelineWidget::cut_label(const QString& text, int limit) {
    const QList<uint> points = text.toUcs4();
    if (points.size() <= limit) return text;
    const int keep = std::max(1, limit - 1);
    return QString::fromUcs4(reinterpret_cast<const char32_t*>(points.constData()), keep) +
           QStringLiteral("…");
}

void TimelineWidget::set_clips(std::vector<TimelineClip> clips,
                               std::optional<std::vector<TimelineRecording>> audio_clips,
                               std::optional<double> total_duration) {
    clips_ = std::move(clips);
    if (audio_clips) audio_clips_ = std::move(*audio_clips);

    double smallest = 0.0;
    for (const TimelineClip& clip : clips_) smallest = std::min(smallest, clip.offset);
    timeline_shift_ = smallest < 0 ? -smallest : 0.0;

    double longest_recording = 0.0;
    for (const TimelineRecording& recording : audio_clips_)
        longest_recording = std::max(longest_recording, recording.duration);
    if (total_duration && *total_duration > 0) {
        total_duration_ = *total_duration + timeline_shift_;
    } else if (!audio_clips_.empty() && longest_recording > 0) {
        total_duration_ = longest_recording + timeline_shift_;
    } else {
        double last_end = 0.0;
        for (const TimelineClip& clip : clips_)
            last_end = std::max(last_end, clip.offset + clip_duration(clip));
        total_duration_ = std::max(kDefaultTotal, last_end + timeline_shift_);
    }
    redraw();
}

void TimelineWidget::set_scale(double scale) {
    scale_ = std::clamp(scale, kMinScale, kMaxScale);
    redraw();
}

void TimelineWidget::fit_all() {
    offset_x_ = 0;
    const int width = canvas_->width();
    if (width > 50 && total_duration_ > 0) {
        scale_ = std::clamp(width / (total_duration_ * 10.0), kMinScale, kMaxScale);
    }
    redraw();
}

void TimelineWidget::clear() {
    clips_.clear();
    audio_clips_.clear();
    total_duration_ = kDefaultTotal;
    clip_rects_.clear();
    tooltip_.hide();
    redraw();
}

// --- scrolling -------------------------------------------------------------------------------

void TimelineWidget::scroll_to_fraction(double fraction) {
    const double scrollable = total_duration_ * pixels_per_second();
    const double largest = std::max(0.0, scrollable - canvas_->width());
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
    const QSignalBlocker block(scroll_bar_);
    if (scrollable <= 0 || scrollable <= width) {
        scroll_bar_->setRange(0, 0);
        scroll_bar_->setPageStep(std::max(1, width));
        return;
    }
    const int largest = static_cast<int>(std::min(scrollable - width, 2.0e9));
    scroll_bar_->setRange(0, largest);
    scroll_bar_->setPageStep(std::max(1, width));
    scroll_bar_->setSliderPosition(
        static_cast<int>(std::clamp(offset_x_, 0.0, static_cast<double>(largest))));
}

// --- layout of the drawn items ---------------------------------------------------------------

void TimelineWidget::redraw() {
    rebuild_items();
    canvas_->update();
}

void TimelineWidget::rebuild_items() {
    clip_rects_.clear();
    if (canvas_->width() < 20 || canvas_->height() < 20) return;
    drawn_once_ = true;
    const int recordings = static_cast<int>(audio_clips_.size());
    for (int i = 0; i < recordings; ++i) place_recording(i, audio_clips_[i]);
    for (int i = 0; i < static_cast<int>(clips_.size()); ++i)
        place_clip(i, recordings + i % kClipTracks, clips_[i]);
    update_scroll_bar();
}

void TimelineWidget::place_recording(int track, const TimelineRecording& recording) {
    const double p = pixels_per_second();
    const double width = canvas_->width();
    const double d = recording.duration > 0 ? recording.duration : kUnknownRecording;
    DrawnItem item;
    item.x1 = std::max(0.0, timeline_shift_ * p - offset_x_);
    item.x2 = (timeline_shift_ + d) * p - offset_x_;
    if (item.x2 < 0 || item.x1 > width) return;
    item.tag = QStringLiteral("audio_%1").arg(track);
    item.type = QStringLiteral("audio");
    item.index = track;
    item.y1 = kRulerHeight + kTrackHeight * track + 3;
    item.y2 = item.y1 + 30;
    item.fill = colour::audio_fill;
    item.outline = colour::audio_outline;
    item.bold = true;
    const QString name = recording.name.isEmpty() ? QStringLiteral("Мастер-аудио") : recording.name;
    const double span = item.x2 - item.x1;
    if (span > 30) {
        const QString label = QStringLiteral("🎙 ") + name + QStringLiteral(" [") +
                              format_time(d) + QStringLiteral("]");
        item.label = cut_label(label, static_cast<int>(std::floor(span / kCharWidth)));
        item.label_x = std::max(60.0, std::min((item.x1 + item.x2) / 2, width - 60));
    }
    item.tooltip = QStringLiteral("🎙 Рекордер: ") +
                   (recording.name.isEmpty() ? QStringLiteral("?") : recording.name) +
                   QStringLiteral("\nДлительность: ") + format_time(d) +
                   QStringLiteral("\nПуть: ") +
                   (recording.path.isEmpty() ? QStringLiteral("?") : recording.path);
    clip_rects_.push_back(std::move(item));
}

void TimelineWidget::place_clip(int index, int track, const TimelineClip& clip) {
    const double p = pixels_per_second();
    const double duration = clip_duration(clip);
    DrawnItem item;
    item.x1 = std::max(0.0, (clip.offset + timeline_shift_) * p - offset_x_);
    item.x2 = (clip.offset + timeline_shift_ + duration) * p - offset_x_;
    if (item.x2 < 0 || item.x1 > canvas_->width()) return;
    item.tag = QStringLiteral("clip_%1").arg(index);
    item.type = QStringLiteral("video");
    item.index = index;
    item.y1 = kRulerHeight + kTrackHeight * track + 3;
    item.y2 = item.y1 + 30;

    QString icon = QStringLiteral("⏳");
    QString offset_text;
    item.fill = colour::video_fill;
    item.outline = colour::video_outline;
    if (clip.status == QLatin1String("synced")) {
        item.fill = colour::synced_fill;
        icon = QStringLiteral("✅");
        offset_text = signed_fixed(clip.offset, 2) + QStringLiteral("s");
    } else if (clip.status == QLatin1String("failed")) {
        item.fill = colour::failed_fill;
        item.outline = colour::failed_outline;
        icon = QStringLiteral("❌");
    }
    const double span = item.x2 - item.x1;
    if (span > 30) {
        const QString name = clip_name(clip, index);
        QString label;
        if (span > 120 && !offset_text.isEmpty()) {
            label = icon + QLatin1Char(' ') + name + QStringLiteral("  [") + offset_text +
                    QLatin1Char(']');
        } else if (span > 60) {
            label = icon + QLatin1Char(' ') + name;
        } else {
            label = name;
        }
        item.label = cut_label(label, std::max(1, static_cast<int>(std::floor(span / kCharWidth))));
        item.label_x = (item.x1 + item.x2) / 2;
    }
    item.tooltip = clip_tooltip(clip, duration);
    clip_rects_.push_back(std::move(item));
}

const DrawnItem* TimelineWidget::hit_test(double x, double y) const {
    for (const DrawnItem& item : clip_rects_) {
        if (item.contains(x, y)) return &item;
    }
    return nullptr;
}

// --- painting --------------------------------------------------------------------------------

void TimelineWidget::paint(QPainter& painter) {
    const int width = canvas_->width();
    const int height = canvas_->height();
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
    const long long first =
        std::max(0LL, static_cast<long long>(std::floor((offset_x_ - 10) / (step * p))) - 1);
    for (long long k = first;; ++k) {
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
            painter.drawText(
                QPointF(x + 3, 14 + (ruler_metrics.ascent() - ruler_metrics.descent()) / 2), label);
        }
        painter.setPen(tick_pen);
        for (int i = 1; i <= 4; ++i) {
            const double mx = (t + step * i / 5.0) * p - offset_x_;
            if (mx >= 0 && mx <= width) painter.drawLine(QLineF(mx, 25, mx, kRulerHeight));
        }
    }
    painter.setPen(tick_pen);
    painter.drawLine(QLineF(0, kRulerHeight, width, kRulerHeight));

    const int tracks =
        std::max(kMinTracks, static_cast<int>(audio_clips_.size() + clips_.size()) + 2);
    painter.setPen(dashed_pen(colour::grid, 1, 3));
    for (int i = 1; i < tracks; ++i) {
        const int y = kRulerHeight + i * kTrackHeight;
        if (y > height) break;
        painter.drawLine(QLineF(0, y, width, y));
    }

    if (clips_.empty() && audio_clips_.empty()) {
        painter.setPen(colour::empty_text);
        painter.setFont(interface_font(11, false, true));
        const double wrap = 0.8 * width;
        const QRectF box((width - wrap) / 2, 0, wrap, height + kRulerHeight);
        QTextOption option(Qt::AlignHCenter | Qt::AlignVCenter);
        option.setWrapMode(QTextOption::WordWrap);
        painter.drawText(box, empty_message(), option);
        return;
    }

    const QFont bold_font = interface_font(9, true);
    const QFont plain_font = interface_font(9);
    for (const DrawnItem& item : clip_rects_) {
        if (item.y1 > height) continue;  // below the canvas: nothing to paint
        const QRectF rect(item.x1, item.y1, item.x2 - item.x1, item.y2 - item.y1);
        painter.fillRect(rect, item.fill);
        painter.setPen(QPen(item.outline, 1));
        painter.drawRect(rect.adjusted(0.5, 0.5, -0.5, -0.5));
        if (item.label.isEmpty()) continue;
        painter.setFont(item.bold ? bold_font : plain_font);
        painter.setPen(colour::clip_text);
        const QFontMetricsF metrics(painter.font());
        QHash<QString, QStaticText>& texts = label_texts_[item.bold ? 1 : 0];
        if (texts.size() > kLabelCacheSize) texts.clear();
        auto text = texts.find(item.label);
        if (text == texts.end()) {
            text = texts.insert(item.label, QStaticText(item.label));
            text->setTextFormat(Qt::PlainText);
            text->prepare(painter.transform(), painter.font());
        }
        const double text_width = text->size().width();
        const double baseline =
            (item.y1 + item.y2) / 2 + (metrics.ascent() - metrics.descent()) / 2;
        painter.drawStaticText(QPointF(item.label_x - text_width / 2, baseline - metrics.ascent()),
                               *text);
    }
}

// --- pointer ---------------------------------------------------------------------------------

void TimelineWidget::press(double x) {
    drag_start_ = x;
    drag_moved_ = false;
}

void TimelineWidget::drag(double x) {
    if (!drag_start_) return;
    const double dx = *drag_start_ - x;
    if (std::abs(dx) > 3) drag_moved_ = true;
    offset_x_ = std::max(0.0, offset_x_ + dx);
    drag_start_ = x;
    tooltip_.hide();
    redraw();
}

void TimelineWidget::release(double x, double y) {
    if (!drag_moved_) {
        const DrawnItem* item = hit_test(x, y);
        if (item && item->type == QLatin1String("video") && on_clip_click_) {
            const int index = item->index;
            // The callback may change the lists; hand it a copy of the clip.
            const TimelineClip clip = clips_.at(index);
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

void TimelineWidget::wheel(int delta) {
    scale_ = std::clamp(delta > 0 ? scale_ * kZoomStep : scale_ * (1.0 / kZoomStep), kMinScale,
                        kMaxScale);
    tooltip_.hide();
    redraw();
}

void TimelineWidget::hover(double x, double y, const QPoint& global) {
    const DrawnItem* item = hit_test(x, y);
    if (item) {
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
    hovered_tag_.clear();
    tooltip_.hide();
}

}  // namespace corvalo::ui
