#pragma once
// Linear timecode (SMPTE LTC, biphase mark) decoder: the time of day of the first reliably
// decoded frame of a sound signal. Stateless, no logging, any thread.
#include <cstdint>
#include <optional>
#include <span>

#include "engine/records.h"

namespace corvalo {

// Decodes the timecode at the beginning of a one-dimensional signal (reals in -1..1).
// Absent when the signal is shorter than 0.1 s, its pulses do not look like LTC, or no two
// neighbouring frames agree. The returned frame is the earlier frame of the first consistent
// pair of neighbours; sample_pos says where its bit 0 begins.
//
// Without fps the rate is measured: the mean bit length (80 bits a frame) gives 24, 25 or 30,
// labels are checked against it, the drop-frame flag at 30 gives 29.97 DF, and otherwise the
// frame period over the next ten seconds or so tells 23.976 from 24 and 29.97 from 30. The
// result's fps is then the exact rate, drop_frame is set for drop-frame timecode, and
// start_seconds is counted at that rate (drop-frame labels counted as SMPTE 12M drops them). At
// 25 fps the result is exactly that of fps 25.
//
// With fps the rate is assumed, as the decoder always did: labels up to floor(fps) - 1, time
// counted as h × 3600 + m × 60 + s + f / fps.
std::optional<LtcResult> decode_ltc_from_audio(std::span<const float> signal, int sample_rate);
std::optional<LtcResult> decode_ltc_from_audio(std::span<const float> signal, int sample_rate,
                                               double fps);

// The same for a signal read in stretches (a channel of a long recording's WAV).
class SignalSource;
std::optional<LtcResult> decode_ltc_from_audio(const SignalSource& signal, int sample_rate);
std::optional<LtcResult> decode_ltc_from_audio(const SignalSource& signal, int sample_rate,
                                               double fps);

// A multi-channel block is decoded channel by channel in channel order; the first result wins.
std::optional<LtcResult> decode_ltc_from_audio(const SampleBlock& block, int sample_rate);
std::optional<LtcResult> decode_ltc_from_audio(const SampleBlock& block, int sample_rate,
                                               double fps);

// Reads one 80-bit frame (bit 0 first; each element's lowest bit is the bit's value).
// The result has bit_pos and sample_pos 0; drop_frame is the frame's bit 10.
std::optional<LtcResult> _parse_ltc_frame(std::span<const std::uint8_t> bits, double fps = 25.0);

}  // namespace corvalo
