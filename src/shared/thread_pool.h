#pragma once
// The program's one thread pool: a fixed number of threads that run queued tasks in the order
// they were queued. Tasks are gathered in TaskGroups; a group's wait() runs the group's tasks
// that no thread has started yet on the waiting thread itself, then waits for the ones already
// running. So a task may queue work on its own pool and wait for it without ever deadlocking,
// however many tasks wait at once, as long as no task waits for a task that waits for it.
//
// Threads: every call may be made from any thread, pool threads included. A group's tasks may be
// submitted from several threads; wait() sees every task submitted before it was called and every
// task that the group's own tasks submit to it meanwhile. The pool's destructor runs what is still
// queued and joins its threads; destroy a pool after its groups.
//
// Ranks: a free thread takes the oldest queued task of the lowest rank. A group made on a thread
// that runs a task takes that task's rank unless given one, so the work a task queues for itself
// keeps its place before the work of higher ranks.
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

namespace corvalo {

class ThreadPool {
  public:
    static constexpr int kRanks = 3;
    enum Rank { first = 0, normal = 1, last = 2 };

    explicit ThreadPool(int threads);
    ~ThreadPool();
    ThreadPool(const ThreadPool&) = delete;
    ThreadPool& operator=(const ThreadPool&) = delete;

    int thread_count() const { return static_cast<int>(threads_.size()); }

    struct Task;  // a queued call and whether a thread has claimed it

  private:
    friend class TaskGroup;
    void enqueue(std::shared_ptr<Task> task);
    void run_worker();

    std::mutex mutex_;  // guards queues_ and stopping_
    std::condition_variable wake_;
    std::deque<std::shared_ptr<Task>> queues_[kRanks];  // by rank
    bool stopping_ = false;
    std::vector<std::thread> threads_;
};

// Tasks that one caller waits for together.
class TaskGroup {
  public:
    // rank: of every task of the group; by default the rank of the task the calling thread runs,
    // else normal.
    explicit TaskGroup(ThreadPool& pool, std::optional<ThreadPool::Rank> rank = std::nullopt);
    // Waits for the tasks (exceptions are dropped: wait() is the place to see them).
    ~TaskGroup();
    TaskGroup(const TaskGroup&) = delete;
    TaskGroup& operator=(const TaskGroup&) = delete;

    void submit(std::function<void()> call);
    // Runs the unstarted tasks here, waits for the rest; rethrows the first task's exception in
    // submission order.
    void wait();

  private:
    void wait_quietly();

    std::vector<std::shared_ptr<ThreadPool::Task>> submitted() const;

    ThreadPool& pool_;
    const ThreadPool::Rank rank_;
    mutable std::mutex mutex_;  // guards tasks_
    std::vector<std::shared_ptr<ThreadPool::Task>> tasks_;
};

// Runs job(i) for i = 0 .. count - 1 on up to `parallel` threads of the pool (the calling thread
// among them), taken in index order; returns each job's escaped exception (null when it
// returned). The jobs' results must not depend on which thread ran them.
std::vector<std::exception_ptr> for_each_index(ThreadPool& pool, std::size_t count, int parallel,
                                               const std::function<void(std::size_t)>& job);

// The first non-null exception of the list, rethrown; nothing when there is none.
void rethrow_first(const std::vector<std::exception_ptr>& failures);

}  // namespace corvalo
