#pragma once
// Wall and CPU time of the batch's stages, written to the debug log at the end of a batch (the
// many-to-many benchmark reads these lines). A stage's wall time runs from the start of its first
// job to the end of its last; its CPU time is the sum of its jobs' thread CPU times (child
// processes such as FFmpeg are not included); its busy time is the sum of its jobs' wall times
// (busy / wall: how many of its jobs ran at once on average). Any thread may time a job.
#include <array>
#include <atomic>
#include <chrono>

namespace corvalo {

// CPU seconds used so far by the calling thread.
double thread_cpu_seconds();
// CPU seconds used so far by all threads of this process.
double process_cpu_seconds();
// CPU seconds used by the finished child processes of this process (0 where unknown).
double children_cpu_seconds();

class StageClock {
  public:
    enum Stage { probes, extraction, recording_analysis, clip_jobs, stage_count };

    StageClock();

    // Times one job of a stage on the calling thread while it lives.
    class Job {
      public:
        // whole_process: count the CPU time of every thread of the process meanwhile (for a stage
        // that runs alone but on threads of its own).
        Job(StageClock& clock, Stage stage, bool whole_process = false);
        ~Job();
        Job(const Job&) = delete;
        Job& operator=(const Job&) = delete;
        // CPU seconds of this job so far.
        double cpu() const {
            return (whole_process_ ? process_cpu_seconds() : thread_cpu_seconds()) - cpu_start_;
        }

      private:
        StageClock& clock_;
        Stage stage_;
        bool whole_process_;
        double cpu_start_;
        long long start_us_;
    };

    // One debug line per stage that ran, and the totals.
    void log() const;

  private:
    struct Times {
        std::atomic<long long> first_start_us{-1};
        std::atomic<long long> last_end_us{-1};
        std::atomic<long long> cpu_us{0};
        std::atomic<long long> busy_us{0};
    };
    long long now_us() const;

    std::chrono::steady_clock::time_point origin_;
    double cpu_origin_children_;
    std::array<Times, stage_count> times_;
};

}  // namespace corvalo
