// The points of a run of passes, computed by a pool of worker threads and handed to the drawing
// thread strictly in drawing order.
//
// The passes are cut into chunks of consecutive points, numbered in drawing order and handed out
// in that order to whichever worker asks next. A worker computes its chunk into the ring slot of
// the chunk's number (the number modulo the slot count); the drawing thread awaits the chunks one
// after the other, in their order, and releases each once it is done with it. A worker waits
// while its chunk's slot still holds a chunk the drawing thread has not released, so what is
// computed ahead of the drawing is bounded by the ring.
//
// The workers are threads of a WorkerPool, the program's own (made before the drawing) or one
// the sweep makes for itself. The ring of atomics is written here by hand: handing results over
// strictly in the points' order, in bounded memory, is the whole task, and a general task library
// would add nothing to it.
#pragma once

#include <atomic>
#include <cfenv>
#include <cstdint>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "render/loop_trace.h"
#include "render/worker_pool.h"

namespace tolvenik {

// A piece of a pass one worker computes: `columns` whole columns when a column is short, else a
// block of `rows` y values of one column. Its points are consecutive in drawing order.
struct Chunk {
    int64_t sequence = 0;       // the chunk's number in drawing order, from 0
    int pass = 0;               // index into the sweep's passes
    uint64_t firstOrdinal = 0;  // within the pass
    Single x = 0;               // the first point's x and y
    Single y = 0;
    uint32_t columns = 0;
    uint32_t rows = 0;
    uint32_t points() const { return columns * rows; }
};

class OrderedSweep : private WorkerPool::Task {
  public:
    // One worker thread's computation, made on that thread when it takes its first chunk, once
    // it has taken the drawing thread's floating-point environment (precision, rounding),
    // whatever the thread had before.
    class Worker {
      public:
        virtual ~Worker() = default;
        // Computes the chunk's results into the caller's result slot `slot`, which no other
        // thread touches until the chunk is delivered. What it raises is delivered with the chunk.
        virtual void compute(const Chunk& chunk, size_t slot) = 0;
    };
    // Called with the pool's number of the worker thread (0 to the workers asked - 1), or
    // drawingThread for the thread that awaits, when it computes.
    using WorkerFactory = std::function<std::unique_ptr<Worker>(unsigned worker)>;
    static constexpr unsigned drawingThread = ~0u;

    // What the drawing thread receives for one chunk.
    struct Delivery {
        Chunk chunk;
        size_t slot = 0;           // the result slot the worker computed into
        std::exception_ptr error;  // what the worker raised for the chunk, if anything
    };

    // Passes without points are skipped. When a pass's column has at least chunkPoints points,
    // chunkPoints must be a multiple of that pass's y loop's markSpacing (a block of a column
    // starts at a marked y value).
    OrderedSweep(std::vector<const PassPlan*> passes, uint32_t chunkPoints, size_t slotCount);
    ~OrderedSweep() { stop(); }
    OrderedSweep(const OrderedSweep&) = delete;
    OrderedSweep& operator=(const OrderedSweep&) = delete;

    size_t slotCount() const { return slots_.size(); }

    // Starts up to `workers` threads of a pool of the sweep's own, each computing with its own
    // Worker from makeWorker. When the system refuses a thread (std::system_error), those
    // started do all the work; when it refuses every one, await computes each chunk on the
    // calling thread.
    void start(unsigned workers, WorkerFactory makeWorker);
    // The same with the first `workers` threads of `pool` (at most all of them), which must
    // outlive the sweep; with none, await computes each chunk.
    void start(WorkerPool& pool, unsigned workers, WorkerFactory makeWorker);

    // The next chunk in drawing order, for a caller that has it computed elsewhere instead of
    // starting workers; false past the last.
    bool handOut(Chunk& c) { return next(c); }

    // How many worker threads start handed the work to.
    size_t workerThreads() const { return workers_; }

    // The delivery of chunk `sequence`, once it is there (drawing thread, in order). Without
    // worker threads, the chunk is computed here first.
    const Delivery& await(int64_t sequence);

    // The drawing thread is done with every chunk before `sequence`: their slots may be reused.
    void release(int64_t sequence);

    // Stops the workers (a chunk being computed is finished first) and waits for them; the
    // sweep's own pool is joined.
    void stop();

  private:
    struct Slot {
        WaitableAtomic<int64_t> ready{-1};  // sequence number of the chunk delivered here
        Delivery delivery;
    };

    void startPass(size_t pass);
    bool next(Chunk& c);
    void run(unsigned worker) override;
    // Computes chunk c into its slot and marks it delivered; the worker may be null when making
    // it raised setupError.
    void computeAndDeliver(const Chunk& c, Worker* worker, const std::exception_ptr& setupError);
    // The work of a missing worker pool, on the thread that awaits `sequence`.
    void computeHere(int64_t sequence);

    const std::vector<const PassPlan*> passes_;
    const uint32_t chunkPoints_;
    std::fenv_t environment_;
    WorkerFactory makeWorker_;
    std::vector<Slot> slots_;
    std::unique_ptr<WorkerPool> ownPool_;
    WorkerPool* pool_ = nullptr;  // while its workers have the sweep
    size_t workers_ = 0;
    // The drawing thread's Worker (computeHere's), made at its first chunk.
    Worker* localWorker();
    std::unique_ptr<Worker> localWorker_;
    std::exception_ptr localSetupError_;
    bool localWorkerMade_ = false;
    WaitableAtomic<int64_t> consumed_{0};
    std::atomic<bool> stopping_{false};

    std::mutex mutex_;  // guards the hand-out position below
    int64_t sequence_ = 0;
    size_t pass_ = 0;
    uint64_t column_ = 0;
    uint64_t block_ = 0;
    Single x_ = 0;
};

}  // namespace tolvenik
