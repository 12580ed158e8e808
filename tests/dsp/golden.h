#pragma once
// Golden vectors of the DSP tests (tests/data/golden/*.json, written by make_golden.py from
// numpy and scipy) and the comparison helpers the tests share.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <nlohmann/json.hpp>
#include <span>
#include <string>
#include <vector>

#include "support/test_support.h"

namespace corvalo::test {

inline nlohmann::json load_golden(const std::string& name) {
    const std::string path = data_path(QString::fromStdString("golden/" + name)).toStdString();
    std::ifstream in(path);
    EXPECT_TRUE(in.good()) << "missing golden file " << path;
    return nlohmann::json::parse(in);
}

inline std::vector<double> doubles_of(const nlohmann::json& j) {
    return j.get<std::vector<double>>();
}
inline std::vector<float> floats_of(const nlohmann::json& j) { return j.get<std::vector<float>>(); }

// Same samples as generated_signal() in make_golden.py: an integer LCG for the noise and only
// exactly rounded double operations, so both sides agree bit for bit.
inline std::vector<float> generated_signal(std::uint64_t seed, std::size_t n) {
    std::vector<float> out(n);
    std::uint64_t state = seed;
    for (std::size_t i = 0; i < n; ++i) {
        state = state * 6364136223846793005ULL + 1442695040888963407ULL;
        const double noise = static_cast<double>((state >> 40) & 0xFFFFFF) / 16777216.0 * 2.0 - 1.0;
        const double envelope = static_cast<double>((i / 2000) % 3) / 2.0;
        const double triangle = std::abs(static_cast<double>(i % 37) - 18.0) / 18.0 - 0.5;
        out[i] = static_cast<float>((0.2 + envelope) * 0.3 * noise + 0.6 * triangle);
    }
    return out;
}

// For RecordProperty: the measured errors show in --gtest_output=xml.
inline std::string scientific(double v) {
    char text[32];
    std::snprintf(text, sizeof text, "%.3e", v);
    return text;
}

inline double max_abs(std::span<const double> v) {
    double m = 0.0;
    for (double x : v) m = std::max(m, std::abs(x));
    return m;
}

// Largest |actual - expected| divided by the largest |expected| (the scale of the whole array).
template <class A>
double max_relative_error(std::span<const A> actual, std::span<const double> expected) {
    EXPECT_EQ(actual.size(), expected.size());
    const double scale = std::max(max_abs(expected), 1e-300);
    double worst = 0.0;
    for (std::size_t i = 0; i < std::min(actual.size(), expected.size()); ++i)
        worst = std::max(worst, std::abs(static_cast<double>(actual[i]) - expected[i]) / scale);
    return worst;
}

template <class A>
double max_relative_error(const std::vector<A>& actual, const std::vector<double>& expected) {
    return max_relative_error(std::span<const A>(actual), std::span<const double>(expected));
}

}  // namespace corvalo::test
