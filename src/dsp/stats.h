#pragma once
// Percentiles and running sums.
#include <span>
#include <vector>

namespace corvalo::dsp {

// Percentile p (0..100) with linear interpolation between sorted values at position
// (count - 1) * p / 100 (numpy's default). values must not be empty.
double percentile_linear(std::span<const double> values, double p);

// Several percentiles with one sort.
std::vector<double> percentiles_linear(std::span<const double> values, std::span<const double> ps);

// Prefix sums in double precision: result[0] = 0, result[i + 1] = result[i] + x[i].
std::vector<double> prefix_sums(std::span<const float> x);
std::vector<double> prefix_sums_of_squares(std::span<const float> x);

// Population mean and standard deviation (double accumulation).
struct MeanStd {
    double mean;
    double std;
};
MeanStd mean_std(std::span<const float> x);

}  // namespace corvalo::dsp
