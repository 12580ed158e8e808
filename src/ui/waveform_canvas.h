#pragma once
// The waveform window's drawing area: the grid with its time labels, the centre line, the camera
// and recorder tracks as one polyline each (one point per pixel column) and the playhead.
// The grid and tracks are drawn once per set_data or resize into a cached picture; moving the
// playhead repaints only the strips of its old and new place. UI thread only.
#include <QPixmap>
#include <QPolygonF>
#include <QWidget>
#include <optional>
#include <vector>

namespace corvalo {

// The grid's step in seconds for a stretch of length seconds: 5, 10 above 60 s, 30 above 180 s.
double grid_step(double length);
// The grid's times 0, step, 2 step … up to and including length.
std::vector<double> grid_times(double length);
// A track as a polyline of one point per pixel column of a width x height area.
QPolygonF track_polyline(const std::vector<float>& track, int width, int height);

class WaveformCanvas : public QWidget {
    Q_OBJECT
  public:
    explicit WaveformCanvas(QWidget* parent = nullptr);

    // Stores the two reduced tracks and the stretch length in seconds and redraws everything.
    void set_data(std::vector<float> video, std::vector<float> audio, double length);
    // Moves the playhead to seconds from the stretch's start and redraws the playhead alone.
    void set_playhead(double seconds);

    std::optional<double> playhead() const { return playhead_; }
    double length() const { return length_; }
    // The playhead's x in pixels, absent when it is not drawn.
    std::optional<double> playhead_x() const;

  protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

  private:
    void render_background();
    QRect playhead_strip(std::optional<double> x) const;

    std::optional<std::vector<float>> video_;
    std::optional<std::vector<float>> audio_;
    double length_ = 0.0;
    std::optional<double> playhead_;
    QPixmap background_;  // grid, labels, centre line and tracks at the current size
};

}  // namespace corvalo
