// Runs the child-process job of src/shared/win/child_job_win.cpp on Windows (or under wine):
// a parent starts a sleeping child, binds it to its job with bind_child_to_program and exits
// without any clean-up; the child must be gone soon after. A second parent that does not bind
// its child shows that the child would otherwise live on. Built and run by scripts/check-windows.
// windows.h must come before the other Windows headers.
// clang-format off
#include "shared/win/windows_api.h"
// clang-format on

#include <cstdio>
#include <cwchar>
#include <string>

#include "shared/win_platform.h"

namespace {

constexpr DWORD kChildSleepMs = 60000;
constexpr DWORD kDeathWaitMs = 10000;

// Starts this program with one argument; the process handle, or nullptr.
HANDLE start_self(const wchar_t* argument, DWORD* pid) {
    wchar_t self[MAX_PATH];
    GetModuleFileNameW(nullptr, self, MAX_PATH);
    std::wstring command = L"\"" + std::wstring(self) + L"\" " + argument;
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION info{};
    if (!CreateProcessW(nullptr, command.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr,
                        &startup, &info)) {
        return nullptr;
    }
    CloseHandle(info.hThread);
    if (pid) *pid = info.dwProcessId;
    return info.hProcess;
}

// A parent: starts the sleeping child, binds it when asked, and ends with the child's id as its
// exit code, leaving the job's handle to the system.
int parent(bool bind) {
    DWORD child = 0;
    HANDLE process = start_self(L"sleep", &child);
    if (!process) return 0;
    if (bind && !corvalo::win::bind_child_to_program(child)) {
        TerminateProcess(process, 1);
        return 0;
    }
    ExitProcess(child);
}

// Runs one parent; true when its child is still running kDeathWaitMs after the parent ended.
bool child_outlives_parent(const wchar_t* mode, bool* ok) {
    HANDLE process = start_self(mode, nullptr);
    *ok = process != nullptr;
    if (!process) return false;
    WaitForSingleObject(process, INFINITE);
    DWORD child = 0;
    GetExitCodeProcess(process, &child);
    CloseHandle(process);
    HANDLE orphan = OpenProcess(SYNCHRONIZE | PROCESS_TERMINATE, FALSE, child);
    *ok = child != 0;
    if (!orphan) return false;  // already gone and reaped
    const bool alive = WaitForSingleObject(orphan, kDeathWaitMs) == WAIT_TIMEOUT;
    if (alive) TerminateProcess(orphan, 1);
    CloseHandle(orphan);
    return alive;
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
    if (argc == 2 && std::wcscmp(argv[1], L"sleep") == 0) {
        Sleep(kChildSleepMs);
        return 0;
    }
    if (argc == 2 && std::wcscmp(argv[1], L"bind") == 0) return parent(true);
    if (argc == 2 && std::wcscmp(argv[1], L"free") == 0) return parent(false);
    bool started_bound = false, started_free = false;
    const bool bound_survived = child_outlives_parent(L"bind", &started_bound);
    const bool free_survived = child_outlives_parent(L"free", &started_free);
    std::printf("bound child %s; unbound child %s\n",
                !started_bound   ? "not started"
                : bound_survived ? "SURVIVED"
                                 : "ended with its parent",
                !started_free   ? "not started"
                : free_survived ? "lived on"
                                : "ended too");
    return started_bound && started_free && !bound_survived && free_survived ? 0 : 1;
}
