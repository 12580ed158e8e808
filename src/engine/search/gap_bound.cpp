// For the clip's unit-scaled sequence u, value_a(L) = <u, A_L> / w_a(L), so the values against
// two recording signals differ by at most the distance between the recording stretches under the
// clip, each divided by its w as the coarse value divides it. Added: the rounding of the prefix
// sums here, and of both FFT correlations (see correlation_roundoff). Signals of different lengths
// give no bound.
#include "engine/search/gap_bound.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>

#include "engine/search/coarse_search.h"

namespace corvalo {
namespace {

constexpr double kInfinity = std::numeric_limits<double>::infinity();

// A bound on the rounding of any value of a single-precision FFT correlation of n points, relative
// to the product of the two sequences' norms: three transforms of log2(n) stages and the product,
// each step within 8 units in the last place (the textbook worst case; some 1e-9 is seen at 2^20
// points, against 3e-5 here).
double correlation_roundoff(std::size_t n) {
    return (3.0 * std::log2(static_cast<double>(std::max<std::size_t>(n, 2))) + 4.0) * 8.0 *
           0x1p-24;
}

// The running sum of x y up to a rising position, as a prefix sum would hold it.
class ProductCursor {
  public:
    ProductCursor(const Signal& x, const Signal& y) : x_(x), y_(y) {}
    double at(std::size_t to) {
        for (; at_ < to; ++at_) sum_ += static_cast<double>(x_[at_]) * y_[at_];
        return sum_;
    }

  private:
    const Signal& x_;
    const Signal& y_;
    std::size_t at_ = 0;
    double sum_ = 0.0;
};

// The largest squared distance over the lags that may be picked, and the smallest divisors met.
struct LagDistances {
    double worst = 0.0;
    double least_rx = kInfinity;
    double least_ry = kInfinity;
    bool bounded = true;  // false when some lag has no overlap
};

// The ratio exy^2 / (rx ry) kept as numerator and denominator, so that lags are compared by two
// products instead of a division and a square root each.
struct Ratio {
    double num;
    double den;
    bool below(double n, double d) const { return n * den < num * d; }  // n / d < num / den
    bool above(double n, double d) const { return n * den > num * d; }
};

// Per lag the squared distance |X / wx - Y / wy|^2 = ex / rx + ey / ry - 2 c with c = exy /
// sqrt(rx ry), the coarse value's own divisors. A divisor is the sum of squares rounded to single
// precision (or the floor above it), so ex / rx <= 1 + 2^-23 and likewise for y: the distance is at
// most 2 (1 + 2^-23) - 2 c, largest where c is smallest. The smallest c is found by comparing c^2
// with the lag's sign of exy, without a division or a square root per lag.
LagDistances lag_distances(const OnsetRecord& rec, std::size_t a, std::size_t b,
                           const search::CoarseLags& lags) {
    EnergyCursor x_lo(rec, a), x_hi(rec, a), y_lo(rec, b), y_hi(rec, b);
    ProductCursor xy_lo(*rec.onsets[a], *rec.onsets[b]), xy_hi(*rec.onsets[a], *rec.onsets[b]);
    const auto nv = static_cast<std::int64_t>(lags.nv), na = static_cast<std::int64_t>(lags.na);
    double least_ex = kInfinity, least_ey = kInfinity;
    Ratio least_positive{1.0, 0.0};  // the smallest c^2 among lags with c >= 0 (none: infinite)
    Ratio most_negative{0.0, 1.0};   // the largest c^2 among lags with c < 0 (none: 0)
    for (std::size_t k = lags.first; k < lags.last; ++k) {
        const std::int64_t lag = static_cast<std::int64_t>(k) - (nv - 1);
        const auto lo = static_cast<std::size_t>(std::max<std::int64_t>(0, lag));
        const auto hi = static_cast<std::size_t>(std::min(na, lag + nv));
        if (hi <= lo) return {0.0, kInfinity, kInfinity, false};
        const double ex = x_hi.at(hi) - x_lo.at(lo);
        const double ey = y_hi.at(hi) - y_lo.at(lo);
        const double exy = xy_hi.at(hi) - xy_lo.at(lo);
        least_ex = std::min(least_ex, ex);
        least_ey = std::min(least_ey, ey);
        const double q = search::energy_divisor(ex) * search::energy_divisor(ey);
        const double c2 = exy * exy;
        if (exy >= 0.0) {
            if (least_positive.below(c2, q)) least_positive = {c2, q};
        } else if (most_negative.above(c2, q)) {
            most_negative = {c2, q};
        }
    }
    LagDistances out;
    if (!(least_ex < kInfinity)) return out;  // no lag
    // The divisors grow with the sums, so the smallest divisors are those of the smallest sums.
    out.least_rx = search::energy_divisor(least_ex);
    out.least_ry = search::energy_divisor(least_ey);
    const double least_c = most_negative.num > 0.0
                               ? -std::sqrt(most_negative.num / most_negative.den)
                               : std::sqrt(least_positive.num / least_positive.den);
    // The rounding of c (a few operations on values near 1) is within the slack added below.
    out.worst = 2.0 * (1.0 + 0x1p-23) - 2.0 * least_c;
    return out;
}

}  // namespace

double coarse_gap_bound(const OnsetRecord& rec, std::size_t a, std::size_t b, std::size_t nv) {
    const Signal& x = *rec.onsets[a];
    const Signal& y = *rec.onsets[b];
    const std::size_t na = x.size();
    if (y.size() != na || na == 0 || nv == 0) return kInfinity;
    const search::CoarseLags lags(nv, na, na + nv - 1);
    // The terms that only grow as the divisors shrink are bounded once, at the smallest divisors.
    const LagDistances d = lag_distances(rec, a, b, lags);
    if (!d.bounded) return kInfinity;
    if (!(d.least_rx < kInfinity)) return 0.0;  // no lag to pick
    const double total_x = EnergyCursor(rec, a).at(na), total_y = EnergyCursor(rec, b).at(na);
    double abs_products = 0.0;
    for (std::size_t t = 0; t < na; ++t)
        abs_products += std::fabs(static_cast<double>(x[t]) * y[t]);
    // Rounding of the prefix sums (relative to their totals) and of this expression.
    const double summing =
        4.0 * static_cast<double>(na + 1) * std::numeric_limits<double>::epsilon();
    const double slack = summing * (total_x / d.least_rx + total_y / d.least_ry +
                                    2.0 * abs_products / std::sqrt(d.least_rx * d.least_ry)) +
                         1e-14;
    const double rounding = correlation_roundoff(power_of_two_at_least(lags.count)) *
                            (std::sqrt(total_x / d.least_rx) + std::sqrt(total_y / d.least_ry));
    return std::sqrt(std::max(0.0, d.worst) + slack) * (1.0 + 1e-9) + rounding + 1e-12;
}

}  // namespace corvalo
