#pragma once
// Exact times as FCPXML writes them: a rational number of seconds ("1001/30000s", "5s", "0s"),
// kept reduced. Frame durations of the usual rates are exact (1001/30000 s at 29.97), so a
// count of frames or of samples converts without rounding. Pure values; any thread.
#include <QString>
#include <cstdint>

namespace corvalo {

struct RationalTime {
    std::int64_t num = 0;
    std::int64_t den = 1;  // always > 0 after reduced()

    RationalTime reduced() const;
    QString text() const;  // "0s", "5s", "1001/30000s"
    double seconds() const { return static_cast<double>(num) / static_cast<double>(den); }
    friend RationalTime operator+(RationalTime a, RationalTime b);
    friend RationalTime operator-(RationalTime a, RationalTime b);
    friend RationalTime operator*(RationalTime a, std::int64_t n);
    friend bool operator==(RationalTime a, RationalTime b) {
        a = a.reduced();
        b = b.reduced();
        return a.num == b.num && a.den == b.den;
    }
};

// The exact duration of one frame at a nominal rate: 1001/24000, 1001/30000, 1001/60000 for the
// NTSC rates (23.976, 29.97, 59.94), 1/N for a whole rate, otherwise the rate taken to the
// thousandth (12.5 fps: 2/25 s).
RationalTime frame_duration(double fps);

// n frames of frame duration fd; n samples at rate Hz.
inline RationalTime frames_time(std::int64_t n, RationalTime fd) { return (fd * n).reduced(); }
RationalTime samples_time(std::int64_t n, int rate);

}  // namespace corvalo
