// Worker threads made once, before any drawing, and kept waiting for work.
//
// Starting a thread costs the starting thread a system call and the new thread a while before it
// first runs, which on a loaded or virtual machine can exceed the whole computation of a middle
// mesh. A pool made while the dialogue is shown has its threads waiting when the line comes: a
// drawing then only wakes the few it needs.
//
// A waiting thread sleeps until woken (WaitableAtomic: a futex wait natively): it costs nothing
// while the user types. Only right after a task does it look for the next one for a
// short while before sleeping, as a drawing hands out its work in steps that follow each other
// closely.
//
// Forking: the program forks only to try the display, never while a task runs, and first waits
// until every thread has started, set itself up and waits (awaitIdle): a waiting thread holds no
// lock, so the child (which has the forking thread alone) finds every lock free, the allocator's
// too (a sanitizer's allocator does not take its locks around a fork).
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "render/waitable_atomic.h"

namespace tolvenik {

// How the pool starts each of its threads: std::thread's constructor, or whatever a test puts in
// its place for as long as the returned guard lives (one at a time, not while a pool starts).
using ThreadStarter = std::function<std::thread(std::function<void()>)>;
class ThreadStarterOverride {
  public:
    explicit ThreadStarterOverride(ThreadStarter starter);
    ~ThreadStarterOverride();
    ThreadStarterOverride(const ThreadStarterOverride&) = delete;
    ThreadStarterOverride& operator=(const ThreadStarterOverride&) = delete;

  private:
    ThreadStarter previous_;
};

class WorkerPool {
  public:
    // What the pool's threads are handed: run(w) on worker w, for each worker asked that comes
    // to it before the task is finished.
    class Task {
      public:
        virtual void run(unsigned worker) = 0;

      protected:
        ~Task() = default;
    };

    // How the threads start: all of them here, one after the other; or only worker 0 here, each
    // worker w starting workers fanOut w + 1 to fanOut w + fanOut, so that the calling thread
    // pays for one start and the rest start side by side while it goes on. A thread can take
    // long before it first runs, and every one it starts waits for it: the tree is shallow.
    enum class Start { here, spreading };
    static constexpr unsigned fanOut = 4;

    // Starts up to `threads` threads; when the system refuses one (std::system_error), the pool
    // goes on with those started (spreading: the refused thread's own are not started either).
    // Each thread first runs setUp(w), when given, on itself (what it raises is ignored: whatever
    // needs the set-up makes up for it).
    explicit WorkerPool(unsigned threads, std::function<void(unsigned)> setUp = {},
                        Start start = Start::here);
    // Stops the threads, finishing the task first.
    ~WorkerPool();
    WorkerPool(const WorkerPool&) = delete;
    WorkerPool& operator=(const WorkerPool&) = delete;

    // The threads the pool has, or will have once they have started: a thread refused while
    // spreading never comes to a task, but worker 0 is always there (a pool refused its first
    // thread has none).
    unsigned threads() const { return planned_; }

    // Finishes the task before, then hands `task` to workers 0 to workers - 1 (at most
    // threads()) and returns at once. A worker not started yet takes it when it starts, should
    // the task still be open then.
    void begin(Task& task, unsigned workers);

    // Ends the task: a worker that has not come to it yet never will; returns once every worker
    // that has is done with it. The task may then go.
    void finish();

    // Finishes the task and waits until every thread has started (or been refused) and made
    // its set-up, so that each is waiting and holds no lock: before the process forks.
    void awaitIdle();

  private:
    struct Seat {
        WaitableAtomic<uint32_t> call{0};  // the task generation this worker is asked to join
    };

    // Starts worker w's thread; false when the system refuses it.
    bool startThread(unsigned w);
    void serve(unsigned worker);
    // Starts the workers w starts while spreading.
    void spread(unsigned w);
    // Counts `starts` starts made or refused.
    void settle(unsigned starts);
    // Counts `threads` threads set up or refused.
    void setUpDone(unsigned threads);
    // The threads of w and of those it would start.
    unsigned subtree(unsigned w) const;

    std::function<void(unsigned)> setUp_;
    unsigned planned_ = 0;
    bool spreading_ = false;
    std::vector<std::unique_ptr<Seat>> seats_;
    // Slot w is written by whichever thread starts worker w, before it settles that start.
    std::vector<std::thread> threads_;
    WaitableAtomic<uint32_t> unsettled_{0};  // starts not yet made or refused
    WaitableAtomic<uint32_t> settingUp_{0};  // threads not yet set up (or refused)
    std::atomic<bool> quitting_{false};

    std::mutex mutex_;  // guards the task's state below
    std::condition_variable left_;
    Task* task_ = nullptr;
    uint32_t generation_ = 0;
    bool open_ = false;
    unsigned inside_ = 0;  // workers running the task
};

}  // namespace tolvenik
