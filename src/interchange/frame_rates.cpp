#include "interchange/frame_rates.h"

#include <array>
#include <charconv>
#include <cmath>
#include <limits>
#include <optional>

namespace corvalo {
namespace {

// The rate rounded to three decimals exactly as decimal text would give it (ties to even),
// whatever the locale.
double round_to_millis(double fps) {
    if (!std::isfinite(fps)) return fps;
    std::array<char, 400> text{};
    const auto written =
        std::to_chars(text.data(), text.data() + text.size(), fps, std::chars_format::fixed, 3);
    double rounded = fps;
    std::from_chars(text.data(), written.ptr, rounded);
    return rounded;
}

struct NtscRate {
    double nominal;  // as rounded to three decimals
    int timebase;    // the exact rate is timebase * 1000 / 1001
};

constexpr std::array<NtscRate, 4> kNtscRates{{{23.976, 24}, {23.98, 24}, {29.97, 30}, {59.94, 60}}};

// The NTSC timebase of a rate that rounds to one of the nominal NTSC rates.
std::optional<int> ntsc_timebase(double fps) {
    const double rounded = round_to_millis(fps);
    for (const NtscRate& rate : kNtscRates) {
        if (rounded == rate.nominal) return rate.timebase;
    }
    return std::nullopt;
}

// Nearest integer, exact halves to the even one; non-finite and out-of-range rates clamp.
int round_half_even(double fps) {
    if (std::isnan(fps)) return 0;
    const double r = std::nearbyint(fps);  // default rounding mode: to nearest, ties to even
    if (r >= static_cast<double>(std::numeric_limits<int>::max())) {
        return std::numeric_limits<int>::max();
    }
    if (r <= static_cast<double>(std::numeric_limits<int>::min())) {
        return std::numeric_limits<int>::min();
    }
    return static_cast<int>(r);
}

}  // namespace

double get_exact_fps(double fps) {
    if (const auto timebase = ntsc_timebase(fps)) return *timebase * 1000.0 / 1001.0;
    return fps;
}

std::pair<int, QString> get_timebase_and_ntsc(double fps) {
    const QString yes = QStringLiteral("TRUE");
    const QString no = QStringLiteral("FALSE");
    if (const auto timebase = ntsc_timebase(fps)) return {*timebase, yes};
    const double rounded = round_to_millis(fps);
    for (const int whole : {24, 25, 30, 50, 60}) {
        if (rounded == whole) return {whole, no};
    }
    const int timebase = round_half_even(fps);
    const bool ntsc = std::abs(fps - timebase * 1000.0 / 1001.0) < 0.1;
    return {timebase, ntsc ? yes : no};
}

}  // namespace corvalo
