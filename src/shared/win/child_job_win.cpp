// Child processes that end with the program: every child is put in one job object whose last
// handle, held by this process and never closed, kills the job's processes when the program
// ends in any way.
#include "shared/win/windows_api.h"
#include "shared/win_platform.h"

namespace corvalo::win {
namespace {

HANDLE make_kill_on_close_job() {
    HANDLE job = CreateJobObjectW(nullptr, nullptr);
    if (!job) return nullptr;
    JOBOBJECT_EXTENDED_LIMIT_INFORMATION limits{};
    limits.BasicLimitInformation.LimitFlags = JOB_OBJECT_LIMIT_KILL_ON_JOB_CLOSE;
    if (!SetInformationJobObject(job, JobObjectExtendedLimitInformation, &limits, sizeof limits)) {
        CloseHandle(job);
        return nullptr;
    }
    return job;
}

}  // namespace

bool bind_child_to_program(unsigned long process_id) {
    static const HANDLE job = make_kill_on_close_job();  // made once, thread-safe
    if (!job) return false;
    HANDLE child = OpenProcess(PROCESS_SET_QUOTA | PROCESS_TERMINATE, FALSE, process_id);
    if (!child) return false;
    const bool bound = AssignProcessToJobObject(job, child) != 0;
    CloseHandle(child);
    return bound;
}

}  // namespace corvalo::win
