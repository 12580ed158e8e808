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
std::optional<LtcResult> decode_ltc_from_audio(std::span<const float> signal, int sample_rate,
                                               double fps = 25.0);

// The same for a signal read in stretches (a channel of a long recording's WAV).
class SignalSource;
std::optional<LtcResult> decode_ltc_from_audio(const SignalSource& signal, int sample_rate,
                                               double fps = 25.0);

// A multi-channel block is decoded channel by channel in channel order; the first result wins.
std::optional<LtcResult> decode_ltc_from_audio(const SampleBlock& block, int sample_rate,
                                               double fps = 25.0);

// Reads one 80-bit frame (bit 0 first; each element's lowest bit is the bit's value).
// The result has bit_pos and sample_pos 0.
std::optional<LtcResult> _parse_ltc_frame(std::span<const std::uint8_t> bits, double fps = 25.0);

}  // namespace corvalo
