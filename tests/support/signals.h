#pragma once
// Synthetic sound for engine tests: speech-like bursts with clear onsets, deterministic.
#include <cmath>
#include <cstddef>
#include <numbers>
#include <random>

#include "engine/records.h"

namespace corvalo::test {

// Decaying tone-and-noise bursts at random times over low noise, at 16 kHz.
inline Signal bursts(double seconds, unsigned seed, float floor = 0.002f) {
    constexpr double kRate = 16000.0;
    std::mt19937 rng(seed);
    std::normal_distribution<float> noise(0.0f, 1.0f);
    std::uniform_real_distribution<double> u(0.0, 1.0);
    const auto n = static_cast<std::size_t>(seconds * kRate);
    Signal x(n);
    for (float& v : x) v = floor * noise(rng);
    const int count = static_cast<int>(seconds * 3);
    for (int b = 0; b < count; ++b) {
        const auto start =
            static_cast<std::size_t>(u(rng) * (static_cast<double>(n) - 0.3 * kRate));
        const auto length = static_cast<std::size_t>((0.05 + 0.2 * u(rng)) * kRate);
        const double freq = 150.0 + 5000.0 * u(rng);
        const double amp = 0.05 + 0.4 * u(rng);
        for (std::size_t i = 0; i < length && start + i < n; ++i) {
            const double env = std::exp(-static_cast<double>(i) / (0.04 * kRate));
            x[start + i] += static_cast<float>(
                amp * env *
                (0.5 * std::sin(2 * std::numbers::pi * freq * static_cast<double>(i) / kRate) +
                 0.5 * noise(rng)));
        }
    }
    return x;
}

// A one-channel block holding samples [begin, end) of x (zeros outside x).
inline std::shared_ptr<const SampleBlock> block_of(const Signal& x, std::ptrdiff_t begin,
                                                   std::ptrdiff_t end, float gain = 1.0f) {
    auto s = std::make_shared<Signal>(static_cast<std::size_t>(end - begin), 0.0f);
    for (std::ptrdiff_t i = begin; i < end; ++i) {
        if (i >= 0 && i < static_cast<std::ptrdiff_t>(x.size()))
            (*s)[static_cast<std::size_t>(i - begin)] = gain * x[static_cast<std::size_t>(i)];
    }
    auto block = std::make_shared<SampleBlock>();
    block->channels.push_back(std::move(s));
    return block;
}

// Clip samples whose time t lies at recording time offset + t * (1 + rate), by interpolation of
// a band-limited x (linear interpolation is accurate well below 2 kHz at 16 kHz).
inline std::shared_ptr<const SampleBlock> drifting_block(const Signal& x, double offset_seconds,
                                                         double rate, double seconds) {
    constexpr double kRate = 16000.0;
    const auto n = static_cast<std::size_t>(seconds * kRate);
    auto s = std::make_shared<Signal>(n, 0.0f);
    for (std::size_t i = 0; i < n; ++i) {
        const double pos = (offset_seconds + static_cast<double>(i) / kRate * (1.0 + rate)) * kRate;
        const auto k = static_cast<std::ptrdiff_t>(std::floor(pos));
        const double frac = pos - static_cast<double>(k);
        if (k >= 0 && k + 1 < static_cast<std::ptrdiff_t>(x.size())) {
            (*s)[i] = static_cast<float>((1 - frac) * x[static_cast<std::size_t>(k)] +
                                         frac * x[static_cast<std::size_t>(k + 1)]);
        }
    }
    auto block = std::make_shared<SampleBlock>();
    block->channels.push_back(std::move(s));
    return block;
}

}  // namespace corvalo::test
