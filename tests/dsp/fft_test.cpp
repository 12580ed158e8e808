/*
 * Checks the choice of transform size, the real FFT with its inverse, and the magnitudes computed
 * without handing out the bins. Sizes are compared with a brute-force search, magnitudes with
 * golden values and with the bins of rfft, and the inverse with the padded input it should
 * restore. Call order matters in one test: magnitudes are taken before rfft sees the same size.
 */
#include "dsp/fft.h"

#include <gtest/gtest.h>

#include <complex>
#include <random>
#include <stdexcept>

#include "golden.h"

namespace corvalo::dsp {
namespace {

// n must be positive: 0 is divisible by 2 for ever and the loop would not end. 1029 reduces to 1
// through 3 and 7, while 11 stays 11 and is refused.
bool only_small_factors(std::size_t n) {
    for (std::size_t p : {2, 3, 5, 7})
        while (n % p == 0) n /= p;
    return n == 1;
}

TEST(FastFftSize, IsTheSmallestSizeWithFactorsTwoToSeven) {
    EXPECT_EQ(fast_fft_size(0), 1u);
    EXPECT_EQ(fast_fft_size(1), 1u);
    EXPECT_EQ(fast_fft_size(11), 12u);
    // 1025 to 1028 are passed over for their prime factors 41, 19, 13 and 257.
    EXPECT_EQ(fast_fft_size(1025), 1029u);        // 3 * 7^3
    EXPECT_EQ(fast_fft_size(2060000), 2064384u);  // 2^15 * 3^2 * 7
    // Carried from one n to the next, since the answer never falls as n grows. At n = 11 it moves
    // from 10 past 11 to 12, and stays there for n = 12.
    std::size_t expected = 1;
    for (std::size_t n = 1; n <= 5000; ++n) {
        while (expected < n || !only_small_factors(expected)) ++expected;
        ASSERT_EQ(fast_fft_size(n), expected) << "n = " << n;
    }
}

TEST(Rfft, MagnitudesMatchNumpy) {
    const auto golden = test::load_golden("fft.json");
    double worst = 0.0;
    for (const auto& c : golden["rfft_magnitudes"]) {
        const auto x = test::doubles_of(c["x"]);
        const double error =
            test::max_relative_error(rfft_magnitudes(x), test::doubles_of(c["magnitudes"]));
        // The error is relative to the largest magnitude of the case, not to each bin.
        EXPECT_LE(error, 1e-14) << "n = " << x.size();
        worst = std::max(worst, error);
    }
    RecordProperty("max_relative_error", test::scientific(worst));
}

// Sizes with a large prime factor (a clip's own length) are transformed through a plan made for
// the one call: the magnitudes must be those of the kept plan, bit for bit, for any size.
TEST(Rfft, MagnitudesOfAnySizeAreThoseOfTheKeptPlan) {
    std::mt19937 rng(3);
    std::normal_distribution<double> normal;
    // 1000 is the one size here without a prime factor above 7.
    for (const std::size_t n : {11u, 97u, 1000u, 64007u, 100003u, 159998u}) {
        std::vector<double> x(n);
        for (double& v : x) v = normal(rng);
        const auto magnitudes = rfft_magnitudes(x);  // before any plan of the size is kept
        const auto bins = rfft(x, n);
        ASSERT_EQ(magnitudes.size(), bins.size());
        for (std::size_t k = 0; k < bins.size(); ++k)
            ASSERT_EQ(magnitudes[k], std::abs(bins[k])) << "n = " << n << ", bin " << k;
    }
}

// Odd and even sizes, with and without zero padding, for both input types.
TEST(Rfft, InverseRestoresTheZeroPaddedInput) {
    std::mt19937 rng(7);
    std::normal_distribution<double> normal;
    for (auto [size, n] :
         {std::pair{1, 1}, {2, 2}, {3, 3}, {5, 8}, {9, 9}, {15, 16}, {1000, 1001}, {1001, 2000}}) {
        std::vector<double> x(static_cast<std::size_t>(size));
        for (double& v : x) v = normal(rng);
        // The float path is compared with these narrowed samples, because narrowing alone can move
        // a value near 1 by about 6e-8, far over the 1e-12 allowed.
        const std::vector<float> xf(x.begin(), x.end());
        const std::size_t points = static_cast<std::size_t>(n);
        const auto bins = rfft(x, points);
        ASSERT_EQ(bins.size(), points / 2 + 1);
        // The size has to be passed along, as the bins do not reveal it: 8 and 9 points both give
        // 5 bins.
        const auto back = irfft(bins, points);
        const auto back_f = irfft(rfft(xf, points), points);
        ASSERT_EQ(back.size(), points);
        for (std::size_t i = 0; i < points; ++i) {
            const double want = i < x.size() ? x[i] : 0.0;
            EXPECT_NEAR(back[i], want, 1e-12) << size << "/" << n << " at " << i;
            EXPECT_NEAR(back_f[i], i < x.size() ? double(xf[i]) : 0.0, 1e-12);
        }
    }
}

TEST(Rfft, RejectsSizesThatDoNotFit) {
    const std::vector<double> x(8, 1.0);
    EXPECT_THROW(rfft(x, 4), std::invalid_argument);
    // 8 points give 5 bins, but an inverse of 10 points needs 6.
    EXPECT_THROW(irfft(rfft(x, 8), 10), std::invalid_argument);
    EXPECT_TRUE(rfft(std::span<const double>(), 0).empty());
    EXPECT_TRUE(rfft_magnitudes({}).empty());
}

}  // namespace
}  // namespace corvalo::dsp
