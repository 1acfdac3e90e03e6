// How the fast renderer keeps the in-order picture.
//
// The raster after n points. A point's effect on the raster is one table lookup: its pixel p
// becomes T[eye][raster[p]], with T from chooseAttribute and the attribute taking of plotPoint
// (12 everywhere for the first eye; 13 over 12 or 13, else 9 for the second). Both tables are
// idempotent (T[T[v]] = T[v]), so a pixel hit again by the same eye keeps the value its first
// hit gave it. Hence, after n points of an eye, the raster is the raster before that eye with
// T applied once to every pixel hit by one of those n points; which point hit it first is all
// that matters. The renderer checks the idempotence at the start and draws in order otherwise.
//
// The first eye. Its points are applied one by one, in their order, as the workers deliver them
// through a bounded ring of chunks; pulses, close requests, column observers and errors come
// exactly after the points the in-order renderer has drawn at those moments.
//
// The second eye. Its points differ from the first eye's only in the screenX step, so the workers
// compute it with the first eye's point and the drawing thread records, for each pixel, the
// ordinal of the second eye's first point on it: at most one entry per pixel, in increasing order
// because the chunks arrive in order. After the first eye, the second eye's raster after n points
// is then the first eye's raster with T applied to the pixels whose first ordinal is below n,
// which is what the drawing thread applies, up to each pulse, column end and error point.
//
// A pass that repeats the previous pass of the same eye exactly (DX = DY: the same x values, the
// same y values, in the same order) hits only pixels that pass has hit already, so by the
// idempotence above it changes no pixel; for both eyes it is only counted out (pulses, close
// requests, observers), not computed.
//
// Memory: the ring (a few chunks per worker) and two entries per pixel; nothing per point.
//
// The pool of std::threads and the ring of atomics are written here by hand: handing results
// over strictly in the points' order, in bounded memory, is the whole task, and a general task
// library would add nothing to it.
#include "app/fast_renderer.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <bit>
#include <cfenv>
#include <exception>
#include <limits>
#include <memory>
#include <mutex>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

#include "app/surface.h"
#include "graphics/picture_display.h"

namespace tolvenik {

Single screenXForEye(const SurfacePoint& point, Single eyeOffset) {
    return screenXFor(point.horizontal, point.perspective, eyeOffset);
}

namespace {

constexpr int pixelCount = pictureWidth * pictureHeight;
constexpr uint64_t noOrdinal = std::numeric_limits<uint64_t>::max();

// The values one counting loop visits, traced with the loops' own test and step.
struct LoopTrace {
    Single start = 0, limit = 0, step = 0;
    uint64_t length = 0;
    Single last = 0;   // the last value visited
    Single ended = 0;  // the variable once the loop has ended
    uint32_t markSpacing = 1;
    std::vector<Single> marks;  // marks[k]: the value at index k * markSpacing
};

LoopTrace traceLoop(Single start, Single limit, Single step, uint32_t markSpacing) {
    LoopTrace t;
    t.start = start;
    t.limit = limit;
    t.step = step;
    t.markSpacing = markSpacing;
    Single v = start;
    uint32_t untilMark = 0;
    while (countingLoopGoesOn(v, limit, step)) {
        if (untilMark == 0) {
            t.marks.push_back(v);
            untilMark = markSpacing;
        }
        --untilMark;
        t.last = v;
        ++t.length;
        if (!advanceCountingLoop(v, step)) break;
    }
    t.ended = v;
    return t;
}

bool sameLoop(const LoopTrace& t, Single start, Single limit, Single step) {
    auto bits = [](Single s) { return std::bit_cast<uint32_t>(s); };
    return bits(t.start) == bits(start) && bits(t.limit) == bits(limit) &&
           bits(t.step) == bits(step);
}

// One pass over the grid: its x values, and the y values every column visits.
struct PassPlan {
    LoopTrace xs, ys;
    uint64_t points() const { return xs.length * ys.length; }
};

// A piece of a pass one worker computes: `columns` whole columns when a column is short, else a
// block of `rows` y values of one column. Its points are consecutive in drawing order.
struct Chunk {
    int64_t sequence = 0;
    int pass = 0;
    uint64_t firstOrdinal = 0;  // within the pass
    Single x = 0;
    Single y = 0;
    uint32_t columns = 0;
    uint32_t rows = 0;
    uint32_t points() const { return columns * rows; }
};

// What a worker gives back for a chunk: per point, the pixel index of each eye or -1.
struct Slot {
    std::atomic<int64_t> ready{-1};  // sequence number of the chunk whose result this holds
    Chunk chunk;
    std::vector<int32_t> first;
    std::vector<int32_t> second;
    uint32_t computed = 0;          // points the first eye gets before firstError
    std::exception_ptr firstError;  // raised by the first eye's point `computed`
    uint32_t secondErrorAt = 0;     // the second eye's first failing point in the chunk
    std::exception_ptr secondError;
};

inline int32_t pixelIndex(GraphicsState& mapping, Single x, Single y) {
    const PixelPoint p = mapToPixel(mapping, x, y);
    return isInsideViewport(mapping, p.x, p.y) ? p.y * pictureWidth + p.x : -1;
}

// Hands out the chunks of the sweep in drawing order and keeps the workers' results in a ring.
class Sweep {
  public:
    Sweep(const ProgramState& state, const GraphicsState& mapping, Single secondEyeOffset,
          std::vector<const PassPlan*> passes, uint32_t chunkPoints, size_t slotCount)
        : state_(state),
          mapping_(mapping),
          secondEyeOffset_(secondEyeOffset),
          passes_(std::move(passes)),
          chunkPoints_(chunkPoints),
          slots_(slotCount) {
        for (Slot& s : slots_) {
            s.first.resize(chunkPoints);
            s.second.resize(chunkPoints);
        }
        std::fegetenv(&environment_);
        startPass(0);
    }

    ~Sweep() { stop(); }

    void start(unsigned workers) {
        try {
            for (unsigned i = 0; i < workers; ++i) threads_.emplace_back([this] { work(); });
        } catch (const std::system_error&) {
            if (threads_.empty()) throw;  // fewer workers do the same work
        }
    }

    // The result of chunk `sequence`, once it is there (drawing thread, in order).
    const Slot& await(int64_t sequence) {
        Slot& slot = slots_[static_cast<size_t>(sequence) % slots_.size()];
        for (int64_t v = slot.ready.load(std::memory_order_acquire); v != sequence;
             v = slot.ready.load(std::memory_order_acquire))
            slot.ready.wait(v, std::memory_order_acquire);
        return slot;
    }

    // The drawing thread is done with every chunk before `sequence`: their slots may be reused.
    void release(int64_t sequence) {
        consumed_.store(sequence, std::memory_order_release);
        consumed_.notify_all();
    }

    void stop() {
        stopping_.store(true, std::memory_order_release);
        consumed_.store(std::numeric_limits<int64_t>::max(), std::memory_order_release);
        consumed_.notify_all();
        for (std::thread& t : threads_) t.join();
        threads_.clear();
    }

  private:
    void startPass(size_t pass) {
        pass_ = pass;
        while (pass_ < passes_.size() && passes_[pass_]->points() == 0) ++pass_;
        if (pass_ == passes_.size()) return;
        const PassPlan& plan = *passes_[pass_];
        column_ = 0;
        block_ = 0;
        x_ = plan.xs.start;
    }

    bool next(Chunk& c) {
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
            c.y = plan.ys.marks[block_ * chunkPoints_ / plan.ys.markSpacing];
            c.firstOrdinal = column_ * ny + block_ * chunkPoints_;
            if (++block_ * chunkPoints_ >= ny) {
                block_ = 0;
                ++column_;
                advanceCountingLoop(x_, plan.xs.step);
            }
        } else {
            const uint64_t perChunk = chunkPoints_ / ny;
            c.columns =
                static_cast<uint32_t>(std::min<uint64_t>(perChunk, plan.xs.length - column_));
            c.rows = static_cast<uint32_t>(ny);
            c.y = plan.ys.start;
            c.firstOrdinal = column_ * ny;
            column_ += c.columns;
            for (uint32_t i = 0; i < c.columns; ++i) advanceCountingLoop(x_, plan.xs.step);
        }
        if (column_ >= plan.xs.length) startPass(pass_ + 1);
        return true;
    }

    void work() {
        // The drawing thread's floating-point environment (precision, rounding), whatever a
        // new thread starts with.
        std::fesetenv(&environment_);
        ProgramState local = state_;
        GraphicsState mapping = mapping_;
        Chunk c;
        while (!stopping_.load(std::memory_order_acquire) && next(c)) {
            for (int64_t done = consumed_.load(std::memory_order_acquire);
                 done <= c.sequence - static_cast<int64_t>(slots_.size());
                 done = consumed_.load(std::memory_order_acquire))
                consumed_.wait(done, std::memory_order_acquire);
            if (stopping_.load(std::memory_order_acquire)) return;
            Slot& slot = slots_[static_cast<size_t>(c.sequence) % slots_.size()];
            compute(local, mapping, c, slot);
            slot.ready.store(c.sequence, std::memory_order_release);
            slot.ready.notify_one();
        }
    }

    // The chunk's points, each projected once for the first eye (projectGridPoint) and given
    // the second eye's screenX from the same working values. An error is kept, not raised: the
    // drawing thread raises it when it reaches the point (the error carries the call site the
    // drawing thread set, which does not change while drawing).
    void compute(ProgramState& local, GraphicsState& mapping, const Chunk& c, Slot& slot) {
        const PassPlan& plan = *passes_[static_cast<size_t>(c.pass)];
        SurfacePoint& point = local.point;
        slot.chunk = c;
        slot.firstError = nullptr;
        slot.secondError = nullptr;
        int32_t* first = slot.first.data();
        int32_t* second = slot.second.data();
        uint32_t i = 0;
        Single x = c.x;
        for (uint32_t col = 0; col < c.columns; ++col) {
            point.xSquared = storeSingle(multiply(x, x));
            Single y = c.y;
            for (uint32_t row = 0; row < c.rows; ++row, ++i) {
                try {
                    projectGridPoint(local, x, y);
                    first[i] = pixelIndex(mapping, point.screenX, point.screenY);
                } catch (...) {
                    slot.firstError = std::current_exception();
                    slot.computed = i;
                    return;
                }
                second[i] = -1;
                if (!slot.secondError) {
                    try {
                        const Single secondX = screenXForEye(point, secondEyeOffset_);
                        second[i] = pixelIndex(mapping, secondX, point.screenY);
                    } catch (...) {
                        slot.secondError = std::current_exception();
                        slot.secondErrorAt = i;
                    }
                }
                advanceCountingLoop(y, plan.ys.step);
            }
            advanceCountingLoop(x, plan.xs.step);
        }
        slot.computed = i;
    }

    const ProgramState state_;
    const GraphicsState mapping_;
    const Single secondEyeOffset_;
    const std::vector<const PassPlan*> passes_;
    const uint32_t chunkPoints_;
    std::fenv_t environment_;
    std::vector<Slot> slots_;
    std::vector<std::thread> threads_;
    std::atomic<int64_t> consumed_{0};
    std::atomic<bool> stopping_{false};

    std::mutex mutex_;  // guards the hand-out position below
    int64_t sequence_ = 0;
    size_t pass_ = 0;
    uint64_t column_ = 0;
    uint64_t block_ = 0;
    Single x_ = 0;
};

// The drawing thread's side: the raster, the pulses, the observer, in the points' order.
class Drawer {
  public:
    Drawer(GraphicsScreen& screen, PictureDisplay& display, ColumnObserver* observer,
           const std::array<ScreenAttribute, 256>& firstTable,
           const std::array<ScreenAttribute, 256>& secondTable)
        : screen_(screen),
          display_(display),
          observer_(observer),
          firstTable_(firstTable),
          secondTable_(secondTable),
          seen_(pixelCount, 0) {
        touchPixel_.reserve(pixelCount);
        touchOrdinal_.reserve(pixelCount);
    }

    // The first eye's points of one chunk, in order; `secondBase` is the ordinal of the
    // chunk's first point among the second eye's points.
    void drawFirstEye(const Slot& slot, uint64_t rowsPerColumn, uint64_t secondBase) {
        const Chunk& c = slot.chunk;
        if (slot.secondError && secondErrorOrdinal_ == noOrdinal) {
            secondErrorOrdinal_ = secondBase + slot.secondErrorAt;
            secondError_ = slot.secondError;
        }
        const uint32_t n = slot.computed;
        uint32_t i = 0;
        while (i < n) {
            uint64_t segment = std::min<uint64_t>(n - i, untilPulse_);
            if (observer_) {
                const uint64_t position = c.firstOrdinal + i;
                segment = std::min<uint64_t>(segment, rowsPerColumn - position % rowsPerColumn);
            }
            applyFirst(slot.first.data() + i, slot.second.data() + i,
                       static_cast<uint32_t>(segment), secondBase + i);
            i += static_cast<uint32_t>(segment);
            untilPulse_ -= static_cast<uint32_t>(segment);
            if (untilPulse_ == 0) pulse();
            if (observer_ && (c.firstOrdinal + i) % rowsPerColumn == 0)
                observer_->columnCompleted(screen_.raster);
        }
        if (slot.firstError) std::rethrow_exception(slot.firstError);
    }

    // Counts out a pass that draws nothing new: its pulses and completed columns.
    void countOut(const PassPlan& plan) {
        uint64_t drawn = 0;
        countTo(drawn, plan, false);
    }

    // The second eye over one pass: the pixels first hit by its points, up to each pulse,
    // column end and error point.
    void drawSecondEye(const PassPlan& plan) { countTo(secondDrawn_, plan, true); }

    // The attribute read back by the second eye's point `ordinal` on pixel p, given that the
    // second eye has been drawn completely.
    int16_t secondReadBack(int32_t p, uint64_t ordinal) const {
        if (p < 0) return -1;
        if (lastTouchOrdinal_ == ordinal && lastTouchPixel_ == p) return lastTouchFound_;
        return screen_.raster.pixels[static_cast<size_t>(p)];
    }

  private:
    void applyFirst(const int32_t* first, const int32_t* second, uint32_t n, uint64_t ordinal) {
        ScreenAttribute* raster = screen_.raster.pixels.data();
        for (uint32_t k = 0; k < n; ++k) {
            const int32_t p = first[k];
            if (p >= 0) raster[p] = firstTable_[raster[p]];
            const int32_t q = second[k];
            if (q >= 0 && !seen_[static_cast<size_t>(q)]) {
                seen_[static_cast<size_t>(q)] = 1;
                touchPixel_.push_back(q);
                touchOrdinal_.push_back(ordinal + k);
            }
        }
    }

    void pulse() {
        untilPulse_ = pointsPerDrawingPulse;
        display_.drawingPulse(screen_.raster, screen_.palette);
        if (display_.closeRequested()) endProgram();
    }

    // Moves `drawn` (an ordinal among the eye's points) over the pass, column by column when
    // observed, applying the second eye's first hits when `apply`.
    void countTo(uint64_t& drawn, const PassPlan& plan, bool apply) {
        if (!observer_) {
            advance(drawn, drawn + plan.points(), apply);
            return;
        }
        for (uint64_t col = 0; col < plan.xs.length; ++col) {
            advance(drawn, drawn + plan.ys.length, apply);
            observer_->columnCompleted(screen_.raster);
        }
    }

    void advance(uint64_t& drawn, uint64_t target, bool apply) {
        ScreenAttribute* raster = screen_.raster.pixels.data();
        for (;;) {
            if (apply && drawn == secondErrorOrdinal_ && drawn < target)
                std::rethrow_exception(secondError_);
            if (drawn >= target) return;
            uint64_t stop = std::min<uint64_t>(target, drawn + untilPulse_);
            if (apply) {
                stop = std::min(stop, secondErrorOrdinal_);
                while (nextTouch_ < touchPixel_.size() && touchOrdinal_[nextTouch_] < stop) {
                    const int32_t p = touchPixel_[nextTouch_];
                    lastTouchFound_ = raster[p];
                    lastTouchPixel_ = p;
                    lastTouchOrdinal_ = touchOrdinal_[nextTouch_];
                    raster[p] = secondTable_[raster[p]];
                    ++nextTouch_;
                }
            }
            untilPulse_ -= static_cast<uint32_t>(stop - drawn);
            drawn = stop;
            if (untilPulse_ == 0) pulse();
        }
    }

    GraphicsScreen& screen_;
    PictureDisplay& display_;
    ColumnObserver* observer_;
    const std::array<ScreenAttribute, 256>& firstTable_;
    const std::array<ScreenAttribute, 256>& secondTable_;
    uint32_t untilPulse_ = pointsPerDrawingPulse;

    std::vector<uint8_t> seen_;  // per pixel: hit by the second eye
    std::vector<int32_t> touchPixel_;
    std::vector<uint64_t> touchOrdinal_;  // increasing
    size_t nextTouch_ = 0;
    uint64_t secondDrawn_ = 0;
    uint64_t secondErrorOrdinal_ = noOrdinal;
    std::exception_ptr secondError_;
    int32_t lastTouchPixel_ = -1;
    uint64_t lastTouchOrdinal_ = noOrdinal;
    int16_t lastTouchFound_ = 0;
};

// T[v]: what plotPoint leaves on a pixel that read back v, for the given eye.
std::array<ScreenAttribute, 256> attributeTable(const ProgramState& state, Single eye) {
    ProgramState probe = state;
    probe.renderer.eye = eye;
    std::array<ScreenAttribute, 256> table{};
    for (int v = 0; v < 256; ++v) {
        probe.renderer.readBack = static_cast<int16_t>(v);
        table[static_cast<size_t>(v)] = drawingAttribute(chooseAttribute(probe));
    }
    return table;
}

bool idempotent(const std::array<ScreenAttribute, 256>& table) {
    for (ScreenAttribute a : table)
        if (table[a] != a) return false;
    return true;
}

}  // namespace

RenderCounts renderAnaglyphFast(ProgramState& state, GraphicsScreen& screen,
                                PictureDisplay& display, const FastRenderOptions& options) {
    auto inOrder = [&] { return renderAnaglyphInOrder(state, screen, display, options.observer); };
    if (screen.mode != pictureMode) return inOrder();  // its first readPoint raises the error

    SceneConstants& scene = state.scene;
    const Single dx = state.input.DX;
    const Single dy = state.input.DY;
    // The y loops' values are marked every markSpacing values; a chunk is a multiple of that.
    constexpr uint32_t autoMarkSpacing = 256;
    const uint32_t markSpacing = options.chunkPoints ? options.chunkPoints : autoMarkSpacing;
    std::array<ScreenAttribute, 256> firstTable, secondTable;
    Single secondEyeOffset;
    PassPlan passA, passB;
    try {
        const Single one = 1;
        firstTable = attributeTable(state, one);
        secondTable = attributeTable(state, storeSingle(add(one, one)));
        secondEyeOffset = storeSingle(negate(scene.eyeOffset));
        passA.xs = traceLoop(scene.xStart, scene.xEnd, dx, markSpacing);
        passA.ys = sameLoop(passA.xs, scene.yStart, scene.yEnd, dy)
                       ? passA.xs
                       : traceLoop(scene.yStart, scene.yEnd, dy, markSpacing);
        auto reuse = [&](Single start, Single limit, Single step) {
            if (sameLoop(passA.xs, start, limit, step)) return passA.xs;
            if (sameLoop(passA.ys, start, limit, step)) return passA.ys;
            return traceLoop(start, limit, step, markSpacing);
        };
        passB.xs = reuse(scene.xStart, scene.xEnd, dy);
        passB.ys = reuse(scene.yStart, scene.yEnd, dx);
    } catch (...) {
        return inOrder();  // an error the in-order renderer raises at its own moment
    }
    if (!idempotent(firstTable) || !idempotent(secondTable)) return inOrder();
    if (passA.points() + passB.points() < options.inOrderBelowPoints) return inOrder();

    // DX = DY: the second pass of each eye repeats its first point for point.
    const bool repeatPass = compareNumbers(dx, dy) == Ordering::equal;
    std::vector<const PassPlan*> computed{&passA};
    if (!repeatPass) computed.push_back(&passB);

    unsigned workers = options.workers ? options.workers : std::thread::hardware_concurrency();
    workers = std::max(workers, 1u);
    uint64_t sweepPoints = 0;
    for (const PassPlan* p : computed) sweepPoints += p->points();
    // Chunks of up to 4096 points, smaller for small meshes so that every worker gets several.
    uint32_t chunkPoints = options.chunkPoints;
    if (!chunkPoints) {
        const uint64_t share = sweepPoints / (uint64_t{8} * workers) / autoMarkSpacing;
        chunkPoints = static_cast<uint32_t>(std::clamp<uint64_t>(share, 1, 16) * autoMarkSpacing);
    }
    const uint64_t chunkEstimate = (sweepPoints + chunkPoints - 1) / chunkPoints;
    workers =
        static_cast<unsigned>(std::min<uint64_t>(workers, std::max<uint64_t>(chunkEstimate, 1)));

    Drawer drawer(screen, display, options.observer, firstTable, secondTable);
    {
        Sweep sweep(state, screen.state, secondEyeOffset, computed, chunkPoints,
                    std::max<size_t>(16, size_t{4} * workers));
        sweep.start(workers);
        int64_t sequence = 0;
        uint64_t secondBase = 0;
        for (const PassPlan* plan : computed) {
            uint64_t done = 0;
            while (done < plan->points()) {
                const Slot& slot = sweep.await(sequence);
                drawer.drawFirstEye(slot, plan->ys.length, secondBase + slot.chunk.firstOrdinal);
                done += slot.chunk.points();
                sweep.release(++sequence);
            }
            if (plan->points() == 0 && options.observer) drawer.countOut(*plan);
            secondBase += plan->points();
        }
    }  // the workers are stopped and joined here, and on every exception
    if (repeatPass) drawer.countOut(passB);
    drawer.drawSecondEye(passA);
    drawer.drawSecondEye(passB);

    // The variables as the in-order run leaves them.
    RendererState& r = state.renderer;
    SurfacePoint& point = state.point;
    const PassPlan* lastWithColumns = passB.xs.length ? &passB : passA.xs.length ? &passA : nullptr;
    const PassPlan* lastWithPoints = passB.points() ? &passB : passA.points() ? &passA : nullptr;
    if (lastWithPoints) {
        const uint64_t lastOrdinal = passA.points() + passB.points() - 1;
        ProgramState probe = state;
        probe.scene.eyeOffset = secondEyeOffset;
        probe.point.xSquared =
            storeSingle(multiply(lastWithPoints->xs.last, lastWithPoints->xs.last));
        projectGridPoint(probe, lastWithPoints->xs.last, lastWithPoints->ys.last);
        point = probe.point;
        GraphicsState scratch = screen.state;
        r.readBack =
            drawer.secondReadBack(pixelIndex(scratch, point.screenX, point.screenY), lastOrdinal);
        mapToPixel(screen.state, point.screenX, point.screenY);  // where plotPoint leaves it
    }
    if (lastWithColumns) {
        point.xSquared = storeSingle(multiply(lastWithColumns->xs.last, lastWithColumns->xs.last));
        r.y = lastWithColumns->ys.ended;
        r.yLimit = scene.yEnd;
        r.yStep = lastWithColumns->ys.step;
    }
    r.x = passB.xs.ended;
    r.xLimit = scene.xEnd;
    r.xStep = dy;
    r.eye = 3;
    r.pass = 3;
    RenderCounts counts;
    counts.points = {passA.points(), passB.points(), passA.points(), passB.points()};
    return counts;
}

}  // namespace tolvenik
