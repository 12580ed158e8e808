/*
 * Checks the frame count of a short-time Fourier transform, its magnitudes and the means of those
 * magnitudes over bands of bins. The magnitudes form one flat array, frame after frame with 257
 * bins each, and a band is a range whose last bin is excluded. Golden tests rebuild their signal
 * from a stored seed and length. The band means are also compared with means taken from the full
 * matrix, which ties the two functions together.
 */
#include "dsp/stft.h"

#include <gtest/gtest.h>

#include <stdexcept>

#include "golden.h"

namespace corvalo::dsp {
namespace {

TEST(StftFrameCount, MatchesScipyStft) {
    const auto golden = test::load_golden("stft.json");
    for (const auto& c : golden["frame_counts"]) {
        const StftLayout layout{c["segment"].get<std::size_t>(), c["step"].get<std::size_t>()};
        EXPECT_EQ(stft_frame_count(c["n"].get<std::size_t>(), layout),
                  c["frames"].get<std::size_t>())
            << "n = " << c["n"] << ", segment " << layout.segment;
    }
    // Whole multiples of 160 samples give one frame more than the multiple, so no samples still
    // give 1 frame and 3600000 give 22501.
    for (std::size_t m : {0u, 1u, 25u, 100u, 22500u}) EXPECT_EQ(stft_frame_count(160 * m), m + 1);
    // A started step counts as a full one: 1 sample gives 2 frames, as 160 do.
    EXPECT_EQ(stft_frame_count(1), 2u);
    EXPECT_THROW(stft_frame_count(10, StftLayout{512, 0}), std::invalid_argument);
}

TEST(StftMagnitudes, MatchScipyStft) {
    const auto golden = test::load_golden("stft.json")["magnitudes"];
    const auto x =
        test::generated_signal(golden["seed"].get<std::uint64_t>(), golden["n"].get<std::size_t>());
    const auto m = stft_magnitudes(x);
    const auto expected = test::doubles_of(golden["frames_by_bins"]);
    // Checked apart from the values, so a wrong frame count is told from wrong magnitudes.
    ASSERT_EQ(stft_frame_count(x.size()), golden["frames"].get<std::size_t>());
    const double error = test::max_relative_error(m, expected);
    EXPECT_LE(error, 1e-6);
    RecordProperty("max_relative_error", test::scientific(error));
}

TEST(StftBandMeans, MatchScipyForTheOnsetBands) {
    const auto golden = test::load_golden("stft.json")["band_means"];
    const auto x =
        test::generated_signal(golden["seed"].get<std::uint64_t>(), golden["n"].get<std::size_t>());
    std::vector<BinRange> bands;
    for (const auto& b : golden["bands"])
        bands.push_back({b["first"].get<std::size_t>(), b["last"].get<std::size_t>()});
    const auto means = stft_band_means(x, bands);
    ASSERT_EQ(means.size(), bands.size());
    double worst = 0.0;
    for (std::size_t b = 0; b < bands.size(); ++b) {
        // Each band is scaled by its own largest mean, so an error in a quiet band is not hidden
        // by a loud one.
        const double error =
            test::max_relative_error(means[b], test::doubles_of(golden["bands"][b]["means"]));
        EXPECT_LE(error, 1e-6) << "band " << b;
        worst = std::max(worst, error);
    }
    RecordProperty("max_relative_error", test::scientific(worst));
}

// Band means are the row means of the full matrix; an empty band gives zeros. Short signals
// (shorter than one segment, or empty) still give their frames, all from zero padding.
TEST(StftBandMeans, AgreeWithTheFullMatrix) {
    // All bins, a single bin, no bins, and the last bin alone. 257 is 512 / 2 + 1, the bin count
    // of a 512-point real transform.
    const std::vector<BinRange> bands{{0, 257}, {10, 11}, {40, 40}, {256, 257}};
    for (std::size_t n : {0u, 1u, 300u, 700u, 4000u}) {
        const auto x = test::generated_signal(5, n);
        const auto matrix = stft_magnitudes(x);
        const auto means = stft_band_means(x, bands);
        const std::size_t frames = stft_frame_count(n);
        ASSERT_EQ(matrix.size(), frames * 257);
        for (std::size_t b = 0; b < bands.size(); ++b) {
            ASSERT_EQ(means[b].size(), frames);
            for (std::size_t k = 0; k < frames; ++k) {
                double sum = 0.0;
                // Bin 10 of frame 2 is element 2 * 257 + 10 = 524.
                for (std::size_t j = bands[b].first; j < bands[b].last; ++j)
                    sum += matrix[k * 257 + j];
                const std::size_t count = bands[b].last - bands[b].first;
                const double mean = count == 0 ? 0.0 : sum / static_cast<double>(count);
                // The bound is close to absolute for means well below 1 and relative for large
                // ones, so near-silent frames do not demand impossible precision.
                ASSERT_NEAR(means[b][k], mean, 1e-6 * (1.0 + mean))
                    << "n " << n << " band " << b << " frame " << k;
            }
        }
    }
    // Since last is excluded, 257 is the highest value allowed and 258 reaches one bin too far.
    const std::vector<BinRange> outside{{200, 258}};
    EXPECT_THROW(stft_band_means(std::vector<float>(1000), outside), std::invalid_argument);
}

}  // namespace
}  // namespace corvalo::dsp
