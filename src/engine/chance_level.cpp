// The chance level of a correlation search (see chance_level.h).
#include "engine/chance_level.h"

#include <algorithm>
#include <cmath>

#include "engine/sync_engine.h"

namespace corvalo {
namespace {

// Both chosen by measurement on generated shoots (docs/architecture.md, "Search: chance level"):
// true matches reach 2.5 and more, false ones at most 1.37; a clap gives 1.8 events, the
// shortest speech clip 34.
constexpr double kDefaultMinChanceScore = 1.8;
constexpr double kDefaultMinClipEvents = 8.0;

}  // namespace

CoarseSums& CoarseSums::operator+=(const CoarseSums& other) {
    sum += other.sum;
    sum_sq += other.sum_sq;
    count += other.count;
    return *this;
}

CoarseSums& CoarseSums::operator-=(const CoarseSums& other) {
    sum -= other.sum;
    sum_sq -= other.sum_sq;
    // The count is unsigned, so taking 5 from 3 would wrap to a huge number; it stops at 0
    // instead, and chance_score then returns 0.
    count -= std::min(count, other.count);
    return *this;
}

CoarseSums coarse_sums(std::span<const double> values, std::size_t lo, std::size_t hi,
                       std::size_t edge) {
    // With 10 values an edge of 3 leaves lags 3 to 6, and an edge of 6 leaves none. An edge of 10
    // or more is ignored, which also keeps the unsigned subtraction from wrapping.
    if (edge > 0 && edge < values.size()) {
        lo = std::max(lo, edge);
        hi = std::min(hi, values.size() - edge);
    }
    hi = std::min(hi, values.size());
    CoarseSums s;
    for (std::size_t k = lo; k < hi; ++k) {
        s.sum += values[k];
        s.sum_sq += values[k] * values[k];
        ++s.count;
    }
    return s;
}

double chance_score(double coarse_value, const CoarseSums& pair, std::size_t tries) {
    // A single try would make the logarithm below 0 and divide by it.
    if (pair.count < 2 || tries < 2) return 0.0;
    const double n = static_cast<double>(pair.count);
    const double mean = pair.sum / n;
    // Rounding can push the variance of nearly flat values just below zero, where the root would
    // be NaN.
    const double sigma = std::sqrt(std::max(0.0, pair.sum_sq / n - mean * mean));
    if (sigma < 1e-9) return 0.0;
    // A value of 0.35 over mean 0.1 and sigma 0.05 is 5 sigmas up; 1000 tries expect about 3.72,
    // so the score is about 1.35.
    return (coarse_value - mean) / sigma / std::sqrt(2.0 * std::log(static_cast<double>(tries)));
}

double onset_events(std::span<const float> onsets) {
    double s2 = 0.0, s4 = 0.0;
    for (const float x : onsets) {
        const double v2 = static_cast<double>(x) * x;
        s2 += v2;
        s4 += v2 * v2;
    }
    // Four equal onsets give 4 at any loudness, since scale cancels out; silence gives 0 rather
    // than 0/0.
    return s4 > 0.0 ? s2 * s2 / s4 : 0.0;
}

bool stands_clear_of_chance(const ChanceLevel& chance, const nlohmann::json* profile) {
    const nlohmann::json* t = profile_value(profile, "rejection_thresholds");
    const double min_score = profile_number(t, "min_chance_score", kDefaultMinChanceScore);
    const double min_events = profile_number(t, "min_clip_events", kDefaultMinClipEvents);
    // Both parts must hold: with the defaults, a score of 2.5 on 2 events still fails.
    return !(min_score > 0.0 && chance.score < min_score) &&
           !(min_events > 0.0 && chance.clip_events < min_events);
}

}  // namespace corvalo
