/*
 * Measures the wall and CPU time of a batch's stages and writes it to the debug log. A Job takes
 * its readings when built and adds the differences to its stage's atomic counters when destroyed,
 * so jobs on several threads report without a lock. log() then turns the microsecond counters into
 * seconds.
 */
#include "engine/stage_clock.h"

#include <ctime>

#ifndef _WIN32
#include <sys/resource.h>
#endif

#include "shared/log.h"
#include "shared/win_platform.h"

namespace corvalo {

double thread_cpu_seconds() {
#ifdef _WIN32
    return win::thread_cpu_seconds();
#else
    timespec ts{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
    return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) * 1e-9;
#endif
}

double process_cpu_seconds() {
#ifdef _WIN32
    return win::process_cpu_seconds();
#else
    timespec ts{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts);
    return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) * 1e-9;
#endif
}

double children_cpu_seconds() {
#ifdef _WIN32
    return 0.0;
#else
    rusage usage{};
    // RUSAGE_CHILDREN covers only children that have ended and been waited for, so one still
    // running adds nothing yet.
    if (getrusage(RUSAGE_CHILDREN, &usage) != 0) return 0.0;
    const auto seconds = [](const timeval& t) {
        return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_usec) * 1e-6;
    };
    return seconds(usage.ru_utime) + seconds(usage.ru_stime);
#endif
}

StageClock::StageClock()
    : origin_(std::chrono::steady_clock::now()), cpu_origin_children_(children_cpu_seconds()) {}

long long StageClock::now_us() const {
    return std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() -
                                                                 origin_)
        .count();
}

StageClock::Job::Job(StageClock& clock, Stage stage, bool whole_process)
    : clock_(clock),
      stage_(stage),
      whole_process_(whole_process),
      cpu_start_(whole_process ? process_cpu_seconds() : thread_cpu_seconds()),
      start_us_(clock.now_us()) {
    // -1 marks a stage without a job: only the exchange that still finds it stores a start; later
    // jobs fail it and leave the value.
    long long expected = -1;
    clock_.times_[stage_].first_start_us.compare_exchange_strong(expected, start_us_);
}

StageClock::Job::~Job() {
    Times& t = clock_.times_[stage_];
    // Without whole_process, cpu() reads the calling thread's clock, so a job must end on the
    // thread that began it.
    t.cpu_us += static_cast<long long>(cpu() * 1e6);
    const long long now = clock_.now_us();
    t.busy_us += now - start_us_;
    long long seen = t.last_end_us.load();
    // Raises the end to the maximum: a failed exchange reloads seen, so a job ending at 500 stops
    // once another has stored 700.
    while (seen < now && !t.last_end_us.compare_exchange_weak(seen, now)) {
    }
}

void StageClock::log() const {
    static constexpr const char* kNames[stage_count] = {"probes", "extraction",
                                                        "recording analysis", "clip jobs"};
    for (int s = 0; s < stage_count; ++s) {
        const Times& t = times_[static_cast<std::size_t>(s)];
        if (t.first_start_us < 0) continue;
        log::debug("Batch stage %s: wall %.2f..%.2f s, CPU %.2f s, busy %.2f s", kNames[s],
                   static_cast<double>(t.first_start_us) * 1e-6,
                   static_cast<double>(t.last_end_us) * 1e-6, static_cast<double>(t.cpu_us) * 1e-6,
                   static_cast<double>(t.busy_us) * 1e-6);
    }
    log::debug("Batch total: wall %.2f s, child processes CPU %.2f s",
               static_cast<double>(now_us()) * 1e-6, children_cpu_seconds() - cpu_origin_children_);
}

}  // namespace corvalo
