#pragma once
// The band in which the fine alignment and the drift measurement compare sound, and the form they
// compare it in. Pure functions; any thread.
#include <array>
#include <nlohmann/json.hpp>
#include <span>
#include <string>

#include "engine/records.h"

namespace corvalo {

// Band-pass limits of the fine alignment and the drift measurement.
struct BandLimits {
    double low = 200.0;
    double high = 5000.0;
};
// The profile's bandpass_filters entry for the environment class (or its "default"), else the
// class's own limits.
BandLimits band_limits(const std::string& environment, const nlohmann::json* profile);

// A stretch band-passed with the limits and standardised (mean 0, deviation 1) unless flat: the
// form in which the fine alignment and the drift measurement compare sound.
Signal band_standardised(std::span<const float> x, const BandLimits& limits);
// Two stretches at once, each the same as band_standardised of it alone (the band-pass runs the
// two side by side, for little more than the time of one).
std::array<Signal, 2> band_standardised(std::span<const float> x, std::span<const float> y,
                                        const BandLimits& limits);

}  // namespace corvalo
