/*
 * Draws two sound tracks over a time grid, with a moving playhead on top. Grid, centre line and
 * tracks are rendered into a pixmap, which set_data and resizeEvent rebuild; paintEvent copies it
 * and adds the playhead. Moving the playhead therefore repaints a narrow strip and leaves the
 * curves alone. Grid and playhead both place a time at seconds / length * width, which keeps them
 * aligned.
 */
#include "ui/waveform_canvas.h"

#include <QPaintEvent>
#include <QPainter>
#include <QPen>
#include <algorithm>
#include <cmath>

namespace corvalo {
namespace {

const QColor kBackground(QStringLiteral("#181825"));
const QColor kGridLine(QStringLiteral("#2a2d3d"));
const QColor kGridLabel(QStringLiteral("#6c7086"));
const QColor kCentreLine(QStringLiteral("#45475a"));
const QColor kVideoTrack(QStringLiteral("#ff9e64"));
const QColor kAudioTrack(QStringLiteral("#9fd6d4"));
const QColor kPlayhead(QStringLiteral("#f38ba8"));
constexpr int kSmallestSide = 10;  // at this size or less nothing is drawn
constexpr double kTrackWidth = 1.5;
constexpr double kPlayheadWidth = 2.0;
constexpr double kTriangleHalf = 5.0;
constexpr double kTriangleHeight = 8.0;

// Pixels for a sample of 1.0, with 15% of each half left free: at height 200 the scale is 85, so
// the peak lies at y = 15.
double amplitude_scale(int height) { return height / 2.0 * 0.85; }

// Divides by length, so the caller must make sure it is above zero.
void draw_grid(QPainter& painter, double length, int width, int height) {
    QPen dashed(kGridLine, 1.0);
    dashed.setDashPattern({2.0, 4.0});
    QFont font(QStringLiteral("Segoe UI"));
    font.setPointSize(8);
    painter.setFont(font);
    const QFontMetricsF metrics(font);
    for (double t : grid_times(length)) {
        const double x = t / length * width;
        painter.setPen(dashed);
        painter.drawLine(QPointF(x, 0), QPointF(x, height));
        painter.setPen(kGridLabel);
        // Anchored at its top left corner at (x + 2, 10).
        painter.drawText(QPointF(x + 2, 10 + metrics.ascent()),
                         QStringLiteral("%1s").arg(t, 0, 'f', 0));
    }
}

void draw_track(QPainter& painter, const std::vector<float>& track, int width, int height,
                const QColor& colour) {
    if (track.empty()) return;
    painter.setPen(QPen(colour, kTrackWidth, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
    painter.drawPolyline(track_polyline(track, width, height));
}

}  // namespace

// The limits belong to the finer step: exactly 60 s still gets 5 s steps, and exactly 180 s gets
// 10 s steps.
double grid_step(double length) {
    if (length > 180.0) return 30.0;
    if (length > 60.0) return 10.0;
    return 5.0;
}

std::vector<double> grid_times(double length) {
    std::vector<double> times;
    // Written as a negation so that NaN is turned away as well.
    if (!(length > 0.0)) return times;
    const double step = grid_step(length);
    // Multiplying avoids the rounding error that repeated adding would pile up. A length of 62
    // gives 0, 10 and so on to 60, seven lines.
    for (int k = 0; k * step <= length; ++k) times.push_back(k * step);
    return times;
}

QPolygonF track_polyline(const std::vector<float>& track, int width, int height) {
    QPolygonF line;
    if (track.empty() || width <= 0) return line;
    const std::size_t n = track.size();
    const double y_mid = height / 2.0;
    const double scale = amplitude_scale(height);
    line.reserve(width);
    for (int x = 0; x < width; ++x) {
        // One sample per pixel column: with 1000 samples on 500 pixels, x = 499 takes sample 998.
        // The min keeps rounding from reaching past the last sample.
        const auto index =
            std::min(static_cast<std::size_t>(static_cast<double>(x) / width * n), n - 1);
        // Subtracted because y grows downwards, so positive samples go up.
        line.append(QPointF(x, y_mid - track[index] * scale));
    }
    return line;
}

WaveformCanvas::WaveformCanvas(QWidget* parent) : QWidget(parent) {
    // Qt then does not clear the widget before painting, so paintEvent must cover the whole
    // region; the pixmap does that.
    setAttribute(Qt::WA_OpaquePaintEvent);
    setFocusPolicy(Qt::NoFocus);
    setMinimumSize(50, 50);
}

void WaveformCanvas::set_data(std::vector<float> video, std::vector<float> audio, double length) {
    video_ = std::move(video);
    audio_ = std::move(audio);
    length_ = length;
    render_background();
    update();
}

void WaveformCanvas::set_playhead(double seconds) {
    // Taken before playhead_ changes: the old strip must be repainted too, or the previous line
    // would stay on screen.
    const QRect old_strip = playhead_strip(playhead_x());
    playhead_ = seconds;
    update(old_strip.united(playhead_strip(playhead_x())));
}

// Empty until the first set_playhead(), and while the length is zero or the widget is too small to
// draw in.
std::optional<double> WaveformCanvas::playhead_x() const {
    if (!playhead_ || !(length_ > 0.0) || width() <= kSmallestSide || height() <= kSmallestSide)
        return std::nullopt;
    return *playhead_ / length_ * width();
}

QRect WaveformCanvas::playhead_strip(std::optional<double> x) const {
    if (!x) return {};
    // Covers the triangle plus a margin for the pen and smoothing: x = 100 gives left 93 and width
    // 15, around a triangle from 95 to 105.
    const int left = static_cast<int>(std::floor(*x - kTriangleHalf)) - 2;
    return QRect(left, 0, static_cast<int>(2 * kTriangleHalf) + 5, height());
}

void WaveformCanvas::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    render_background();
}

void WaveformCanvas::render_background() {
    const qreal ratio = devicePixelRatioF();
    // Sized in device pixels to stay sharp on scaled screens: 800x300 at ratio 1.5 makes 1200x450.
    // Setting the ratio on the pixmap lets the drawing below keep widget coordinates.
    background_ = QPixmap(size() * ratio);
    background_.setDevicePixelRatio(ratio);
    background_.fill(kBackground);
    const int w = width(), h = height();
    // The pixmap is already filled here, so a widget without data shows the plain background.
    if (w <= kSmallestSide || h <= kSmallestSide || !video_ || !audio_) return;
    QPainter painter(&background_);
    painter.setRenderHint(QPainter::Antialiasing);
    if (length_ > 0.0) draw_grid(painter, length_, w, h);
    painter.setPen(QPen(kCentreLine, 1.0));
    painter.drawLine(QPointF(0, h / 2.0), QPointF(w, h / 2.0));
    draw_track(painter, *video_, w, h, kVideoTrack);
    draw_track(painter, *audio_, w, h, kAudioTrack);
}

void WaveformCanvas::paintEvent(QPaintEvent* event) {
    QPainter painter(this);
    painter.setClipRegion(event->region());
    painter.drawPixmap(0, 0, background_);
    const std::optional<double> x = playhead_x();
    // Nothing to add without a playhead; the background is already drawn.
    if (!x) return;
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(QPen(kPlayhead, kPlayheadWidth));
    painter.drawLine(QPointF(*x, 0), QPointF(*x, height()));
    painter.setPen(Qt::NoPen);
    painter.setBrush(kPlayhead);
    const QPointF triangle[] = {
        {*x - kTriangleHalf, 0}, {*x + kTriangleHalf, 0}, {*x, kTriangleHeight}};
    painter.drawPolygon(triangle, 3);
}

}  // namespace corvalo
