/*
 * Checks percentiles, running sums and the mean with its standard deviation. Percentiles and
 * moments are compared with golden values, the running sums with totals worked out by hand. Empty
 * input differs by function: percentiles throw, prefix sums return a single zero, and the moments
 * are both zero.
 */
#include "dsp/stats.h"

#include <gtest/gtest.h>

#include <stdexcept>

#include "golden.h"

namespace corvalo::dsp {
namespace {

TEST(Percentiles, MatchNumpyLinear) {
    const auto golden = test::load_golden("stats.json");
    for (const auto& c : golden["percentiles"]) {
        const auto values = test::doubles_of(c["values"]);
        const auto ps = test::doubles_of(c["ps"]);
        const auto expected = test::doubles_of(c["expected"]);
        const auto all = percentiles_linear(values, ps);
        ASSERT_EQ(all.size(), ps.size());
        for (std::size_t i = 0; i < ps.size(); ++i) {
            SCOPED_TRACE("count " + std::to_string(values.size()) + ", p " + std::to_string(ps[i]));
            // Allows a difference of four units in the last place, for the batch call and the
            // single one alike.
            EXPECT_DOUBLE_EQ(all[i], expected[i]);
            EXPECT_DOUBLE_EQ(percentile_linear(values, ps[i]), expected[i]);
        }
    }
}

TEST(Percentiles, RejectNoValuesAndPOutsideTheRange) {
    const std::vector<double> values{1.0, 2.0};
    // The valid 50 stands first, so one bad entry must reject the whole call.
    const std::vector<double> bad_ps{50.0, 101.0};
    EXPECT_THROW(percentile_linear({}, 50.0), std::invalid_argument);
    EXPECT_THROW(percentiles_linear({}, bad_ps), std::invalid_argument);
    EXPECT_THROW(percentile_linear(values, -0.1), std::invalid_argument);
    EXPECT_THROW(percentiles_linear(values, bad_ps), std::invalid_argument);
    EXPECT_TRUE(percentiles_linear(values, {}).empty());
}

// Sums that float accumulation would get wrong: 1e8 + 1 + 1 + ... stays exact in double.
TEST(PrefixSums, AccumulateInDoublePrecision) {
    // Near 1e8 neighbouring floats are 8 apart, so a float total would lose every added 1. x holds
    // 1e8, then 1000 ones, then -3.
    std::vector<float> x{1e8f};
    x.resize(1001, 1.0f);
    x.push_back(-3.0f);
    const auto sums = prefix_sums(x);
    // sums[i] covers the first i samples, hence the extra leading zero and, for no samples, a lone
    // 0.
    ASSERT_EQ(sums.size(), x.size() + 1);
    EXPECT_EQ(sums[0], 0.0);
    EXPECT_EQ(sums[1], 1e8);
    EXPECT_EQ(sums[1001], 1e8 + 1000);
    EXPECT_EQ(sums[1002], 1e8 + 997);
    x[0] = 1e4f;  // 1e8 once squared
    const auto squares = prefix_sums_of_squares(x);
    EXPECT_EQ(squares[1001], 1e8 + 1000);
    // The last sample, -3, adds 9 once squared: 1e8 + 1000 + 9.
    EXPECT_EQ(squares[1002], 1e8 + 1009);
    EXPECT_EQ(prefix_sums({}), std::vector<double>{0.0});
}

TEST(MeanStd, MatchesNumpyPopulationMoments) {
    const auto golden = test::load_golden("stats.json");
    for (const auto& c : golden["mean_std"]) {
        const auto x = test::floats_of(c["x"]);
        const MeanStd m = mean_std(x);
        const double mean = c["mean"].get<double>(), std = c["std"].get<double>();
        SCOPED_TRACE(x.size());
        // This bound has no floor, so an expected mean of 0 must be met exactly.
        EXPECT_NEAR(m.mean, mean, 1e-14 * std::abs(mean));
        EXPECT_NEAR(m.std, std, 1e-12 * std + 1e-300);
    }
    // Dividing by a count of zero would give NaN; empty input must yield zeros instead.
    const MeanStd none = mean_std({});
    EXPECT_EQ(none.mean, 0.0);
    EXPECT_EQ(none.std, 0.0);
}

}  // namespace
}  // namespace corvalo::dsp
