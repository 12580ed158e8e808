// LTC decoding of one hour of sound at 16000 Hz (57.6 million samples): timecode from the start
// (the usual case), timecode whose frames are all invalid (the bit walk runs to the end), and
// noise (rejected by the pulse-width quartiles).
#include <benchmark/benchmark.h>

#include <cstdint>
#include <random>
#include <span>
#include <vector>

#include "engine/ltc_decoder.h"

namespace {

constexpr int kRate = 16000;
constexpr int kFps = 25;
constexpr int kSamplesPerBit = kRate / (kFps * 80);
constexpr int kFramesPerHour = 3600 * kFps;

void put_digit(std::uint8_t* frame, int first_bit, int value, int bit_count) {
    for (int k = 0; k < bit_count; ++k)
        frame[first_bit + k] = static_cast<std::uint8_t>((value >> k) & 1);
}

// An hour of 25 fps biphase-mark timecode from 10:00:00:00, with a bit of leading silence.
// hour_tens_override makes every frame's hour 30 or more (invalid) when set to 3.
std::vector<float> hour_of_timecode(int hour_tens_override) {
    std::vector<float> signal;
    signal.reserve(static_cast<std::size_t>(kFramesPerHour) * 80 * kSamplesPerBit + 100);
    signal.insert(signal.end(), 37, 0.0f);
    float level = -0.4f;
    for (int n = 0; n < kFramesPerHour; ++n) {
        const int frames = n % kFps, total_seconds = n / kFps;
        std::uint8_t frame[80] = {};
        for (int group = 0; group < 8; ++group) put_digit(frame, group * 8 + 4, 0x5 + group, 4);
        put_digit(frame, 0, frames % 10, 4);
        put_digit(frame, 8, frames / 10, 2);
        put_digit(frame, 16, total_seconds % 60 % 10, 4);
        put_digit(frame, 24, total_seconds % 60 / 10, 3);
        put_digit(frame, 32, total_seconds / 60 % 60 % 10, 4);
        put_digit(frame, 40, total_seconds / 60 % 60 / 10, 3);
        put_digit(frame, 48, 0, 4);
        put_digit(frame, 56, hour_tens_override ? hour_tens_override : 1, 2);
        put_digit(frame, 64, 0xBFFC, 16);  // the sync word, read least significant bit first
        for (std::uint8_t bit : frame) {
            level = -level;
            for (int i = 0; i < kSamplesPerBit; ++i) {
                if (bit && i == kSamplesPerBit / 2) level = -level;
                signal.push_back(level);
            }
        }
    }
    return signal;
}

std::vector<float> hour_of_noise() {
    std::vector<float> signal(static_cast<std::size_t>(kRate) * 3600);
    std::mt19937 generator(5);
    std::normal_distribution<float> gauss(0.0f, 0.1f);
    for (float& v : signal) v = gauss(generator);
    return signal;
}

void run(benchmark::State& state, const std::vector<float>& signal, bool expect_result) {
    for (auto _ : state) {
        auto result = corvalo::decode_ltc_from_audio(std::span<const float>(signal), kRate, 25.0);
        if (result.has_value() != expect_result) state.SkipWithError("unexpected decode result");
        benchmark::DoNotOptimize(result);
    }
}

void BM_LtcDecodeHourOfTimecode(benchmark::State& state) { run(state, hour_of_timecode(0), true); }

void BM_LtcDecodeHourOfInvalidFrames(benchmark::State& state) {
    run(state, hour_of_timecode(3), false);
}

void BM_LtcDecodeHourOfNoise(benchmark::State& state) { run(state, hour_of_noise(), false); }

}  // namespace

BENCHMARK(BM_LtcDecodeHourOfTimecode)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_LtcDecodeHourOfInvalidFrames)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_LtcDecodeHourOfNoise)->Unit(benchmark::kMillisecond);
