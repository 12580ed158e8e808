// CPU time of the calling thread and of the whole process, from the kernel's accounting.
#include "shared/win/windows_api.h"
#include "shared/win_platform.h"

namespace corvalo::win {
namespace {

// Kernel plus user time of a GetThreadTimes / GetProcessTimes answer, in seconds (the
// FILETIME unit is 100 ns).
double busy_seconds(const FILETIME& kernel, const FILETIME& user) {
    const auto ticks = [](const FILETIME& t) {
        return static_cast<double>((static_cast<unsigned long long>(t.dwHighDateTime) << 32) |
                                   t.dwLowDateTime);
    };
    return (ticks(kernel) + ticks(user)) * 1e-7;
}

}  // namespace

double thread_cpu_seconds() {
    FILETIME created, exited, kernel, user;
    if (!GetThreadTimes(GetCurrentThread(), &created, &exited, &kernel, &user)) return 0.0;
    return busy_seconds(kernel, user);
}

double process_cpu_seconds() {
    FILETIME created, exited, kernel, user;
    if (!GetProcessTimes(GetCurrentProcess(), &created, &exited, &kernel, &user)) return 0.0;
    return busy_seconds(kernel, user);
}

}  // namespace corvalo::win
