/*
 * Carries work between threads: put() appends under the mutex, and drain() takes tasks off one at
 * a time and runs each outside the lock.
 */
#include "ui/ui_task_queue.h"

#include <exception>
#include <optional>

namespace corvalo::ui {

void UiTaskQueue::put(Task task) {
    const std::lock_guard lock(mutex_);
    tasks_.push_back(std::move(task));
}

bool UiTaskQueue::empty() const {
    const std::lock_guard lock(mutex_);
    return tasks_.empty();
}

int UiTaskQueue::drain(const std::function<void(const char* what)>& on_error) {
    int ran = 0;
    for (;;) {
        std::optional<Task> task;
        {
            // Released before the task runs, so a task may itself call put() without deadlocking
            // on this non-recursive mutex.
            const std::lock_guard lock(mutex_);
            if (tasks_.empty()) return ran;
            task = std::move(tasks_.front());
            tasks_.pop_front();
        }
        ++ran;
        try {
            if (*task) (*task)();
        } catch (const std::exception& failure) {
            on_error(failure.what());
        } catch (...) {
            on_error("unknown error");
        }
    }
}

}  // namespace corvalo::ui
