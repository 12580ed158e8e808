#pragma once
// The UI task queue: how background threads reach the UI thread. Any thread puts a task (an
// operation with its arguments already bound); the UI thread drains the whole queue, first in
// first out, including tasks put while it drains. Unbounded; internally locked.
#include <deque>
#include <functional>
#include <mutex>

namespace corvalo::ui {

class UiTaskQueue {
  public:
    using Task = std::function<void()>;

    // Any thread. Returns at once.
    void put(Task task);

    // UI thread. Runs every task until the queue is empty; a task that throws is reported to
    // on_error with its text and draining goes on with the next. Returns the number of tasks run.
    int drain(const std::function<void(const char* what)>& on_error);

    // Any thread.
    bool empty() const;

  private:
    mutable std::mutex mutex_;  // guards tasks_
    std::deque<Task> tasks_;
};

}  // namespace corvalo::ui
