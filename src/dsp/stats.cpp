#include "dsp/stats.h"

#include <algorithm>
#include <cmath>
#include <stdexcept>

namespace corvalo::dsp {
namespace {

void check_percentile(double p) {
    if (!(p >= 0.0 && p <= 100.0))
        throw std::invalid_argument("percentile must lie between 0 and 100");
}

// Where percentile p falls between sorted values: numpy's virtual index (n - 1) * (p / 100),
// split into the lower index and the fraction towards the next one. At or past the last value
// the fraction is 0.
struct Position {
    std::size_t lower;
    double fraction;
};

Position position_of(std::size_t count, double p) {
    const double index = static_cast<double>(count - 1) * (p / 100.0);
    if (index >= static_cast<double>(count - 1)) return {count - 1, 0.0};
    const double lower = std::floor(index);
    return {static_cast<std::size_t>(lower), index - lower};
}

// numpy's interpolation: from the nearer end, so that a fraction of 1 gives b exactly.
double lerp(double a, double b, double t) {
    const double diff = b - a;
    return t >= 0.5 ? b - diff * (1.0 - t) : a + diff * t;
}

double percentile_of_sorted(std::span<const double> sorted, double p) {
    const Position at = position_of(sorted.size(), p);
    const std::size_t upper = std::min(at.lower + 1, sorted.size() - 1);
    return lerp(sorted[at.lower], sorted[upper], at.fraction);
}

}  // namespace

double percentile_linear(std::span<const double> values, double p) {
    if (values.empty()) throw std::invalid_argument("percentile of no values");
    check_percentile(p);
    std::vector<double> work(values.begin(), values.end());
    const Position at = position_of(work.size(), p);
    const auto lower = work.begin() + static_cast<std::ptrdiff_t>(at.lower);
    std::nth_element(work.begin(), lower, work.end());
    // After nth_element everything past `lower` is >= it; the next sorted value is their least.
    const double next = lower + 1 == work.end() ? *lower : *std::min_element(lower + 1, work.end());
    return lerp(*lower, next, at.fraction);
}

std::vector<double> percentiles_linear(std::span<const double> values, std::span<const double> ps) {
    if (values.empty()) throw std::invalid_argument("percentile of no values");
    for (double p : ps) check_percentile(p);
    std::vector<double> sorted(values.begin(), values.end());
    std::sort(sorted.begin(), sorted.end());
    std::vector<double> result;
    result.reserve(ps.size());
    for (double p : ps) result.push_back(percentile_of_sorted(sorted, p));
    return result;
}

std::vector<double> prefix_sums(std::span<const float> x) {
    std::vector<double> sums(x.size() + 1);
    double running = 0.0;
    for (std::size_t i = 0; i < x.size(); ++i) {
        running += static_cast<double>(x[i]);
        sums[i + 1] = running;
    }
    return sums;
}

std::vector<double> prefix_sums_of_squares(std::span<const float> x) {
    std::vector<double> sums(x.size() + 1);
    double running = 0.0;
    for (std::size_t i = 0; i < x.size(); ++i) {
        const double v = x[i];
        running += v * v;
        sums[i + 1] = running;
    }
    return sums;
}

MeanStd mean_std(std::span<const float> x) {
    // Two passes: the deviations from the mean keep their precision even when the mean is large.
    MeanStdAccumulator acc;
    acc.add(x);
    acc.start_deviations();
    acc.add(x);
    return acc.result();
}

// Eight partial sums let the compiler keep several additions in flight (hours of samples); the
// values beyond the last multiple of 8 are added after the lanes.
void MeanStdAccumulator::add(std::span<const float> x) {
    const std::size_t whole = x.size() / kLanes * kLanes;
    if (!deviations_) {
        for (std::size_t i = 0; i < whole; i += kLanes) {
            for (std::size_t k = 0; k < kLanes; ++k) lanes_[k] += x[i + k];
        }
        for (std::size_t i = whole; i < x.size(); ++i) tail_.push_back(x[i]);
        count_ += x.size();
        return;
    }
    const double mean = mean_;
    for (std::size_t i = 0; i < whole; i += kLanes) {
        for (std::size_t k = 0; k < kLanes; ++k) {
            const double d = static_cast<double>(x[i + k]) - mean;
            lanes_[k] += d * d;
        }
    }
    for (std::size_t i = whole; i < x.size(); ++i) {
        const double d = static_cast<double>(x[i]) - mean;
        tail_.push_back(d * d);
    }
}

void MeanStdAccumulator::start_deviations() {
    double sum = 0.0;
    for (double l : lanes_) sum += l;
    for (double t : tail_) sum += t;
    mean_ = count_ ? sum / static_cast<double>(count_) : 0.0;
    std::fill(std::begin(lanes_), std::end(lanes_), 0.0);
    tail_.clear();
    deviations_ = true;
}

MeanStd MeanStdAccumulator::result() const {
    if (count_ == 0) return {0.0, 0.0};
    double squares = 0.0;
    for (double l : lanes_) squares += l;
    for (double t : tail_) squares += t;
    return {mean_, std::sqrt(squares / static_cast<double>(count_))};
}

}  // namespace corvalo::dsp
