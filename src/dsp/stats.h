#pragma once
// Percentiles and running sums. Stateless; any thread.
#include <span>
#include <vector>

namespace corvalo::dsp {

// Percentile p (0..100) with linear interpolation between sorted values at position
// (count - 1) * p / 100 (numpy's default). values must not be empty and hold no NaN;
// throws std::invalid_argument for no values or p outside 0..100.
double percentile_linear(std::span<const double> values, double p);

// Several percentiles with one sort; the same preconditions.
std::vector<double> percentiles_linear(std::span<const double> values, std::span<const double> ps);

// Prefix sums in double precision: result[0] = 0, result[i + 1] = result[i] + x[i].
std::vector<double> prefix_sums(std::span<const float> x);
std::vector<double> prefix_sums_of_squares(std::span<const float> x);

// Population mean and standard deviation (double accumulation); {0, 0} for no values.
struct MeanStd {
    double mean;
    double std;
};
MeanStd mean_std(std::span<const float> x);

// mean_std over a signal delivered in blocks, with the same result bit for bit: feed every block
// once (every block but the last a multiple of 8 long), call start_deviations(), feed them all
// again, then take result().
class MeanStdAccumulator {
  public:
    void add(std::span<const float> block);
    void start_deviations();
    MeanStd result() const;

  private:
    static constexpr std::size_t kLanes = 8;
    double lanes_[kLanes] = {};
    std::vector<double> tail_;  // the last block's values beyond its multiple of 8
    std::size_t count_ = 0;
    bool deviations_ = false;
    double mean_ = 0.0;
};

}  // namespace corvalo::dsp
