/*
 * Cuts planned passes into numbered chunks, has worker threads compute them into a ring of slots
 * and hands the results to one consumer in order. Workers take chunks from next under a mutex but
 * compute outside it. Two kinds of atomic tie the sides together: a slot's ready number publishes
 * a finished delivery to await, and consumed_ tells workers which slots are free again. Without
 * workers, await runs the same next and computeAndDeliver steps on its own thread.
 */
#include "render/ordered_sweep.h"

#include <algorithm>
#include <limits>
#include <stdexcept>
#include <string>
#include <system_error>
#include <utility>

#include "render/renderer.h"

namespace tolvenik {

OrderedSweep::OrderedSweep(std::vector<const PassPlan*> passes, uint32_t chunkPoints,
                           size_t slotCount)
    : passes_(std::move(passes)), chunkPoints_(chunkPoints), slots_(slotCount) {
    for (size_t i = 0; i < slots_.size(); ++i) slots_[i].delivery.slot = i;
    std::fegetenv(&environment_);
    startPass(0);
}

void OrderedSweep::start(unsigned workers, WorkerFactory makeWorker) {
    ownPool_ = std::make_unique<WorkerPool>(workers);
    start(*ownPool_, workers, std::move(makeWorker));
}

void OrderedSweep::start(WorkerPool& pool, unsigned workers, WorkerFactory makeWorker) {
    makeWorker_ = std::move(makeWorker);
    workers_ = std::min<size_t>(workers, pool.threads());
    if (workers_ == 0) return;  // await computes each chunk itself
    pool_ = &pool;
    // The factory, worker count and pool are set before this call, because the pool's threads may
    // enter run at once.
    pool.begin(*this, static_cast<unsigned>(workers_));
}

const OrderedSweep::Delivery& OrderedSweep::await(int64_t sequence) {
    if (workers_ == 0) computeHere(sequence);
    Slot& slot = slots_[static_cast<size_t>(sequence) % slots_.size()];
    // A slot still showing an older chunk keeps the caller waiting: with 8 slots, chunk 13 uses
    // slot 5, which reads 5 until 13 is delivered. The acquire load makes the delivery's plain
    // fields visible.
    for (int64_t v = slot.ready.load(std::memory_order_acquire); v != sequence;
         v = slot.ready.load(std::memory_order_acquire))
        slot.ready.wait(v, std::memory_order_acquire);
    return slot.delivery;
}

void OrderedSweep::release(int64_t sequence) {
    consumed_.store(sequence, std::memory_order_release);
    consumed_.notify_all();
}

void OrderedSweep::stop() {
    // Set before consumed_ jumps to its maximum, so a worker released from its wait by that value
    // also sees the stop and leaves the slot untouched.
    stopping_.store(true, std::memory_order_release);
    consumed_.store(std::numeric_limits<int64_t>::max(), std::memory_order_release);
    consumed_.notify_all();
    if (pool_) pool_->finish();
    // Cleared so that a second stop, such as the destructor's, doesn't finish the pool again.
    pool_ = nullptr;
    ownPool_.reset();
}

void OrderedSweep::startPass(size_t pass) {
    pass_ = pass;
    while (pass_ < passes_.size() && passes_[pass_]->points() == 0) ++pass_;
    if (pass_ == passes_.size()) return;
    const PassPlan& plan = *passes_[pass_];
    column_ = 0;
    block_ = 0;
    x_ = plan.xs.start;
}

bool OrderedSweep::next(Chunk& c) {
    std::lock_guard lock(mutex_);
    if (pass_ == passes_.size()) return false;
    const PassPlan& plan = *passes_[pass_];
    const uint64_t ny = plan.ys.length;
    c.sequence = sequence_++;
    c.pass = static_cast<int>(pass_);
    c.x = x_;
    if (ny >= chunkPoints_) {
        c.columns = 1;
        c.rows =
            static_cast<uint32_t>(std::min<uint64_t>(chunkPoints_, ny - block_ * chunkPoints_));
        // The division is exact when chunkPoints_ is a multiple of the mark spacing: block 2 of
        // 256 points with marks every 64 starts at marks[8].
        c.y = plan.ys.marks[block_ * chunkPoints_ / plan.ys.markSpacing];
        c.firstOrdinal = column_ * ny + block_ * chunkPoints_;
        if (++block_ * chunkPoints_ >= ny) {
            block_ = 0;
            ++column_;
            // Stepped by the loop's own addition, not computed as start plus column times step,
            // which could round differently.
            advanceCountingLoop(x_, plan.xs.step);
        }
    } else {
        // At least 1, since ny is below chunkPoints_, and ny isn't 0 because startPass skips empty
        // passes. With 256 points per chunk and ny = 100, five columns go out as 2, 2 and 1.
        const uint64_t perChunk = chunkPoints_ / ny;
        c.columns = static_cast<uint32_t>(std::min<uint64_t>(perChunk, plan.xs.length - column_));
        c.rows = static_cast<uint32_t>(ny);
        c.y = plan.ys.start;
        c.firstOrdinal = column_ * ny;
        column_ += c.columns;
        for (uint32_t i = 0; i < c.columns; ++i) advanceCountingLoop(x_, plan.xs.step);
    }
    if (column_ >= plan.xs.length) startPass(pass_ + 1);
    return true;
}

void OrderedSweep::run(unsigned workerNumber) {
    std::fesetenv(&environment_);
    std::unique_ptr<Worker> worker;
    std::exception_ptr setupError;
    bool made = false;
    Chunk c;
    while (!stopping_.load(std::memory_order_acquire) && next(c)) {
        // Made at the first chunk, so that a worker that comes when every chunk is taken leaves
        // without making one. A worker that cannot be made delivers its failure with every chunk
        // it takes, so that the drawing thread meets it in order instead of waiting for ever.
        if (!made) {
            made = true;
            try {
                worker = makeWorker_(workerNumber);
            } catch (...) {
                setupError = std::current_exception();
            }
        }
        // With 8 slots, chunk 7 starts at once, while chunk 8 waits until release(1) frees chunk
        // 0's slot.
        for (int64_t done = consumed_.load(std::memory_order_acquire);
             done <= c.sequence - static_cast<int64_t>(slots_.size());
             done = consumed_.load(std::memory_order_acquire))
            consumed_.wait(done, std::memory_order_acquire);
        if (stopping_.load(std::memory_order_acquire)) return;
        computeAndDeliver(c, worker.get(), setupError);
    }
}

void OrderedSweep::computeAndDeliver(const Chunk& c, Worker* worker,
                                     const std::exception_ptr& setupError) {
    Slot& slot = slots_[static_cast<size_t>(c.sequence) % slots_.size()];
    Delivery& d = slot.delivery;
    d.chunk = c;
    // Also clears an error left by the slot's previous chunk when set-up succeeded.
    d.error = setupError;
    if (!setupError) {
        try {
            worker->compute(c, d.slot);
        } catch (...) {
            d.error = std::current_exception();
        }
    }
    // Must come last: it publishes the chunk, the error and the computed results together.
    slot.ready.store(c.sequence, std::memory_order_release);
    slot.ready.notify_one();
}

OrderedSweep::Worker* OrderedSweep::localWorker() {
    // The calling thread already has the environment the workers would take.
    if (!localWorkerMade_) {
        // Set before the attempt, so a factory that throws isn't called again; its error goes out
        // with each chunk.
        localWorkerMade_ = true;
        try {
            localWorker_ = makeWorker_(drawingThread);
        } catch (...) {
            localSetupError_ = std::current_exception();
        }
    }
    return localWorker_.get();
}

void OrderedSweep::computeHere(int64_t sequence) {
    Worker* worker = localWorker();
    // The chunks are handed out in order and the caller has released every one before
    // `sequence`, so the next chunk is the one asked for and its slot is free.
    const Slot& slot = slots_[static_cast<size_t>(sequence) % slots_.size()];
    Chunk c;
    // Relaxed order is enough, as this same thread writes the slots here. Awaiting a chunk still
    // in its slot computes nothing.
    while (slot.ready.load(std::memory_order_relaxed) != sequence) {
        if (!next(c) || c.sequence > sequence)
            throw std::logic_error("OrderedSweep: chunk " + std::to_string(sequence) +
                                   " awaited out of order or past the end");
        computeAndDeliver(c, worker, localSetupError_);
    }
}

}  // namespace tolvenik
