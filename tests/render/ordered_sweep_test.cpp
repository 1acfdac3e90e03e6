/*
 * Drives an OrderedSweep over small nested loops and checks that the chunks its workers compute
 * come back complete, in order and with their errors. Plans are traced from integer loops. A
 * RecordingWorker writes each chunk's points into a slot of a shared Record, and the test thread
 * awaits sequence numbers from 0 upwards, reads the slot each delivery names, then releases it.
 * Slots are read without a lock, so a result may be touched only between its await and its
 * release. The sweep and its workers refer to the plans and the Record, so both are declared
 * before the sweep and outlive it.
 */
#include "render/ordered_sweep.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cfenv>
#include <memory>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "render/loop_trace.h"
#include "render/renderer.h"
#include "tests/support/thread_limit.h"

namespace tolvenik {
namespace {

using Point = std::pair<Single, Single>;

// A loop over whole numbers, which Single holds exactly.
struct Loop {
    // The limit is included, and the sign of the step gives the direction: {10, 0, -2} counts 10,
    // 8, 6, 4, 2, 0.
    int start, limit, step;
};

// The x loop is the outer one. The passes below hold 10 * 100, 5 * 0 and 6 * 11 points, 1066 in
// all.
struct PassShape {
    Loop x, y;
};

// Three passes: long columns, an empty one (its y loop visits nothing), short columns running
// down.
constexpr PassShape passShapes[] = {
    {{0, 9, 1}, {0, 99, 1}},
    {{0, 4, 1}, {5, 0, 1}},
    {{10, 0, -2}, {0, 30, 3}},
};

// The y loops must be marked at the spacing the sweep later gets as its chunk size, so callers
// pass the same number to both.
std::vector<PassPlan> plansFor(uint32_t markSpacing) {
    std::vector<PassPlan> plans;
    for (const PassShape& s : passShapes) {
        PassPlan p;
        p.xs = traceLoop(static_cast<Single>(s.x.start), static_cast<Single>(s.x.limit),
                         static_cast<Single>(s.x.step), markSpacing);
        p.ys = traceLoop(static_cast<Single>(s.y.start), static_cast<Single>(s.y.limit),
                         static_cast<Single>(s.y.step), markSpacing);
        plans.push_back(std::move(p));
    }
    return plans;
}

// The pointers reach into the caller's vector, which must be neither resized nor destroyed while a
// sweep uses them.
std::vector<const PassPlan*> pointersTo(const std::vector<PassPlan>& plans) {
    std::vector<const PassPlan*> pointers;
    for (const PassPlan& p : plans) pointers.push_back(&p);
    return pointers;
}

// Every point of every pass in drawing order, counted out with integers.
std::vector<std::vector<Point>> expectedPoints() {
    std::vector<std::vector<Point>> passes;
    auto values = [](Loop l) {
        std::vector<int> v;
        // The sign of the step picks the comparison. For {5, 0, 1} the first test, 5 <= 0, already
        // fails and the list stays empty.
        for (int i = l.start; l.step > 0 ? i <= l.limit : i >= l.limit; i += l.step) v.push_back(i);
        return v;
    };
    for (const PassShape& s : passShapes) {
        std::vector<Point> points;
        for (int x : values(s.x))
            for (int y : values(s.y))
                points.emplace_back(static_cast<Single>(x), static_cast<Single>(y));
        // An empty pass is pushed too, so that the index here stays the pass number that chunks
        // carry.
        passes.push_back(std::move(points));
    }
    return passes;
}

// What the test's workers leave in a result slot.
struct Result {
    // No chunk has the number -1, so a slot that was never written cannot pass for a result.
    int64_t sequence = -1;
    std::vector<Point> points;
    int rounding = 0;
};

// Shared by the test thread and all workers. The counters are atomic because several workers
// update them at once; results needs no lock as long as each slot has one user at a time, and it
// must be sized to the slot count before the sweep starts.
struct Record {
    std::vector<Result> results;
    std::atomic<int64_t> highestComputed{-1};
    std::atomic<int64_t> computedCount{0};
    int64_t failAt = -1;  // the chunk whose computation raises
};

// Walks the chunk's points with the loops' own step, as the renderer's workers do.
class RecordingWorker : public OrderedSweep::Worker {
  public:
    RecordingWorker(const std::vector<const PassPlan*>& passes, Record& record)
        : passes_(passes), record_(record) {}

    void compute(const Chunk& chunk, size_t slot) override {
        // Raises the maximum without a lock: a failed exchange reloads high, and the loop ends
        // once this chunk's number is stored or another worker has stored one at least as large.
        int64_t high = record_.highestComputed.load();
        while (high < chunk.sequence &&
               !record_.highestComputed.compare_exchange_weak(high, chunk.sequence)) {
        }
        // Counted before the possible throw, so a failing chunk counts as computed while its slot
        // keeps whatever it held before.
        ++record_.computedCount;
        if (chunk.sequence == record_.failAt)
            throw std::runtime_error("chunk " + std::to_string(chunk.sequence));
        const PassPlan& plan = *passes_[static_cast<size_t>(chunk.pass)];
        Result& r = record_.results[slot];
        r.sequence = chunk.sequence;
        r.rounding = std::fegetround();
        // Slots are reused by later chunks, so the points of the previous one have to go first.
        r.points.clear();
        Single x = chunk.x;
        for (uint32_t c = 0; c < chunk.columns; ++c) {
            // Each column starts again at the chunk's own y, which need not be the loop's start:
            // with chunks of 7 points, a 100-row column is cut into 14 blocks of 7 rows and one of
            // 2.
            Single y = chunk.y;
            for (uint32_t row = 0; row < chunk.rows; ++row) {
                r.points.emplace_back(x, y);
                advanceCountingLoop(y, plan.ys.step);
            }
            advanceCountingLoop(x, plan.xs.step);
        }
    }

  private:
    const std::vector<const PassPlan*>& passes_;
    Record& record_;
};

OrderedSweep::WorkerFactory recordingWorkers(const std::vector<const PassPlan*>& passes,
                                             Record& record) {
    // Captures by reference, so the passes and the record must still exist whenever the sweep
    // calls the factory.
    return [&](unsigned) { return std::make_unique<RecordingWorker>(passes, record); };
}

struct Shape {
    unsigned workers;
    uint32_t chunkPoints;  // also the y loops' mark spacing
    size_t slots;
};

// Single points; blocks of a column with a short last block; exactly one column; two columns a
// chunk; more workers than slots.
constexpr Shape shapes[] = {{1, 1, 1}, {3, 7, 2}, {8, 100, 4}, {4, 256, 16}, {8, 7, 3}};

// Runs the sweep of shape s and expects every point once, in drawing order; the sweep has
// `threads` worker threads.
void expectEveryPointOnceInOrder(const Shape& s, size_t threads) {
    const std::vector<std::vector<Point>> expected = expectedPoints();
    {
        const std::vector<PassPlan> plans = plansFor(s.chunkPoints);
        const std::vector<const PassPlan*> passes = pointersTo(plans);
        Record record;
        record.results.resize(s.slots);
        OrderedSweep sweep(passes, s.chunkPoints, s.slots);
        sweep.start(s.workers, recordingWorkers(passes, record));
        // Fewer than s.workers when threads are refused, and 0 when the awaiting thread has to do
        // the work itself.
        EXPECT_EQ(sweep.workerThreads(), threads);

        std::vector<std::vector<Point>> delivered(plans.size());
        uint64_t total = 0;
        for (const auto& pass : expected) total += pass.size();
        int64_t sequence = 0;
        // Counts points instead of chunks, because the number of chunks depends on the shape while
        // the total is 1066 for each of them.
        for (uint64_t seen = 0; seen < total;) {
            const OrderedSweep::Delivery& d = sweep.await(sequence);
            ASSERT_FALSE(d.error);
            ASSERT_EQ(d.chunk.sequence, sequence);
            const Result& r = record.results[d.slot];
            // Catches a worker that overwrote the slot before it was released.
            ASSERT_EQ(r.sequence, sequence) << "the slot holds another chunk's result";
            ASSERT_LT(static_cast<size_t>(d.chunk.pass), delivered.size());
            std::vector<Point>& pass = delivered[static_cast<size_t>(d.chunk.pass)];
            // Ordinals restart with each pass: a chunk's first ordinal is the number of points of
            // its own pass delivered before it.
            EXPECT_EQ(d.chunk.firstOrdinal, pass.size());
            EXPECT_LE(d.chunk.points(), s.chunkPoints);
            EXPECT_EQ(r.points.size(), d.chunk.points());
            pass.insert(pass.end(), r.points.begin(), r.points.end());
            seen += d.chunk.points();
            // The argument is the next number wanted, so the chunk just read is given up here and
            // d and r are not used afterwards. With a single slot, the next chunk could not be
            // computed without this.
            sweep.release(++sequence);
        }
        EXPECT_EQ(delivered, expected);
    }
}

TEST(OrderedSweep, DeliversEveryPointOnceInDrawingOrder) {
    for (const Shape& s : shapes) {
        SCOPED_TRACE(::testing::Message() << s.workers << " workers, chunks of " << s.chunkPoints
                                          << ", " << s.slots << " slots");
        expectEveryPointOnceInOrder(s, s.workers);
    }
}

// When the system refuses threads, those that started do the work, and with none the thread
// that awaits the chunks computes them.
TEST(OrderedSweep, RefusedThreadsLeaveTheWorkToTheOthersOrToTheCaller) {
    for (unsigned allowed : {0u, 1u, 2u}) {
        for (const Shape& s : shapes) {
            // Must be in place before the sweep starts its threads, and stays until the sweep of
            // this round is gone.
            const ThreadStarterOverride limit(testing::threadsRefusedAfter(allowed));
            SCOPED_TRACE(::testing::Message()
                         << allowed << " threads allowed; " << s.workers << " workers, chunks of "
                         << s.chunkPoints << ", " << s.slots << " slots");
            // Two threads allowed but one worker asked gives 1; none allowed gives 0 for every
            // shape.
            expectEveryPointOnceInOrder(s, std::min<size_t>(allowed, s.workers));
        }
    }
}

TEST(OrderedSweep, ErrorOfAWorkerSurfacesAtItsChunk) {
    for (const Shape& s : shapes) {
        SCOPED_TRACE(::testing::Message() << s.workers << " workers, chunks of " << s.chunkPoints
                                          << ", " << s.slots << " slots");
        const std::vector<PassPlan> plans = plansFor(s.chunkPoints);
        const std::vector<const PassPlan*> passes = pointersTo(plans);
        Record record;
        record.results.resize(s.slots);
        record.failAt = 5;
        OrderedSweep sweep(passes, s.chunkPoints, s.slots);
        sweep.start(s.workers, recordingWorkers(passes, record));
        // With 16 slots a worker may already have failed at chunk 5 while chunk 0 is awaited; the
        // earlier chunks must still arrive without an error.
        for (int64_t sequence = 0; sequence < record.failAt; ++sequence) {
            EXPECT_FALSE(sweep.await(sequence).error) << "chunk " << sequence;
            sweep.release(sequence + 1);
        }
        const OrderedSweep::Delivery& failed = sweep.await(record.failAt);
        EXPECT_EQ(failed.chunk.sequence, record.failAt);
        ASSERT_TRUE(failed.error);
        // The message is built in compute, so matching it shows that the worker's own exception
        // was carried across to this thread.
        try {
            std::rethrow_exception(failed.error);
        } catch (const std::runtime_error& e) {
            EXPECT_STREQ(e.what(), "chunk 5");
        }
    }  // the sweep stops with chunks still to come
}

TEST(OrderedSweep, WorkerThatCannotBeMadeFailsItsChunks) {
    const std::vector<PassPlan> plans = plansFor(7);
    const std::vector<const PassPlan*> passes = pointersTo(plans);
    OrderedSweep sweep(passes, 7, 2);
    sweep.start(3, [](unsigned) -> std::unique_ptr<OrderedSweep::Worker> {
        throw std::runtime_error("no worker");
    });
    // Four chunks over two slots: failed chunks must give their slots back like any others, or the
    // third await would never return.
    for (int64_t sequence = 0; sequence < 4; ++sequence) {
        const OrderedSweep::Delivery& d = sweep.await(sequence);
        EXPECT_EQ(d.chunk.sequence, sequence);
        EXPECT_TRUE(d.error) << "chunk " << sequence;
        sweep.release(sequence + 1);
    }
}

// Far more chunks than slots: the workers run ahead by at most the ring, and stopping part way
// joins them with chunks still to come.
TEST(OrderedSweep, StoppingEarlyJoinsWorkersHeldByTheRing) {
    constexpr size_t slots = 4;
    constexpr int64_t consumed = 3;
    PassPlan big;
    // 1000 columns of 1000 rows in chunks of 100 points make 10,000 chunks, far more than the test
    // consumes.
    big.xs = traceLoop(0, 999, 1, 100);
    big.ys = traceLoop(0, 999, 1, 100);
    const std::vector<const PassPlan*> passes{&big};
    for (unsigned workers : {1u, 4u, 8u}) {
        SCOPED_TRACE(::testing::Message() << workers << " workers");
        Record record;
        record.results.resize(slots);
        OrderedSweep sweep(passes, 100, slots);
        sweep.start(workers, recordingWorkers(passes, record));
        for (int64_t sequence = 0; sequence < consumed; ++sequence) {
            EXPECT_EQ(record.results[sweep.await(sequence).slot].sequence, sequence);
            sweep.release(sequence + 1);
        }
        sweep.stop();
        // Read after stop has joined the workers, so the count can no longer change.
        const int64_t computed = record.computedCount.load();
        // After release(3) the four slots can hold chunks 3 to 6, so the highest number computed
        // is at most 6 and at most 7 chunks were computed.
        EXPECT_LT(record.highestComputed.load(), consumed + static_cast<int64_t>(slots));
        EXPECT_LE(computed, consumed + static_cast<int64_t>(slots));
        sweep.stop();  // again: nothing left to join
        EXPECT_EQ(record.computedCount.load(), computed);
    }
}

// The workers compute in the floating-point environment of the thread that made the sweep.
TEST(OrderedSweep, WorkersTakeTheDrawingThreadsRounding) {
#if defined(__EMSCRIPTEN__)
    GTEST_SKIP() << "WebAssembly rounds to nearest only: there is no other mode to carry over";
#endif
    const std::vector<PassPlan> plans = plansFor(256);
    const std::vector<const PassPlan*> passes = pointersTo(plans);
    for (int rounding : {FE_UPWARD, FE_TOWARDZERO}) {
        Record record;
        record.results.resize(4);
        const int kept = std::fegetround();
        // The mode is changed only around the constructor and put back before start. Workers that
        // took the mode in force at start would record the old one and fail the check below.
        ASSERT_EQ(std::fesetround(rounding), 0);
        OrderedSweep sweep(passes, 256, 4);
        std::fesetround(kept);
        sweep.start(2, recordingWorkers(passes, record));
        for (int64_t sequence = 0; sequence < 3; ++sequence) {
            EXPECT_EQ(record.results[sweep.await(sequence).slot].rounding, rounding);
            sweep.release(sequence + 1);
        }
    }
}

}  // namespace
}  // namespace tolvenik
