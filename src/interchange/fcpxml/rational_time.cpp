/*
 * Does exact fraction arithmetic for times: the operators and both converters hand their results
 * through reduced(), so sums of frame and sample counts gather no rounding error.
 */
#include "interchange/fcpxml/rational_time.h"

#include <cmath>
#include <numeric>

#include "interchange/frame_rates.h"

namespace corvalo {

RationalTime RationalTime::reduced() const {
    // A zero denominator becomes zero seconds, which keeps the lcm and divisions in operator+
    // defined.
    if (den == 0) return {0, 1};
    std::int64_t n = den < 0 ? -num : num;
    std::int64_t d = den < 0 ? -den : den;
    const std::int64_t g = std::gcd(n, d);
    if (g > 1) {
        n /= g;
        d /= g;
    }
    return {n, d};
}

QString RationalTime::text() const {
    const RationalTime r = reduced();
    if (r.den == 1) return QString::number(r.num) + u's';
    return QString::number(r.num) + u'/' + QString::number(r.den) + u's';
}

RationalTime operator+(RationalTime a, RationalTime b) {
    a = a.reduced();
    b = b.reduced();
    // One 25 fps frame plus one 48 kHz sample: lcm(25, 48000) = 48000, giving 1920 + 1 =
    // 1921/48000 s.
    const std::int64_t l = std::lcm(a.den, b.den);
    return RationalTime{a.num * (l / a.den) + b.num * (l / b.den), l}.reduced();
}

RationalTime operator-(RationalTime a, RationalTime b) { return a + RationalTime{-b.num, b.den}; }

RationalTime operator*(RationalTime a, std::int64_t n) {
    a = a.reduced();
    return RationalTime{a.num * n, a.den}.reduced();
}

RationalTime frame_duration(double fps) {
    if (!(fps > 0.0) || !std::isfinite(fps)) return {1, 25};
    const auto [timebase, ntsc] = get_timebase_and_ntsc(fps);
    // The flag catches a rate already equal to 30000/1001, which get_exact_fps returns unchanged.
    if (get_exact_fps(fps) != fps || ntsc == QLatin1String("TRUE"))
        return RationalTime{1001, timebase * 1000LL}.reduced();
    const auto millis = static_cast<std::int64_t>(std::llround(fps * 1000.0));
    return RationalTime{1000, millis}.reduced();
}

RationalTime samples_time(std::int64_t n, int rate) {
    // A rate of zero or less counts as 48000 Hz.
    return RationalTime{n, rate > 0 ? rate : 48000}.reduced();
}

}  // namespace corvalo
