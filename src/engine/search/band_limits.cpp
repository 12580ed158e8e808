/*
 * Settles the band a clip is compared in and brings stretches of sound to one scale inside it. The
 * limits come from the profile or the environment class, and both filter overloads end in the same
 * scaling step.
 */
#include "engine/search/band_limits.h"

#include "dsp/stats.h"
#include "engine/sync_engine.h"

namespace corvalo {
namespace {

constexpr double kFlatStd = 0.0001;

// Works in place. N samples end with squares summing to about N, which the score bound of the
// correlation search builds on. A flat stretch stays as it is, since dividing by a deviation near
// zero would blow rounding noise up to full scale.
void standardise(Signal& y) {
    const dsp::MeanStd ms = dsp::mean_std(y);
    if (ms.std > kFlatStd) {
        const auto mean = static_cast<float>(ms.mean);
        const auto inv = static_cast<float>(1.0 / ms.std);
        for (float& v : y) v = (v - mean) * inv;
    }
}

}  // namespace

BandLimits band_limits(const std::string& environment, const nlohmann::json* profile) {
    // A bandpass_filters entry replaces the built-in class limits altogether: when neither key
    // holds a usable pair, a "wind" clip gets 200 to 5000, not 280 to 5000.
    if (const nlohmann::json* filters = profile_value(profile, "bandpass_filters")) {
        for (const char* key : {environment.c_str(), "default"}) {
            if (filters->is_object() && filters->contains(key)) {
                const nlohmann::json& pair = filters->at(key);
                if (!pair.is_array() || pair.size() < 2) continue;  // malformed: as if absent
                const BandLimits defaults;
                return {profile_number(pair[0], defaults.low),
                        profile_number(pair[1], defaults.high)};
            }
        }
        return {};
    }
    BandLimits limits;
    if (environment == "wind") limits.low = 280.0;
    if (environment == "noisy") limits.low = 240.0;
    return limits;
}

Signal band_standardised(std::span<const float> x, const BandLimits& limits) {
    Signal y = SyncEngine::_bandpass(x, limits.low, limits.high, SyncEngine::SAMPLE_RATE);
    standardise(y);
    return y;
}

std::array<Signal, 2> band_standardised(std::span<const float> x, std::span<const float> y,
                                        const BandLimits& limits) {
    std::array<Signal, 2> out =
        SyncEngine::_bandpass(x, y, limits.low, limits.high, SyncEngine::SAMPLE_RATE);
    for (Signal& s : out) standardise(s);
    return out;
}

}  // namespace corvalo
