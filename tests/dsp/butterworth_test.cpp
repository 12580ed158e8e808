#include "dsp/butterworth.h"

#include <gtest/gtest.h>

#include <stdexcept>

#include "golden.h"

namespace corvalo::dsp {
namespace {

class ButterworthGolden : public ::testing::Test {
  protected:
    static void SetUpTestSuite() { golden_ = new nlohmann::json(test::load_golden("butter.json")); }
    static void TearDownTestSuite() { delete golden_; }
    static const nlohmann::json& golden() { return *golden_; }
    static TransferFunction designed(std::size_t index) {
        const auto& f = golden()["filters"][index];
        return butter_bandpass(f["order"].get<int>(), f["low"].get<double>(),
                               f["high"].get<double>());
    }
    // scipy's own coefficients: the narrow band's transfer function is so ill-conditioned that
    // rounding-level differences in b and a show in the filtered output, so the filter is
    // checked on exactly scipy's coefficients.
    static TransferFunction scipy_filter(std::size_t index) {
        const auto& f = golden()["filters"][index];
        return {test::doubles_of(f["b"]), test::doubles_of(f["a"])};
    }

  private:
    static inline nlohmann::json* golden_ = nullptr;
};

// The band edges the engine uses: 200, 280 and 240 to 5000 Hz, 150 to 4000 Hz, 100 to 300 Hz.
TEST_F(ButterworthGolden, CoefficientsMatchScipyButter) {
    double worst = 0.0;
    for (std::size_t i = 0; i < golden()["filters"].size(); ++i) {
        const auto& f = golden()["filters"][i];
        const TransferFunction tf = designed(i);
        ASSERT_EQ(tf.b.size(), 9u);
        ASSERT_EQ(tf.a.size(), 9u);
        const double error = std::max(test::max_relative_error(tf.b, test::doubles_of(f["b"])),
                                      test::max_relative_error(tf.a, test::doubles_of(f["a"])));
        EXPECT_LE(error, 1e-10) << "band " << f["low"] << " .. " << f["high"];
        worst = std::max(worst, error);
    }
    RecordProperty("max_relative_error", test::scientific(worst));
}

// scipy solves a linear system for the states, which loses up to 1e-4 on the narrow
// 100..300 Hz band (sum(a) ~ 1e-10); the golden file also holds the exact rational solution.
TEST_F(ButterworthGolden, LfilterZiIsTheExactSteadyState) {
    double worst_exact = 0.0, worst_scipy = 0.0;
    for (std::size_t i = 0; i < golden()["filters"].size(); ++i) {
        const auto& f = golden()["filters"][i];
        const auto zi = lfilter_zi(scipy_filter(i));
        const double exact = test::max_relative_error(zi, test::doubles_of(f["zi_exact"]));
        const double scipy = test::max_relative_error(zi, test::doubles_of(f["zi"]));
        EXPECT_LE(exact, 1e-13) << "filter " << i;
        EXPECT_LE(scipy, 1e-3) << "filter " << i;
        worst_exact = std::max(worst_exact, exact);
        worst_scipy = std::max(worst_scipy, scipy);
    }
    RecordProperty("max_relative_error_exact", test::scientific(worst_exact));
    RecordProperty("max_relative_error_scipy", test::scientific(worst_scipy));
}

// Against scipy.signal.filtfilt on scipy's coefficients: to float precision, except on the
// narrow 100..300 Hz band. There the order-8 transfer function amplifies a one-ulp change of
// its states about 1e10-fold (poles ~0.06 from z = 1), so double-precision results of any two
// implementations (scipy against itself in long double, too) agree only to about 1e-6.
TEST_F(ButterworthGolden, FiltfiltMatchesScipy) {
    double worst_wide = 0.0, worst_narrow = 0.0;
    for (const auto& run : golden()["filtfilt"]) {
        const auto index = run["filter"].get<std::size_t>();
        const auto x =
            test::generated_signal(run["seed"].get<std::uint64_t>(), run["n"].get<std::size_t>());
        const auto y = filtfilt(scipy_filter(index), x, run["padlen"].get<std::size_t>());
        ASSERT_TRUE(y.has_value());
        const auto& f = golden()["filters"][index];
        const bool narrow = f["high"].get<double>() - f["low"].get<double>() < 0.1;
        const double error = test::max_relative_error(*y, test::doubles_of(run["expected"]));
        EXPECT_LE(error, narrow ? 1e-5 : 2e-7)
            << "filter " << index << ", n " << run["n"] << ", padlen " << run["padlen"];
        double& worst = narrow ? worst_narrow : worst_wide;
        worst = std::max(worst, error);
    }
    RecordProperty("max_relative_error_wide", test::scientific(worst_wide));
    RecordProperty("max_relative_error_narrow", test::scientific(worst_narrow));
}

// The engine's path end to end: our own design, then filtfilt, against scipy's filtfilt.
TEST_F(ButterworthGolden, DesignedFilterMatchesScipyEndToEnd) {
    double worst = 0.0;
    for (const auto& run : golden()["filtfilt"]) {
        const auto x =
            test::generated_signal(run["seed"].get<std::uint64_t>(), run["n"].get<std::size_t>());
        const auto y = filtfilt(designed(run["filter"].get<std::size_t>()), x,
                                run["padlen"].get<std::size_t>());
        ASSERT_TRUE(y.has_value());
        const double error = test::max_relative_error(*y, test::doubles_of(run["expected"]));
        EXPECT_LE(error, 1e-5) << "filter " << run["filter"] << ", n " << run["n"];
        worst = std::max(worst, error);
    }
    RecordProperty("max_relative_error", test::scientific(worst));
}

TEST(Filtfilt, NeedsMoreSamplesThanThePadding) {
    const TransferFunction tf = butter_bandpass(4, 200.0 / 8000, 5000.0 / 8000);
    EXPECT_FALSE(filtfilt(tf, std::vector<float>(27, 1.0f), 27).has_value());
    EXPECT_FALSE(filtfilt(tf, std::vector<float>(3, 1.0f), 27).has_value());
    EXPECT_FALSE(filtfilt(tf, {}, 0).has_value());
    const auto one = filtfilt(tf, std::vector<float>(1, 0.5f), 0);
    ASSERT_TRUE(one.has_value());
    EXPECT_EQ(one->size(), 1u);
}

// A constant input sits in the steady state from the first sample: a band-pass gives 0.
TEST(Filtfilt, ConstantInputGivesNoTransient) {
    const TransferFunction tf = butter_bandpass(4, 200.0 / 8000, 5000.0 / 8000);
    const auto y = filtfilt(tf, std::vector<float>(500, 0.75f), 27);
    ASSERT_TRUE(y.has_value());
    for (float v : *y) ASSERT_NEAR(v, 0.0f, 1e-6f);
}

// Two signals filtered side by side give each one's own filtfilt bit for bit: equal lengths,
// either one longer (the longer finishes alone from its states), filters of 3, 5 and 9
// coefficients, and one too short for the padding.
TEST(Filtfilt, TwoAtOnceAreEachAlone) {
    const std::vector<float> a = test::generated_signal(7, 4000),
                             b = test::generated_signal(8, 4000);
    const std::span<const float> sa(a), sb(b);
    struct Case {
        std::size_t first, second;
    };
    for (int order : {1, 2, 4}) {
        const TransferFunction tf = butter_bandpass(order, 200.0 / 8000, 5000.0 / 8000);
        const std::size_t padlen = 3 * tf.b.size();
        for (const Case c :
             {Case{4000, 4000}, Case{4000, 2500}, Case{1800, 4000}, Case{20, 3000}}) {
            const auto pair = filtfilt(tf, sa.first(c.first), sb.first(c.second), padlen);
            EXPECT_EQ(pair[0], filtfilt(tf, sa.first(c.first), padlen)) << order << " " << c.first;
            EXPECT_EQ(pair[1], filtfilt(tf, sb.first(c.second), padlen))
                << order << " " << c.second;
        }
    }
}

TEST(ButterBandpass, RejectsEdgesOutsideTheOpenUnitInterval) {
    EXPECT_THROW(butter_bandpass(4, 0.0, 0.5), std::invalid_argument);
    EXPECT_THROW(butter_bandpass(4, 0.5, 0.5), std::invalid_argument);
    EXPECT_THROW(butter_bandpass(4, 0.2, 1.0), std::invalid_argument);
    EXPECT_THROW(butter_bandpass(0, 0.2, 0.5), std::invalid_argument);
}

}  // namespace
}  // namespace corvalo::dsp
