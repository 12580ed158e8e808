// The LTC decoder on arbitrary signals: the first four bytes choose the sample rate and the
// frame rate, the rest are 16-bit samples. A decoded frame must carry a valid time.
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "engine/ltc_decoder.h"

namespace {

constexpr int kSampleRates[] = {16000, 8000, 44100, 48000, 1000, 96000, 100, 1};
constexpr double kFrameRates[] = {25.0, 24.0, 30.0, 29.97, 23.976, 50.0, 0.0, 60.0};

void check(const std::optional<corvalo::LtcResult>& result) {
    if (!result) return;
    if (!std::isfinite(result->start_seconds) || result->start_seconds < 0 ||
        result->start_seconds >= 86400.0 + 1) {
        std::abort();
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 4) return 0;
    const int rate = kSampleRates[data[0] % std::size(kSampleRates)];
    const double fps = kFrameRates[data[1] % std::size(kFrameRates)];
    const bool bits_only = data[2] & 1;
    data += 4;
    size -= 4;
    if (bits_only) {
        // One 80-bit frame read directly.
        std::vector<std::uint8_t> bits(data, data + size);
        check(corvalo::_parse_ltc_frame(bits, fps));
        return 0;
    }
    std::vector<float> signal(size / 2);
    for (std::size_t i = 0; i < signal.size(); ++i) {
        std::int16_t sample;
        std::memcpy(&sample, data + 2 * i, sizeof sample);
        signal[i] = static_cast<float>(sample) / 32768.0f;
    }
    check(corvalo::decode_ltc_from_audio(signal, rate, fps));
    return 0;
}
