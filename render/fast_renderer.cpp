// How the fast renderer keeps the in-order picture.
//
// The workers project the points, each once, and give the pixel each eye's point lands on
// (chunk_projection.h); the sweep hands their results to the drawing thread strictly in the
// points' order (ordered_sweep.h); the drawing thread applies them to the raster, pulses the
// display and tells the observer exactly when the in-order renderer does (anaglyph_drawer.h,
// which also explains why an eye's raster after n points depends only on the pixels first hit).
//
// A pass that repeats the previous pass of the same eye exactly (DX = DY: the same x values, the
// same y values, in the same order) hits only pixels that pass has hit already, so by the
// idempotence of the attribute tables it changes no pixel; for both eyes it is only counted out
// (pulses, close requests, observers), not computed.
//
// Memory: the ring (a few chunks per worker) and two entries per pixel; unwatched, two bits per
// pixel and a chunk's pixels per worker, and a ring of deliveries; nothing per point.
//
// When no one watches the drawing (no column observer, and a display whose pulses do nothing:
// PictureDisplay::drawingWatched), the order of the points matters only through the end, and
// there it does not matter at all: by the idempotence of the tables, a pixel ends as
// T2^s(T1^f(v)), v what it held before the drawing, f whether a point of the first eye hit it,
// s whether one of the second eye did, since every first-eye point comes before every second-eye
// point. So each worker marks the pixels its own chunks hit, in bit maps, and the drawing thread
// only waits for the chunks and, at the end, applies the tables once to every pixel some worker
// marked. The last point's read-back is the same pixel before that point: T1^f(v), with T2
// applied when an earlier second-eye point hit it (an earlier point of its own worker, any point
// of another worker, or, with DX = DY, the same point in the pass it repeats). Should a chunk
// raise an error, nothing has changed yet, and the drawing is made again in order, which raises
// it at its own point.
//
// At a normal end the program's variables are rebuilt from the traced loops and the last point,
// projected once more for the second eye, as the in-order run leaves them.
#include "render/fast_renderer.h"

#include <algorithm>
#include <bit>
#include <memory>
#include <optional>
#include <thread>
#include <vector>

#include "graphics/picture_display.h"
#include "render/anaglyph_drawer.h"
#include "render/chunk_projection.h"
#include "render/loop_trace.h"
#include "render/ordered_sweep.h"
#include "render/surface.h"

namespace tolvenik {

Single screenXForEye(const SurfacePoint& point, Single eyeOffset) {
    return screenXFor(point.horizontal, point.perspective, eyeOffset);
}

namespace {

// The y loops' values are marked every markSpacing values; a chunk is a multiple of that.
constexpr uint32_t autoMarkSpacing = 256;

// What the drawing needs decided before its first point.
struct AnaglyphPlan {
    AttributeTable firstTable, secondTable;
    Single secondEyeOffset = 0;
    PassPlan passA, passB;    // each eye's first pass (x by DX, y by DY) and second (swapped)
    bool repeatPass = false;  // DX = DY: each eye's second pass repeats its first point for point

    uint64_t points() const { return passA.points() + passB.points(); }
};

// The attribute tables, the second eye's offset and the passes' loops; nothing when the in-order
// renderer is to draw: an error it raises at its own moment, or a table that is not idempotent.
std::optional<AnaglyphPlan> planPasses(const ProgramState& state, uint32_t markSpacing) {
    const SceneConstants& scene = state.scene;
    const Single dx = state.input.DX;
    const Single dy = state.input.DY;
    std::optional<AnaglyphPlan> plan(std::in_place);
    try {
        const Single one = 1;
        plan->firstTable = attributeTable(state, one);
        plan->secondTable = attributeTable(state, storeSingle(add(one, one)));
        plan->secondEyeOffset = storeSingle(negate(scene.eyeOffset));
        PassPlan& a = plan->passA;
        PassPlan& b = plan->passB;
        a.xs = traceLoop(scene.xStart, scene.xEnd, dx, markSpacing);
        a.ys = sameLoop(a.xs, scene.yStart, scene.yEnd, dy)
                   ? a.xs
                   : traceLoop(scene.yStart, scene.yEnd, dy, markSpacing);
        auto reuse = [&](Single start, Single limit, Single step) {
            if (sameLoop(a.xs, start, limit, step)) return a.xs;
            if (sameLoop(a.ys, start, limit, step)) return a.ys;
            return traceLoop(start, limit, step, markSpacing);
        };
        b.xs = reuse(scene.xStart, scene.xEnd, dy);
        b.ys = reuse(scene.yStart, scene.yEnd, dx);
    } catch (...) {
        return std::nullopt;
    }
    if (!idempotent(plan->firstTable) || !idempotent(plan->secondTable)) return std::nullopt;
    plan->repeatPass = compareNumbers(dx, dy) == Ordering::equal;
    return plan;
}

struct SweepShape {
    unsigned workers = 1;
    uint32_t chunkPoints = 0;
    size_t slots = 0;
};

// Workers as asked (one per core by default; half as many with the double kernel while someone
// watches, when the drawing thread takes every point in turn) but no more
// than there are chunks, and by default no more than the points keep busy for longer than
// starting and stopping a thread takes (the double kernel's points cost a tenth of the Extended
// ones); chunks of up to 4096 points (16384 with the double kernel, for fewer hand-overs),
// smaller for small meshes so that every worker gets several; a few slots a worker. By default
// an unwatched sweep too small for one worker gets none: the drawing thread, which would only
// wait for that worker, computes the chunks itself (OrderedSweep::await), without a thread's
// start, its allocator's arena and the hand-overs (a third of the example line's drawing).
SweepShape chooseSweepShape(uint64_t sweepPoints, const FastRenderOptions& options, bool fastKernel,
                            bool watched) {
    unsigned workers = options.workers ? options.workers
                       : options.cores ? options.cores
                                       : std::thread::hardware_concurrency();
    const uint64_t pointsPerWorker = fastKernel ? 65536 : 8192;
    if (!options.workers) {
        // The drawing thread takes every point in turn; with the double kernel, half the cores
        // compute faster than it draws, and more workers would only wait on it.
        if (fastKernel && watched) workers = std::max(workers / 2, 1u);
        workers = static_cast<unsigned>(
            std::min<uint64_t>(workers, std::max<uint64_t>(sweepPoints / pointsPerWorker, 1)));
    }
    workers = std::max(workers, 1u);
    uint32_t chunkPoints = options.chunkPoints;
    if (!chunkPoints) {
        const uint64_t share = sweepPoints / (uint64_t{8} * workers) / autoMarkSpacing;
        const uint64_t most = fastKernel ? 64 : 16;
        chunkPoints = static_cast<uint32_t>(std::clamp<uint64_t>(share, 1, most) * autoMarkSpacing);
    }
    const uint64_t chunkEstimate = (sweepPoints + chunkPoints - 1) / chunkPoints;
    SweepShape shape;
    shape.workers =
        static_cast<unsigned>(std::min<uint64_t>(workers, std::max<uint64_t>(chunkEstimate, 1)));
    if (!options.workers && !watched && sweepPoints < pointsPerWorker) shape.workers = 0;
    shape.chunkPoints = chunkPoints;
    shape.slots = std::max<size_t>(16, size_t{fastKernel ? 2u : 4u} * shape.workers);
    return shape;
}

// Every pass's traced y values and the height sharing they allow, for the double kernel's
// workers to read; nothing without that kernel.
struct PassRows {
    std::vector<std::vector<Single>> yValues;
    std::vector<HeightSharing> sharing;
};

PassRows passRowsFor(const std::vector<const PassPlan*>& computed, bool fast) {
    PassRows rows;
    if (!fast) return rows;
    for (const PassPlan* pass : computed) {
        rows.yValues.push_back(passYValues(*pass, 1u << 16));
        rows.sharing.push_back(heightSharing(rows.yValues.back()));
    }
    return rows;
}

// The computed passes through the workers and the first eye's drawing, chunk by chunk in order;
// then the second eye.
void sweepAndDraw(const ProgramState& state, const GraphicsState& mapping, const AnaglyphPlan& plan,
                  const std::vector<const PassPlan*>& computed, const SweepShape& shape,
                  AnaglyphDrawer& drawer, const FastRenderOptions& options) {
    const bool observed = options.observer != nullptr;
    const std::optional<FastProjection> fast =
        fastProjectionFor(state, plan.secondEyeOffset, options.arithmetic);
    {
        // Everything the workers read is made before the sweep, so that it outlives them when
        // the sweep stops them on the way out of an exception.
        std::vector<ChunkPixels> results = chunkPixelSlots(shape.slots, shape.chunkPoints);
        const PassRows rows = passRowsFor(computed, fast.has_value());
        std::atomic<uint64_t>* exact = options.stats ? &options.stats->exact : nullptr;
        OrderedSweep sweep(computed, shape.chunkPoints, shape.slots);
        sweep.start(shape.workers, [&] {
            return std::make_unique<ChunkProjector>(
                state, mapping, plan.secondEyeOffset, computed, results, fast, exact,
                fast ? &rows.yValues : nullptr, fast ? &rows.sharing : nullptr);
        });
        int64_t sequence = 0;
        uint64_t secondBase = 0;
        for (const PassPlan* pass : computed) {
            uint64_t done = 0;
            while (done < pass->points()) {
                const OrderedSweep::Delivery& d = sweep.await(sequence);
                drawer.drawFirstEye(d, results[d.slot], pass->ys.length,
                                    secondBase + d.chunk.firstOrdinal);
                done += d.chunk.points();
                sweep.release(++sequence);
            }
            if (pass->points() == 0 && observed) drawer.countOut(*pass);
            secondBase += pass->points();
        }
    }  // the workers are stopped and joined here, and on every exception
    if (plan.repeatPass) drawer.countOut(plan.passB);
    drawer.drawSecondEye(plan.passA);
    drawer.drawSecondEye(plan.passB);
}

// The unwatched drawing (see the top of this file): the computed passes through the workers,
// each marking the pixels it hits; then the tables applied to the marked pixels. The read-back
// of the last point goes to `lastReadBack`. False, with the raster untouched, when a chunk has
// raised an error.
bool sweepUnwatched(const ProgramState& state, GraphicsScreen& screen, const AnaglyphPlan& plan,
                    const std::vector<const PassPlan*>& computed, const SweepShape& shape,
                    const FastRenderOptions& options, int16_t& lastReadBack) {
    const std::optional<FastProjection> fast =
        fastProjectionFor(state, plan.secondEyeOffset, options.arithmetic);
    // One set of maps for each worker thread and one for the drawing thread, should it compute.
    std::vector<WorkerHits> hits(shape.workers + 1);
    {
        // The workers keep their pixels to themselves: a slot is only a delivery, so the ring
        // holds every chunk of the sweep (up to 2^14) and no worker waits for the drawing thread.
        uint64_t chunks = 0;
        for (const PassPlan* pass : computed)
            chunks += (pass->points() + shape.chunkPoints - 1) / shape.chunkPoints + 1;
        const size_t slots = std::max<size_t>(shape.slots, std::min<uint64_t>(chunks, 1u << 14));
        std::vector<ChunkPixels> results = chunkPixelSlots(slots, 0);
        const PassRows rows = passRowsFor(computed, fast.has_value());
        std::atomic<uint64_t>* exact = options.stats ? &options.stats->exact : nullptr;
        std::atomic<size_t> made{0};
        // The sweep's last point: that of the last pass with points.
        int lastPass = static_cast<int>(computed.size()) - 1;
        while (lastPass > 0 && computed[static_cast<size_t>(lastPass)]->points() == 0) --lastPass;
        const uint64_t lastPoints = computed[static_cast<size_t>(lastPass)]->points();
        const uint64_t lastOrdinal = lastPoints ? lastPoints - 1 : 0;
        OrderedSweep sweep(computed, shape.chunkPoints, slots);
        sweep.start(shape.workers, [&] {
            auto worker = std::make_unique<ChunkProjector>(
                state, screen.state, plan.secondEyeOffset, computed, results, fast, exact,
                fast ? &rows.yValues : nullptr, fast ? &rows.sharing : nullptr);
            worker->collectHits(&hits.at(made.fetch_add(1)), lastPass, lastOrdinal,
                                shape.chunkPoints);
            return worker;
        });
        int64_t sequence = 0;
        for (const PassPlan* pass : computed) {
            uint64_t done = 0;
            while (done < pass->points()) {
                const OrderedSweep::Delivery& d = sweep.await(sequence);
                if (d.error || results[d.slot].secondError) return false;
                done += d.chunk.points();
                sweep.release(++sequence);
            }
        }
    }  // the workers are stopped and joined here, and on the way out of an error
    bool lastHitBefore = plan.repeatPass;
    int32_t lastPixel = -1;
    for (const WorkerHits& h : hits)
        if (h.hasLast) {
            lastPixel = h.lastPixel;
            lastHitBefore = lastHitBefore || h.lastHitBefore;
        }
    for (const WorkerHits& h : hits)
        if (!h.hasLast && h.second.has(lastPixel)) lastHitBefore = true;
    ScreenAttribute* raster = screen.raster.pixels.data();
    lastReadBack = lastPixel < 0 ? -1 : raster[lastPixel];
    constexpr size_t words = HitBits::offViewport / 64;
    for (size_t k = 0; k < words; ++k) {
        uint64_t first = 0, second = 0;
        for (const WorkerHits& h : hits) {
            first |= h.first.word(k);
            second |= h.second.word(k);
        }
        for (uint64_t any = first | second; any != 0; any &= any - 1) {
            const int bit = std::countr_zero(any);
            const size_t p = k * 64 + static_cast<size_t>(bit);
            ScreenAttribute v = raster[p];
            if (first >> bit & 1) v = plan.firstTable[v];
            if (static_cast<int32_t>(p) == lastPixel) lastReadBack = v;
            if (second >> bit & 1) v = plan.secondTable[v];
            raster[p] = v;
        }
    }
    if (lastHitBefore && lastPixel >= 0) lastReadBack = raster[lastPixel];
    return true;
}

// The variables, the attribute read back and the graphics cursor as the in-order run leaves
// them after its last point; `readBackAt` gives the attribute the last point reads at its pixel.
template <typename ReadBack>
void leaveVariablesAsInOrder(ProgramState& state, GraphicsScreen& screen, const AnaglyphPlan& plan,
                             const ReadBack& readBackAt) {
    const PassPlan& passA = plan.passA;
    const PassPlan& passB = plan.passB;
    RendererState& r = state.renderer;
    SurfacePoint& point = state.point;
    const PassPlan* lastWithColumns = passB.xs.length ? &passB : passA.xs.length ? &passA : nullptr;
    const PassPlan* lastWithPoints = passB.points() ? &passB : passA.points() ? &passA : nullptr;
    if (lastWithPoints) {
        ProgramState probe = state;
        probe.scene.eyeOffset = plan.secondEyeOffset;
        probe.point.xSquared = storedSquare(lastWithPoints->xs.last);
        projectGridPoint(probe, lastWithPoints->xs.last, lastWithPoints->ys.last);
        point = probe.point;
        GraphicsState scratch = screen.state;
        r.readBack = readBackAt(pixelIndex(scratch, point.screenX, point.screenY));
        mapToPixel(screen.state, point.screenX, point.screenY);  // where plotPoint leaves it
    }
    if (lastWithColumns) {
        point.xSquared = storedSquare(lastWithColumns->xs.last);
        r.y = lastWithColumns->ys.ended;
        r.yLimit = state.scene.yEnd;
        r.yStep = lastWithColumns->ys.step;
    }
    r.x = passB.xs.ended;
    r.xLimit = state.scene.xEnd;
    r.xStep = state.input.DY;
    r.eye = 3;
    r.pass = 3;
}

}  // namespace

RenderCounts renderAnaglyphFast(ProgramState& state, GraphicsScreen& screen,
                                PictureDisplay& display, const FastRenderOptions& options) {
    auto inOrder = [&] { return renderAnaglyphInOrder(state, screen, display, options.observer); };
    if (screen.mode != pictureMode) return inOrder();  // its first readPoint raises the error

    const std::optional<AnaglyphPlan> plan =
        planPasses(state, options.chunkPoints ? options.chunkPoints : autoMarkSpacing);
    if (!plan || plan->points() < options.inOrderBelowPoints) return inOrder();

    std::vector<const PassPlan*> computed{&plan->passA};
    if (!plan->repeatPass) computed.push_back(&plan->passB);
    uint64_t sweepPoints = 0;
    for (const PassPlan* p : computed) sweepPoints += p->points();
    const bool fastKernel =
        fastProjectionFor(state, plan->secondEyeOffset, options.arithmetic).has_value();
    const bool watched = options.observer || display.drawingWatched();
    const SweepShape shape = chooseSweepShape(sweepPoints, options, fastKernel, watched);
    if (options.stats) {
        options.stats->projected.fetch_add(sweepPoints, std::memory_order_relaxed);
        options.stats->workers.store(shape.workers, std::memory_order_relaxed);
    }
    const uint64_t a = plan->passA.points(), b = plan->passB.points();
    const RenderCounts counts{{a, b, a, b}};

    int16_t lastReadBack = -1;
    if (!watched && sweepUnwatched(state, screen, *plan, computed, shape, options, lastReadBack)) {
        leaveVariablesAsInOrder(state, screen, *plan, [&](int32_t) { return lastReadBack; });
        return counts;
    }
    AnaglyphDrawer drawer(screen, display, options.observer, plan->firstTable, plan->secondTable);
    sweepAndDraw(state, screen.state, *plan, computed, shape, drawer, options);
    const uint64_t lastOrdinal = plan->points() - 1;
    leaveVariablesAsInOrder(state, screen, *plan,
                            [&](int32_t p) { return drawer.secondReadBack(p, lastOrdinal); });
    return counts;
}

}  // namespace tolvenik
