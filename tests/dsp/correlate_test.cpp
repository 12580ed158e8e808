/*
 * Runs signals and kernels through the FFT correlations and compares each full-length result with
 * sums formed directly, or with golden values in one test. Seeded noise feeds both sides, so the
 * expected values are worked out at run time from the very samples under test. Double results are
 * held to a tolerance scaled by the input norms, single-precision ones to a wider bound of the
 * same form. The remaining checks cover a spectrum reused over several kernels, calls from many
 * threads at once, and sizes that must be refused.
 */
#include "dsp/correlate.h"

#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <stdexcept>
#include <thread>

#include "dsp/fft.h"
#include "golden.h"

namespace corvalo::dsp {
namespace {

// The same n and seed repeat the same samples, but only with one standard library: the algorithm
// behind normal_distribution is left to the implementation. Values derived from this noise
// therefore cannot be stored as golden data.
std::vector<float> noise(std::size_t n, unsigned seed) {
    std::mt19937 rng(seed);
    std::normal_distribution<float> normal;
    std::vector<float> x(n);
    for (float& v : x) v = normal(rng);
    return x;
}

// r[i] = sum over t of k[t] * s[i - (Nk - 1) + t], summed in long double.
std::vector<double> direct_correlation(const std::vector<float>& s, const std::vector<float>& k) {
    // Signed sizes, because nk - 1 - i below goes negative once i passes the kernel's length.
    const auto ns = static_cast<std::ptrdiff_t>(s.size()),
               nk = static_cast<std::ptrdiff_t>(k.size());
    // Two empty inputs would make this length -1, which the cast turns into a huge size, so at
    // least one must hold samples.
    std::vector<double> r(static_cast<std::size_t>(ns + nk - 1));
    for (std::ptrdiff_t i = 0; i < ns + nk - 1; ++i) {
        long double sum = 0;
        // Starting here keeps j at 0 or above. With nk = 3 and i = 0, t starts at 2 and j at 0, so
        // r[0] = k[2] * s[0]; with i = 1, t starts at 1 and j is again 0.
        for (std::ptrdiff_t t = std::max<std::ptrdiff_t>(0, nk - 1 - i); t < nk; ++t) {
            const std::ptrdiff_t j = i - (nk - 1) + t;
            // j grows with t, so every later term would lie past the signal's end too.
            if (j >= ns) break;
            // The cast comes before the product; float times float would round each term to 24
            // bits first.
            sum += static_cast<long double>(k[t]) * s[j];
        }
        r[static_cast<std::size_t>(i)] = static_cast<double>(sum);
    }
    return r;
}

// Rounding of an FFT correlation grows with the norms of the inputs, not with each output.
void expect_close(const std::vector<double>& actual, const std::vector<double>& expected,
                  const std::vector<float>& s, const std::vector<float>& k) {
    double ss = 0, kk = 0;
    for (float v : s) ss += double(v) * v;
    for (float v : k) kk += double(v) * v;
    // No output can exceed sqrt(ss * kk), by Cauchy-Schwarz. For 6000 x 6000 samples of unit noise
    // that is about 6000, giving a tolerance near 6e-10. The tiny addend keeps the bound above
    // zero for silent input.
    const double tolerance = 1e-13 * std::sqrt(ss * kk) + 1e-300;
    // Stops before the loop could index past the shorter array. A fatal assertion leaves only this
    // helper, so the calling test goes on to its next case.
    ASSERT_EQ(actual.size(), expected.size());
    for (std::size_t i = 0; i < actual.size(); ++i)
        ASSERT_NEAR(actual[i], expected[i], tolerance) << "at " << i;
}

TEST(CrossCorrelate, MatchesScipyFull) {
    const auto golden = test::load_golden("correlate.json");
    double worst = 0.0;
    for (const auto& c : golden["cases"]) {
        const auto s = test::floats_of(c["signal"]), k = test::floats_of(c["kernel"]);
        const auto expected = test::doubles_of(c["expected"]);
        const auto r = cross_correlate(s, k);
        SCOPED_TRACE(std::to_string(s.size()) + " x " + std::to_string(k.size()));
        expect_close(r, expected, s, k);
        // The figure is reported, not bounded; expect_close decides whether the values pass.
        worst = std::max(worst, test::max_relative_error(r, expected));
    }
    RecordProperty("max_relative_error", test::scientific(worst));
}

// Sizes whose FFT length is odd, even, a power of two, and kernels longer than the signal.
TEST(CrossCorrelate, EqualsDirectSums) {
    for (auto [ns, nk] : {std::pair{1, 1},
                          {1, 9},
                          {9, 1},
                          {2048, 1},
                          {3, 5000},
                          {5000, 3},
                          {4999, 700},
                          {700, 4999},
                          {6000, 6000},
                          {1 << 12, 1 << 12},
                          // long signals, transformed in blocks
                          {70000, 1},
                          {100000, 300},
                          {40000, 1500}}) {
        // Different seeds matter for equal lengths: one array correlated with itself gives a
        // symmetric result, which would look right even if it came out reversed.
        const auto s = noise(static_cast<std::size_t>(ns), 1),
                   k = noise(static_cast<std::size_t>(nk), 2);
        SCOPED_TRACE(std::to_string(ns) + " x " + std::to_string(nk));
        expect_close(cross_correlate(s, k), direct_correlation(s, k), s, k);
    }
}

// Empty input is a case of its own, since the usual length ns + nk - 1 would give 2 + 0 - 1 = 1
// output here.
TEST(CrossCorrelate, EmptyInputGivesEmptyResult) {
    const std::vector<float> some{1.0f, 2.0f};
    EXPECT_TRUE(cross_correlate({}, some).empty());
    EXPECT_TRUE(cross_correlate(some, {}).empty());
    EXPECT_TRUE(cross_correlate({}, {}).empty());
}

TEST(SignalSpectrum, ReusedSpectrumGivesTheSameCorrelations) {
    const auto s = noise(10000, 3);
    const SignalSpectrum spectrum(s, fast_fft_size(10000 + 3000 - 1));
    EXPECT_EQ(spectrum.signal_size(), 10000u);
    // One spectrum serves every kernel in turn, so a call that changed it would spoil the results
    // after it.
    for (std::size_t nk : {1u, 17u, 1000u, 3000u}) {
        const auto k = noise(nk, static_cast<unsigned>(nk));
        SCOPED_TRACE(nk);
        expect_close(spectrum.correlate(k), direct_correlation(s, k), s, k);
    }
    // A spectrum kept in blocks (a long signal, room for kernels up to about 1400 samples),
    // used with shorter kernels too.
    const auto long_signal = noise(40000, 6);
    const SignalSpectrum blocks(long_signal, fast_fft_size(40000 + 1200 - 1));
    for (std::size_t nk : {1u, 700u, 1200u}) {
        const auto k = noise(nk, 7);
        SCOPED_TRACE(nk);
        expect_close(blocks.correlate(k), direct_correlation(long_signal, k), long_signal, k);
    }
    // Exactly the longest kernel the size allows; one sample more is refused.
    const SignalSpectrum tight(s, 10000 + 50 - 1);
    const auto k50 = noise(50, 4), k51 = noise(51, 5);
    expect_close(tight.correlate(k50), direct_correlation(s, k50), s, k50);
    EXPECT_THROW(tight.correlate(k51), std::invalid_argument);
    // 9999 points cannot hold even the 10000 signal samples, so the constructor itself refuses.
    EXPECT_THROW(SignalSpectrum(s, 9999), std::invalid_argument);
    EXPECT_TRUE(SignalSpectrum({}, 16).correlate(k50).empty());
}

// Eight threads making plans for new sizes and executing them at once (run under TSan too).
TEST(CrossCorrelate, ConcurrentCallsWithDifferentSizes) {
    constexpr int kThreads = 8;
    std::vector<std::vector<float>> signals, kernels;
    std::vector<std::vector<double>> expected;
    for (int t = 0; t < kThreads; ++t) {
        signals.push_back(noise(3000 + 37 * static_cast<std::size_t>(t), 10 + t));
        kernels.push_back(noise(200 + 101 * static_cast<std::size_t>(t), 20 + t));
        // Computed before any thread starts, so the threads only read these vectors.
        expected.push_back(direct_correlation(signals.back(), kernels.back()));
    }
    // Sized in advance: each thread writes its own four elements (thread 2 fills 8 to 11), so no
    // lock is needed and nothing reallocates.
    std::vector<std::vector<double>> results(kThreads * 4);
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        // t is copied because the loop changes it while threads run; what is captured by reference
        // outlives them through the joins below.
        threads.emplace_back([&, t] {
            for (int round = 0; round < 4; ++round) {
                // Each thread walks the cases in its own order, so sizes collide across threads.
                const int c = (t + round * 3) % kThreads;
                results[static_cast<std::size_t>(t * 4 + round)] =
                    cross_correlate(signals[c], kernels[c]);
            }
        });
    }
    for (auto& th : threads) th.join();
    for (int t = 0; t < kThreads; ++t) {
        for (int round = 0; round < 4; ++round) {
            // Must match the formula in the threads, or results are compared with the wrong case.
            // Thread 0 takes cases 0, 3, 6 and 1.
            const int c = (t + round * 3) % kThreads;
            SCOPED_TRACE(c);
            expect_close(results[static_cast<std::size_t>(t * 4 + round)], expected[c], signals[c],
                         kernels[c]);
        }
    }
}

TEST(FloatSpectrum, CorrelatesLikeTheDirectSumsInSinglePrecision) {
    // Either way round (kernel longer than the signal too), at a power-of-two size with room.
    const struct {
        // n must hold ns + nk - 1 outputs: 1299 in 2048, 1299 in 1300, 1 in 1 and 9999 in 16384.
        std::size_t ns, nk, n;
    } cases[] = {{1000, 300, 2048}, {300, 1000, 1300}, {1, 1, 1}, {5000, 5000, 16384}};
    for (const auto& c : cases) {
        const auto s = noise(c.ns, 3), k = noise(c.nk, 4);
        const std::vector<float> got = correlate(FloatSpectrum(s, c.n), FloatSpectrum(k, c.n));
        const std::vector<double> want = direct_correlation(s, k);
        ASSERT_EQ(got.size(), want.size());
        // The same norm-based bound as expect_close, but with 2e-6, about 17 float epsilons, in
        // place of 1e-13.
        double ss = 0, kk = 0;
        for (float v : s) ss += double(v) * v;
        for (float v : k) kk += double(v) * v;
        for (std::size_t i = 0; i < want.size(); ++i)
            ASSERT_NEAR(got[i], want[i], 2e-6 * std::sqrt(ss * kk)) << i;
    }
    // Each spectrum is valid alone, but their transform lengths differ, so their bins do not
    // correspond.
    EXPECT_THROW(correlate(FloatSpectrum(noise(10, 1), 16), FloatSpectrum(noise(10, 2), 32)),
                 std::invalid_argument);
    // The lengths agree here, but 10 + 10 - 1 = 19 outputs do not fit in 16 points.
    EXPECT_THROW(correlate(FloatSpectrum(noise(10, 1), 16), FloatSpectrum(noise(10, 2), 16)),
                 std::invalid_argument);
}

}  // namespace
}  // namespace corvalo::dsp
