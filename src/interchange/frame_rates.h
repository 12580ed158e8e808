#pragma once
// Frame rates as FCP7 XML writes them: the exact NTSC rates and the timebase with its ntsc flag.
// Pure; any thread.
#include <QString>
#include <utility>

namespace corvalo {

// Exact NTSC rate for 23.976 / 29.97 / 59.94, else the rate unchanged.
double get_exact_fps(double fps);

// FCP7 timebase and ntsc flag ("TRUE" / "FALSE").
std::pair<int, QString> get_timebase_and_ntsc(double fps);

}  // namespace corvalo
