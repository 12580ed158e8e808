/*
 * Runs queued calls on worker threads, taking the first non-empty rank queue, and lets a thread
 * that waits for a group run that group's unclaimed tasks itself. The pool's queue and the group
 * hold the same task objects, and the claimed flag decides which thread makes the call. Because
 * waiters help, a task can submit to a new group and wait for it even when the workers are all
 * busy. Exceptions are stored in the task and surface in TaskGroup::wait.
 */
#include "shared/thread_pool.h"

#include <algorithm>
#include <atomic>
#include <system_error>

#include "shared/log.h"

namespace corvalo {
namespace {
// The rank of the task this thread runs, if any.
thread_local std::optional<ThreadPool::Rank> running_rank;
}  // namespace

struct ThreadPool::Task {
    std::function<void()> call;
    Rank rank = normal;
    std::atomic<bool> claimed{false};  // set once by the one thread that runs the call
    std::mutex mutex;                  // guards done and failure
    std::condition_variable finished;
    bool done = false;
    std::exception_ptr failure;

    // Runs the call unless another thread has claimed it.
    void run_if_unclaimed() {
        // exchange returns the old value, so exactly one thread gets past this line. The others
        // return at once, perhaps while the call is still running; wait_done is what waits for its
        // end.
        if (claimed.exchange(true)) return;
        std::exception_ptr escaped;
        // A task that waits for a group may run other tasks on this same thread, so the outer rank
        // is put back afterwards.
        const std::optional<Rank> outer = running_rank;
        running_rank = rank;
        try {
            call();
        } catch (...) {
            escaped = std::current_exception();
        }
        running_rank = outer;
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
        // Zero or a negative number still asks for one thread.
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
        // Set under the mutex, so a worker that has just tested the condition cannot miss the
        // change and sleep on.
        std::lock_guard lock(mutex_);
        stopping_ = true;
    }
    wake_.notify_all();
    for (std::thread& t : threads_) t.join();
    // Without any thread, nothing ran what is still queued.
    for (const auto& queue : queues_) {
        for (const auto& task : queue) task->run_if_unclaimed();
    }
}

void ThreadPool::enqueue(std::shared_ptr<Task> task) {
    {
        std::lock_guard lock(mutex_);
        queues_[task->rank].push_back(std::move(task));
    }
    wake_.notify_one();
}

void ThreadPool::run_worker() {
    while (true) {
        std::shared_ptr<Task> task;
        {
            std::unique_lock lock(mutex_);
            const auto queued = [&] {
                // Queues are searched from index 0, so a later rank gets its turn only when the
                // earlier ones are empty.
                for (auto& queue : queues_) {
                    if (!queue.empty()) return &queue;
                }
                return static_cast<std::deque<std::shared_ptr<Task>>*>(nullptr);
            };
            wake_.wait(lock, [&] { return queued() || stopping_; });
            auto* queue = queued();
            // No queue here means the pool is stopping; tasks still queued at shutdown are run
            // before a worker leaves.
            if (!queue) return;
            task = std::move(queue->front());
            queue->pop_front();
        }
        // Called without the pool lock, so other workers go on and the call may submit tasks. If a
        // waiter has claimed the task, this does nothing.
        task->run_if_unclaimed();
    }
}

// Without an explicit rank, a group made inside a task takes that task's rank, and one made
// elsewhere gets normal.
TaskGroup::TaskGroup(ThreadPool& pool, std::optional<ThreadPool::Rank> rank)
    : pool_(pool), rank_(rank.value_or(running_rank.value_or(ThreadPool::normal))) {}

// Waits here so that calls do not outlive the group; their failures are not thrown from the
// destructor.
TaskGroup::~TaskGroup() { wait_quietly(); }

void TaskGroup::submit(std::function<void()> call) {
    auto task = std::make_shared<ThreadPool::Task>();
    task->call = std::move(call);
    task->rank = rank_;
    {
        // Listed before it is queued, so a task that a worker can start is already visible to
        // wait.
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
    // Everything has finished by now, so the first failure in order of submission is thrown and
    // later ones are passed over.
    for (const auto& task : submitted()) {
        if (std::exception_ptr failure = task->wait_done()) std::rethrow_exception(failure);
    }
}

void TaskGroup::wait_quietly() {
    // Tasks may submit more to their own group: wait until a round finds nothing new.
    std::size_t seen = 0;
    while (true) {
        const auto tasks = submitted();
        if (tasks.size() == seen) return;
        // Unclaimed tasks are run first, then those claimed elsewhere are waited for. If three
        // tasks submit two more, the rounds cover 0 to 2, then 3 and 4, and a third finds nothing
        // new. A task must not wait for its own group, since it would wait for itself.
        for (std::size_t i = seen; i < tasks.size(); ++i) tasks[i]->run_if_unclaimed();
        for (std::size_t i = seen; i < tasks.size(); ++i) tasks[i]->wait_done();
        seen = tasks.size();
    }
}

std::vector<std::exception_ptr> for_each_index(ThreadPool& pool, std::size_t count, int parallel,
                                               const std::function<void(std::size_t)>& job) {
    // One slot per index, written only by the runner that drew it, so no lock is needed. A failed
    // job leaves its exception there and the remaining indexes still run.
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
    // Ten jobs with parallel 4 get four runners, two jobs get two, and no jobs get none.
    const std::size_t runners =
        std::min<std::size_t>(count, static_cast<std::size_t>(std::max(1, parallel)));
    TaskGroup group(pool);
    for (std::size_t r = 0; r < runners; ++r) group.submit(runner);
    // The runners refer to this function's locals, so they must end before it returns.
    group.wait();
    return failures;
}

void rethrow_first(const std::vector<std::exception_ptr>& failures) {
    // The lowest failed index wins, whichever job failed first in time.
    for (const auto& f : failures) {
        if (f) std::rethrow_exception(f);
    }
}

}  // namespace corvalo
