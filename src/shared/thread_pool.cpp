#include "shared/thread_pool.h"

#include <algorithm>
#include <atomic>
#include <system_error>

#include "shared/log.h"

namespace corvalo {

struct ThreadPool::Task {
    std::function<void()> call;
    std::atomic<bool> claimed{false};  // set once by the one thread that runs the call
    std::mutex mutex;                  // guards done and failure
    std::condition_variable finished;
    bool done = false;
    std::exception_ptr failure;

    // Runs the call unless another thread has claimed it.
    void run_if_unclaimed() {
        if (claimed.exchange(true)) return;
        std::exception_ptr escaped;
        try {
            call();
        } catch (...) {
            escaped = std::current_exception();
        }
        std::lock_guard lock(mutex);
        failure = escaped;
        done = true;
        finished.notify_all();
    }

    std::exception_ptr wait_done() {
        std::unique_lock lock(mutex);
        finished.wait(lock, [&] { return done; });
        return failure;
    }
};

ThreadPool::ThreadPool(int threads) {
    try {
        for (int t = 0; t < std::max(1, threads); ++t)
            threads_.emplace_back([this] { run_worker(); });
    } catch (const std::system_error& e) {
        // Fewer threads than asked: the waiting callers run what the pool does not.
        log::warning("Thread pool smaller than planned (%d of %d): %s",
                     static_cast<int>(threads_.size()), threads, e.what());
    }
}

ThreadPool::~ThreadPool() {
    {
        std::lock_guard lock(mutex_);
        stopping_ = true;
    }
    wake_.notify_all();
    for (std::thread& t : threads_) t.join();
    // Without any thread, nothing ran what is still queued.
    for (const auto& task : queue_) task->run_if_unclaimed();
}

void ThreadPool::enqueue(std::shared_ptr<Task> task) {
    {
        std::lock_guard lock(mutex_);
        queue_.push_back(std::move(task));
    }
    wake_.notify_one();
}

void ThreadPool::run_worker() {
    while (true) {
        std::shared_ptr<Task> task;
        {
            std::unique_lock lock(mutex_);
            wake_.wait(lock, [&] { return !queue_.empty() || stopping_; });
            if (queue_.empty()) return;
            task = std::move(queue_.front());
            queue_.pop_front();
        }
        task->run_if_unclaimed();
    }
}

TaskGroup::TaskGroup(ThreadPool& pool) : pool_(pool) {}

TaskGroup::~TaskGroup() { wait_quietly(); }

void TaskGroup::submit(std::function<void()> call) {
    auto task = std::make_shared<ThreadPool::Task>();
    task->call = std::move(call);
    {
        std::lock_guard lock(mutex_);
        tasks_.push_back(task);
    }
    pool_.enqueue(std::move(task));
}

std::vector<std::shared_ptr<ThreadPool::Task>> TaskGroup::submitted() const {
    std::lock_guard lock(mutex_);
    return tasks_;
}

void TaskGroup::wait() {
    wait_quietly();
    for (const auto& task : submitted()) {
        if (std::exception_ptr failure = task->wait_done()) std::rethrow_exception(failure);
    }
}

void TaskGroup::wait_quietly() {
    const auto tasks = submitted();
    for (const auto& task : tasks) task->run_if_unclaimed();
    for (const auto& task : tasks) task->wait_done();
}

std::vector<std::exception_ptr> for_each_index(ThreadPool& pool, std::size_t count, int parallel,
                                               const std::function<void(std::size_t)>& job) {
    std::vector<std::exception_ptr> failures(count);
    std::atomic<std::size_t> next{0};
    const auto runner = [&] {
        for (std::size_t i = next++; i < count; i = next++) {
            try {
                job(i);
            } catch (...) {
                failures[i] = std::current_exception();
            }
        }
    };
    const std::size_t runners =
        std::min<std::size_t>(count, static_cast<std::size_t>(std::max(1, parallel)));
    TaskGroup group(pool);
    for (std::size_t r = 0; r < runners; ++r) group.submit(runner);
    group.wait();
    return failures;
}

void rethrow_first(const std::vector<std::exception_ptr>& failures) {
    for (const auto& f : failures) {
        if (f) std::rethrow_exception(f);
    }
}

}  // namespace corvalo
