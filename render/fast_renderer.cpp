// How the fast renderer keeps the in-order picture.
//
// The workers project the points, each once, and give the pixel each eye's point lands on
// (chunk_projection.h); the sweep hands their results to the drawing thread strictly in the
// points' order (ordered_sweep.h); the drawing thread applies them to the raster, pulses the
// display and tells the observer exactly when the in-order renderer does (anaglyph_drawer.h,
// which also explains why an eye's raster after n points depends only on the pixels first hit).
//
// The attribute tables are idempotent (T[T[v]] = T[v]) for the program's attributes: the first
// eye leaves 12 on every pixel it hits, the second 13 over 12 or 13 and 9 elsewhere, and each of
// 12, 13 and 9 is left as it is by a second hit of the same eye. The workers take no other
// attributes (the premise of fast_renderer.h).
//
// A pass that repeats the previous pass of the same eye exactly (DX = DY: the same x values, the
// same y values, in the same order) hits only pixels that pass has hit already, so by the
// idempotence of the attribute tables it changes no pixel; for both eyes it is only counted out
// (pulses, close requests, observers), not computed.
//
// Memory: watched, the ring (a few chunks' hits per worker), two bits per pixel per worker and
// two entries per pixel; unwatched, two bits per pixel per worker, and a ring of deliveries;
// nothing per point.
//
// When no one watches the drawing (no column observer, and a display whose pulses do nothing:
// PictureDisplay::drawingWatched), the order of the points matters only through the end, and
// there it does not matter at all: by the idempotence of the tables, a pixel ends as
// T2^s(T1^f(v)), v what it held before the drawing, f whether a point of the first eye hit it,
// s whether one of the second eye did, since every first-eye point comes before every second-eye
// point. So each worker marks the pixels its own chunks hit, in bit maps, and the drawing thread
// only waits for the chunks and, at the end, applies the tables once to every pixel some worker
// marked.
#include "render/fast_renderer.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>
#include <deque>
#include <exception>
#include <memory>
#include <optional>
#include <stdexcept>
#include <thread>
#include <type_traits>
#include <vector>

#include "graphics/picture_display.h"
#include "render/anaglyph_drawer.h"
#include "render/chunk_executor.h"
#include "render/chunk_projection.h"
#include "render/loop_trace.h"
#include "render/ordered_sweep.h"
#include "render/projection_bounds.h"
#include "render/surface.h"

namespace tolvenik {

RenderWorkers::RenderWorkers(unsigned threads) : hits_(threads + 1) {
    pool_ = std::make_unique<WorkerPool>(
        threads, [this](unsigned w) { hits_[w] = std::make_unique<WorkerHits>(); },
        WorkerPool::Start::spreading);
}

RenderWorkers::~RenderWorkers() = default;

RenderWorkers& RenderWorkers::forTheProcess(unsigned threads) {
    static RenderWorkers* workers = new RenderWorkers(threads);
    return *workers;
}

WorkerHits& RenderWorkers::hits(unsigned w) {
    std::unique_ptr<WorkerHits>& h = hits_.at(w == drawingThread ? hits_.size() - 1 : w);
    if (!h) h = std::make_unique<WorkerHits>();
    return *h;
}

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

// Whether the proof covers the drawing, so that no point of it can raise an error: the scene and
// rotation of the proof, the program's attributes (whose tables are idempotent), every grid
// value within the proof's square (a counting loop visits only values between its start and its
// limit), finite spacings (a step from a value of the square then rounds to a finite Single),
// the picture mode, and a mapping that takes every screen coordinate of the square's points
// (below 1400 in magnitude: projection_bounds.h) to a pixel without an error.
bool proofCoversDrawing(const ProgramState& state, const GraphicsScreen& screen) {
    const SceneConstants& s = state.scene;
    const auto inSquare = [](Single v) { return std::fabs(v) <= proof::gridLimit; };
    return screen.mode == pictureMode && proofCoversScene(s, state.rotation) &&
           s.redAttribute == proof::redAttribute && s.blueAttribute == proof::blueAttribute &&
           s.purpleAttribute == proof::purpleAttribute && inSquare(s.xStart) && inSquare(s.xEnd) &&
           inSquare(s.yStart) && inSquare(s.yEnd) && std::isfinite(state.input.DX) &&
           std::isfinite(state.input.DY) && PixelTables::mapsTheTables(screen.state);
}

// The attribute tables, the second eye's offset and the passes' loops.
AnaglyphPlan planPasses(const ProgramState& state, uint32_t markSpacing) {
    const SceneConstants& scene = state.scene;
    const Single dx = state.input.DX;
    const Single dy = state.input.DY;
    AnaglyphPlan plan;
    const Single one = 1;
    plan.firstTable = attributeTable(state, one);
    plan.secondTable = attributeTable(state, storeSingle(add(one, one)));
    plan.secondEyeOffset = storeSingle(negate(scene.eyeOffset));
    PassPlan& a = plan.passA;
    PassPlan& b = plan.passB;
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
    plan.repeatPass = compareNumbers(dx, dy) == Ordering::equal;
    return plan;
}

struct SweepShape {
    unsigned workers = 1;  // worker threads besides the drawing thread
    uint32_t chunkPoints = 0;
    size_t slots = 0;
};

// Workers as asked (one per core by default; watched, the drawing thread takes only each
// chunk's new pixels, and keeps up with them all), and by default no more than the
// points keep busy for longer than handing a thread its share costs (pointsPerThread; the double
// kernel's points cost a tenth of the Extended ones), nor than there are chunks, nor than the
// program's threads. Chunks of up to 4096 points (16384 with the double kernel, for fewer
// hand-overs), smaller for small meshes so that every worker gets several; a few slots a worker
// (eight with the double kernel: in order, one worker held up by the machine's other work holds
// up every worker that has got a ring's length ahead of it; a slot's room is written, its pages
// touched, only as far as its chunk's hits fill it).
// By default an unwatched sweep too small for two workers gets none: the drawing thread, which
// would only wait for that worker, computes the chunks itself (OrderedSweep::await), without a
// hand-over.
SweepShape chooseSweepShape(uint64_t sweepPoints, const FastRenderOptions& options, bool fastKernel,
                            bool watched) {
    unsigned threads = options.workers ? options.workers
                       : options.cores ? options.cores
                                       : std::thread::hardware_concurrency();
    const uint64_t pointsPerThread = fastKernel ? 65536 : 8192;
    if (!options.workers) {
        threads = static_cast<unsigned>(
            std::min<uint64_t>(threads, std::max<uint64_t>(sweepPoints / pointsPerThread, 1)));
    }
    threads = std::max(threads, 1u);
    uint32_t chunkPoints = options.chunkPoints;
    if (!chunkPoints) {
        const uint64_t share = sweepPoints / (uint64_t{8} * threads) / autoMarkSpacing;
        const uint64_t most = fastKernel ? 64 : 16;
        chunkPoints = static_cast<uint32_t>(std::clamp<uint64_t>(share, 1, most) * autoMarkSpacing);
    }
    const uint64_t chunkEstimate = (sweepPoints + chunkPoints - 1) / chunkPoints;
    threads =
        static_cast<unsigned>(std::min<uint64_t>(threads, std::max<uint64_t>(chunkEstimate, 1)));
    SweepShape shape;
    shape.workers = threads;
    // A sweep too small for two threads is the drawing thread's alone, unwatched.
    if (!options.workers && !watched && threads == 1) shape.workers = 0;
    // Never more workers than the program's threads.
    if (options.pool) shape.workers = std::min(shape.workers, options.pool->threads());
    shape.chunkPoints = chunkPoints;
    shape.slots = std::max<size_t>(16, size_t{fastKernel ? 8u : 4u} * shape.workers);
    return shape;
}

// The double kernel for the sweep with its tables and every pass's traced y values and the height
// sharing they allow, and with pairColumns the pairing of its columns; nothing without that
// kernel.
std::optional<SweepKernel> sweepKernelFor(const ProgramState& state, const GraphicsState& mapping,
                                          const AnaglyphPlan& plan,
                                          const std::vector<const PassPlan*>& computed,
                                          ProjectionArithmetic arithmetic,
                                          bool pairColumns = false) {
    const std::optional<FastProjection> fast =
        fastProjectionFor(state, plan.secondEyeOffset, arithmetic);
    if (!fast) return std::nullopt;
    std::optional<SweepKernel> kernel(std::in_place,
                                      SweepKernel{*fast, PixelTables::madeFor(mapping), {}, {}});
    for (const PassPlan* pass : computed) {
        kernel->yValues.push_back(passYValues(*pass, 1u << 16));
        kernel->sharing.push_back(heightSharing(kernel->yValues.back()));
        if (pairColumns)
            kernel->pairing.push_back(kernel->yValues.back().empty()
                                          ? ColumnPairing{}
                                          : columnPairing(loopValues(pass->xs, 1u << 16)));
    }
    return kernel;
}

// The sweep's description (ChunkExecutor::begin): the setup, then the second eye's offset, the
// computed passes' loops with their y values, and the pixel tables (none without the kernel),
// each vector as its length and its elements; read back by SweepReplica.
class ByteWriter {
  public:
    template <typename T>
    void put(const T& v) {
        static_assert(std::is_trivially_copyable_v<T>);
        const auto* p = reinterpret_cast<const uint8_t*>(&v);
        bytes.insert(bytes.end(), p, p + sizeof v);
    }
    template <typename T>
    void putAll(const std::vector<T>& v) {
        put(uint64_t{v.size()});
        const auto* p = reinterpret_cast<const uint8_t*>(v.data());
        bytes.insert(bytes.end(), p, p + v.size() * sizeof(T));
    }
    void putLoop(const LoopTrace& t) {
        put(t.start), put(t.limit), put(t.step), put(t.length), put(t.last), put(t.ended);
        put(t.markSpacing);
        putAll(t.marks);
    }
    std::vector<uint8_t> bytes;
};

class ByteReader {
  public:
    ByteReader(const uint8_t* p, size_t n) : p_(p), left_(n) {}
    template <typename T>
    T get() {
        T v;
        take(&v, sizeof v);
        return v;
    }
    template <typename T>
    std::vector<T> getAll() {
        const uint64_t n = get<uint64_t>();
        if (n > left_ / sizeof(T)) throw std::invalid_argument("sweep description: cut short");
        std::vector<T> v(n);
        take(v.data(), n * sizeof(T));
        return v;
    }
    LoopTrace getLoop() {
        LoopTrace t;
        t.start = get<Single>(), t.limit = get<Single>(), t.step = get<Single>();
        t.length = get<uint64_t>(), t.last = get<Single>(), t.ended = get<Single>();
        t.markSpacing = get<uint32_t>();
        t.marks = getAll<Single>();
        return t;
    }
    bool atEnd() const { return left_ == 0; }

  private:
    void take(void* out, size_t n) {
        if (n > left_) throw std::invalid_argument("sweep description: cut short");
        std::memcpy(out, p_, n);
        p_ += n;
        left_ -= n;
    }
    const uint8_t* p_;
    size_t left_;
};

std::vector<uint8_t> describeSweep(const SweepSetup& setup, const SweepInputs& inputs) {
    ByteWriter w;
    w.put(setup);
    w.put(inputs.secondEyeOffset);
    w.put(uint32_t(inputs.passes.size()));
    for (size_t i = 0; i < inputs.passes.size(); ++i) {
        w.putLoop(inputs.passes[i]->xs);
        w.putLoop(inputs.passes[i]->ys);
        w.putAll(inputs.kernel ? inputs.kernel->yValues[i] : std::vector<Single>{});
    }
    w.put(uint8_t{inputs.kernel != nullptr});
    if (inputs.kernel) {
        w.putAll(inputs.kernel->tables.columns());
        w.putAll(inputs.kernel->tables.rows());
    }
    return std::move(w.bytes);
}

// A sweep's chunks computed by an executor: handed out ahead, as many as the ring holds, and
// taken back in order. Where the executor fails, that chunk and every later one are computed here
// by a ChunkProjector of the drawing thread's own. The executor's sweep ends with this object,
// also on the way out of a close.
class ExecutorChunks {
  public:
    ExecutorChunks(ChunkExecutor& executor, const SweepSetup& setup, OrderedSweep& sweep,
                   size_t ahead, const SweepInputs& inputs, std::vector<KeptHits>& results)
        : executor_(executor), sweep_(sweep), ahead_(ahead), inputs_(inputs), results_(results) {
        executor_.begin(describeSweep(setup, inputs));
    }
    ~ExecutorChunks() { executor_.end(); }
    ExecutorChunks(const ExecutorChunks&) = delete;
    ExecutorChunks& operator=(const ExecutorChunks&) = delete;

    // The next chunk in drawing order: true with its hits from the executor, false with its
    // hits computed here into results[slot].
    bool next(size_t slot, Chunk& c, ChunkHits& hits) {
        while (!failed_ && posted_.size() < ahead_ && sweep_.handOut(c)) {
            executor_.post(c);
            posted_.push_back(c);
        }
        if (posted_.empty()) {
            if (!sweep_.handOut(c)) throw std::logic_error("ExecutorChunks: past the last chunk");
            computeHere(c, slot);
            return false;
        }
        c = posted_.front();
        posted_.pop_front();
        if (!failed_ && executor_.receive(c, hits)) return true;
        failed_ = true;
        computeHere(c, slot);
        return false;
    }

  private:
    void computeHere(const Chunk& c, size_t slot) {
        if (!local_) local_ = std::make_unique<ChunkProjector>(inputs_, results_);
        local_->compute(c, slot);
    }

    ChunkExecutor& executor_;
    OrderedSweep& sweep_;
    const size_t ahead_;
    const SweepInputs& inputs_;
    std::vector<KeptHits>& results_;
    std::deque<Chunk> posted_;
    bool failed_ = false;
    std::unique_ptr<ChunkProjector> local_;
};

// The computed passes through the workers (or the executor, when given) and the first eye's
// drawing, chunk by chunk in order; then the second eye.
void sweepAndDraw(const SweepInputs& inputs, const AnaglyphPlan& plan, const SweepShape& shape,
                  RenderWorkers* pool, AnaglyphDrawer& drawer, bool observed,
                  ChunkExecutor* executor, const SweepSetup& setup) {
    {
        // Everything the workers read is made before the sweep, so that it outlives them when
        // the sweep stops them on the way out of a close.
        // The chunks computed here are taken one at a time, into one slot.
        std::vector<KeptHits> results(executor ? 1 : shape.slots);
        OrderedSweep sweep(inputs.passes, shape.chunkPoints, shape.slots);
        const auto makeWorker = [&](unsigned) {
            return std::make_unique<ChunkProjector>(inputs, results);
        };
        std::optional<ExecutorChunks> elsewhere;
        // An executor's workers are handed two chunks each ahead (at least 16 in all): the ring's
        // extra slots are for workers that share it, and a party that fails takes every chunk
        // handed to it down with it.
        if (executor)
            elsewhere.emplace(*executor, setup, sweep,
                              std::max<size_t>(16, size_t{2} * shape.workers), inputs, results);
        else if (pool)
            sweep.start(pool->pool(), shape.workers, makeWorker);
        else
            sweep.start(shape.workers, makeWorker);
        ChunkHits hits;
        int64_t sequence = 0;
        uint64_t secondBase = 0;
        for (const PassPlan* pass : inputs.passes) {
            uint64_t done = 0;
            while (done < pass->points()) {
                Chunk chunk;
                size_t slot = 0;
                if (elsewhere) {
                    if (elsewhere->next(slot, chunk, hits)) {
                        drawer.drawFirstEyeHits(chunk, hits, pass->ys.length,
                                                secondBase + chunk.firstOrdinal);
                        done += chunk.points();
                        sweep.release(++sequence);
                        continue;
                    }
                } else {
                    const OrderedSweep::Delivery& d = sweep.await(sequence);
                    // What a worker raised: under the premise, only a failed allocation.
                    if (d.error) std::rethrow_exception(d.error);
                    chunk = d.chunk;
                    slot = d.slot;
                }
                drawer.drawFirstEyeHits(chunk, results[slot], pass->ys.length,
                                        secondBase + chunk.firstOrdinal);
                done += chunk.points();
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

// The tables applied to every pixel some map marked, in runs of words handed out to whichever
// thread asks next (the drawing thread and the workers that marked): each run is a range of
// pixels of its own.
class MarkedPixels final : public WorkerPool::Task {
  public:
    MarkedPixels(const std::vector<WorkerHits*>& hits, const AnaglyphPlan& plan,
                 ScreenAttribute* raster)
        : plan_(plan), raster_(raster) {
        for (WorkerHits* h : hits)
            if (h) hits_.push_back(h);
    }

    void run(unsigned) override { applyRuns(); }

    void applyRuns() {
        for (size_t r = next_.fetch_add(1); r < runs; r = next_.fetch_add(1))
            apply(r * wordsPerRun, std::min(words, (r + 1) * wordsPerRun));
    }

  private:
    static constexpr size_t words = HitBits::offViewport / 64;
    static constexpr size_t wordsPerRun = 64;
    static constexpr size_t runs = (words + wordsPerRun - 1) / wordsPerRun;

    void apply(size_t from, size_t to) {
        for (size_t k = from; k < to; ++k) {
            uint64_t first = 0, second = 0;
            for (const WorkerHits* h : hits_) {
                first |= h->first.word(k);
                second |= h->second.word(k);
            }
            for (uint64_t any = first | second; any != 0; any &= any - 1) {
                const int bit = std::countr_zero(any);
                const size_t p = k * 64 + static_cast<size_t>(bit);
                ScreenAttribute v = raster_[p];
                if (first >> bit & 1) v = plan_.firstTable[v];
                if (second >> bit & 1) v = plan_.secondTable[v];
                raster_[p] = v;
            }
        }
    }

    std::vector<const WorkerHits*> hits_;
    const AnaglyphPlan& plan_;
    ScreenAttribute* raster_;
    std::atomic<size_t> next_{0};
};

// The unwatched drawing (see the top of this file): the computed passes through the workers,
// each marking the pixels it hits; then the tables applied to the marked pixels.
void sweepUnwatched(const SweepInputs& inputs, GraphicsScreen& screen, const AnaglyphPlan& plan,
                    const SweepShape& shape, RenderWorkers* pool) {
    // The maps of each thread that took part, the drawing thread's last. A pool's threads mark
    // their own (each cleared by its thread); without a pool, each thread makes its own here.
    std::vector<WorkerHits*> hits(shape.workers + 1, nullptr);
    std::vector<std::unique_ptr<WorkerHits>> made(shape.workers + 1);
    unsigned marking = 0;  // worker threads that took part
    // What is handed out: a paired pass's units as its columns (SweepKernel), each with the pass's
    // rows; every other pass as it is.
    std::vector<PassPlan> units;
    units.reserve(inputs.passes.size());
    std::vector<const PassPlan*> handedOut;
    for (size_t p = 0; p < inputs.passes.size(); ++p) {
        if (inputs.kernel && inputs.kernel->paired(p)) {
            units.push_back(*inputs.passes[p]);
            units.back().xs.length = inputs.kernel->pairing[p].units.size();
            handedOut.push_back(&units.back());
        } else {
            handedOut.push_back(inputs.passes[p]);
        }
    }
    {
        // The workers keep their pixels to themselves: a slot is only a delivery, so the ring
        // holds every chunk of the sweep (up to 2^14) and no worker waits for the drawing thread.
        uint64_t chunks = 0;
        for (const PassPlan* pass : handedOut)
            chunks += (pass->points() + shape.chunkPoints - 1) / shape.chunkPoints + 1;
        const size_t slots = std::max<size_t>(shape.slots, std::min<uint64_t>(chunks, 1u << 14));
        OrderedSweep sweep(handedOut, shape.chunkPoints, slots);
        const auto makeWorker = [&](unsigned w) {
            const bool drawing = w == OrderedSweep::drawingThread;
            const size_t k = drawing ? shape.workers : w;
            if (pool) {
                hits.at(k) = &pool->hits(drawing ? RenderWorkers::drawingThread : w);
                hits[k]->clear();
            } else {
                made.at(k) = std::make_unique<WorkerHits>();
                hits[k] = made[k].get();
            }
            return std::make_unique<ChunkProjector>(inputs, *hits[k]);
        };
        if (pool)
            sweep.start(pool->pool(), shape.workers, makeWorker);
        else
            sweep.start(shape.workers, makeWorker);
        uint64_t total = 0;
        for (const PassPlan* pass : handedOut) total += pass->points();
        for (int64_t sequence = 0; total > 0; sweep.release(++sequence)) {
            const OrderedSweep::Delivery& d = sweep.await(sequence);
            if (d.error) std::rethrow_exception(d.error);
            total -= d.chunk.points();
        }
        marking = static_cast<unsigned>(sweep.workerThreads());
    }  // the workers are stopped here
    MarkedPixels marked(hits, plan, screen.raster.pixels.data());
    if (pool && marking > 0) {
        pool->pool().begin(marked, marking);
        marked.applyRuns();
        pool->pool().finish();
    } else {
        marked.applyRuns();
    }
}

}  // namespace

RenderCounts renderAnaglyphFast(ProgramState& state, GraphicsScreen& screen,
                                PictureDisplay& display, const FastRenderOptions& options) {
    if (!proofCoversDrawing(state, screen))
        return renderAnaglyphInOrder(state, screen, display, options.observer);
    const AnaglyphPlan plan =
        planPasses(state, options.chunkPoints ? options.chunkPoints : autoMarkSpacing);
    if (plan.points() < options.inOrderBelowPoints)
        return renderAnaglyphInOrder(state, screen, display, options.observer);

    std::vector<const PassPlan*> computed{&plan.passA};
    if (!plan.repeatPass) computed.push_back(&plan.passB);
    uint64_t sweepPoints = 0;
    for (const PassPlan* p : computed) sweepPoints += p->points();
    const bool watched = options.observer || display.drawingWatched();
    const std::optional<SweepKernel> kernel =
        sweepKernelFor(state, screen.state, plan, computed, options.arithmetic, !watched);
    // A watched sweep of the double kernel goes to the installed executor, when it has workers.
    // Each hand-over there costs the drawing thread a turn of its own, so the chunks are as
    // large as leave each worker two, up to 2^16 points.
    ChunkExecutor* executor = installedChunkExecutor();
    FastRenderOptions shaping = options;
    if (executor && watched && kernel && executor->workers() > 0) {
        shaping.workers = executor->workers();
        if (!shaping.chunkPoints) {
            const uint64_t share = sweepPoints / (uint64_t{2} * shaping.workers) / autoMarkSpacing;
            shaping.chunkPoints =
                static_cast<uint32_t>(std::clamp<uint64_t>(share, 1, 256) * autoMarkSpacing);
        }
    } else {
        executor = nullptr;
    }
    SweepShape shape = chooseSweepShape(sweepPoints, shaping, kernel.has_value(), watched);
    // A paired pass's chunk of units computes each unit's columns: chunks of half the points keep
    // a chunk's work, and the workers' shares as even at the end.
    bool paired = false;
    for (size_t p = 0; kernel && p < computed.size(); ++p) paired = paired || kernel->paired(p);
    if (paired && !options.chunkPoints)
        shape.chunkPoints =
            std::max(autoMarkSpacing, shape.chunkPoints / 2 / autoMarkSpacing * autoMarkSpacing);
    const SweepSetup setup{state, screen.state,
                           options.chunkPoints ? options.chunkPoints : autoMarkSpacing,
                           options.arithmetic};
    if (options.stats) {
        options.stats->projected.fetch_add(sweepPoints, std::memory_order_relaxed);
        options.stats->workers.store(shape.workers, std::memory_order_relaxed);
    }
    const SweepInputs inputs{state,
                             screen.state,
                             plan.secondEyeOffset,
                             computed,
                             kernel ? &*kernel : nullptr,
                             options.stats ? &options.stats->exact : nullptr,
                             options.stats ? &options.stats->mirroredColumns : nullptr};
    if (watched) {
        AnaglyphDrawer drawer(screen, display, options.observer, plan.firstTable, plan.secondTable);
        sweepAndDraw(inputs, plan, shape, options.pool, drawer, options.observer != nullptr,
                     executor, setup);
    } else {
        sweepUnwatched(inputs, screen, plan, shape, options.pool);
    }
    const uint64_t a = plan.passA.points(), b = plan.passB.points();
    return RenderCounts{{a, b, a, b}};
}

namespace {
ChunkExecutor* chunkExecutor = nullptr;
}  // namespace

void installChunkExecutor(ChunkExecutor* executor) {
    chunkExecutor = executor;
}

ChunkExecutor* installedChunkExecutor() {
    return chunkExecutor;
}

// The sweep as the drawing thread plans it from the same values: the passes, the kernel and the
// inputs every ChunkProjector reads, and one result slot.
struct SweepReplica::State {
    ProgramState state;
    GraphicsState mapping;
    AnaglyphPlan plan;
    std::vector<const PassPlan*> computed;
    std::optional<SweepKernel> kernel;
    std::optional<SweepInputs> inputs;
    std::vector<PassPlan> described;  // the passes read from a description
    std::vector<KeptHits> kept{1};
    std::unique_ptr<ChunkProjector> projector;
};

SweepReplica::SweepReplica(const uint8_t* description, size_t length)
    : state_(std::make_unique<State>()) {
    State& s = *state_;
    ByteReader r(description, length);
    const SweepSetup setup = r.get<SweepSetup>();
    s.state = setup.state;
    s.mapping = setup.mapping;
    const Single secondEyeOffset = r.get<Single>();
    const uint32_t passes = r.get<uint32_t>();
    if (passes > 2) throw std::invalid_argument("sweep description: too many passes");
    std::vector<std::vector<Single>> yValues;
    for (uint32_t i = 0; i < passes; ++i) {
        PassPlan pass;
        pass.xs = r.getLoop();
        pass.ys = r.getLoop();
        s.described.push_back(std::move(pass));
        yValues.push_back(r.getAll<Single>());
    }
    for (const PassPlan& pass : s.described) s.computed.push_back(&pass);
    if (r.get<uint8_t>()) {
        std::vector<int32_t> column = r.getAll<int32_t>();
        std::vector<int32_t> row = r.getAll<int32_t>();
        const std::optional<FastProjection> fast =
            fastProjectionFor(s.state, secondEyeOffset, setup.arithmetic);
        if (!fast || column.size() != 2 * PixelTables::reach ||
            row.size() != 2 * PixelTables::reach)
            throw std::invalid_argument("sweep description: not the kernel's");
        s.kernel.emplace(
            SweepKernel{*fast, PixelTables(std::move(column), std::move(row)), {}, {}});
        for (uint32_t i = 0; i < passes; ++i) {
            if (!yValues[i].empty() && yValues[i].size() != s.described[i].ys.length)
                throw std::invalid_argument("sweep description: y values of another loop");
            s.kernel->sharing.push_back(heightSharing(yValues[i]));
            s.kernel->yValues.push_back(std::move(yValues[i]));
        }
    }
    if (!r.atEnd()) throw std::invalid_argument("sweep description: bytes left over");
    s.inputs.emplace(SweepInputs{s.state, s.mapping, secondEyeOffset, s.computed,
                                 s.kernel ? &*s.kernel : nullptr, nullptr});
    s.projector = std::make_unique<ChunkProjector>(*s.inputs, s.kept);
}

SweepReplica::SweepReplica(const SweepSetup& setup) : state_(std::make_unique<State>()) {
    State& s = *state_;
    s.state = setup.state;
    s.mapping = setup.mapping;
    s.plan = planPasses(s.state, setup.markSpacing);
    s.computed.push_back(&s.plan.passA);
    if (!s.plan.repeatPass) s.computed.push_back(&s.plan.passB);
    s.kernel = sweepKernelFor(s.state, s.mapping, s.plan, s.computed, setup.arithmetic);
    s.inputs.emplace(SweepInputs{s.state, s.mapping, s.plan.secondEyeOffset, s.computed,
                                 s.kernel ? &*s.kernel : nullptr, nullptr});
    s.projector = std::make_unique<ChunkProjector>(*s.inputs, s.kept);
}

SweepReplica::~SweepReplica() = default;

bool SweepReplica::firstChunk(uint32_t chunkPoints, Chunk& chunk) const {
    OrderedSweep sweep(state_->computed, chunkPoints, 1);
    return sweep.handOut(chunk);
}

void SweepReplica::compute(const Chunk& chunk, ChunkHits& hits) {
    state_->projector->compute(chunk, 0);
    const KeptHits& kept = state_->kept[0];
    hits.resize(kept.count);
    std::copy_n(kept.offset.get(), kept.count, hits.offset.begin());
    std::copy_n(kept.first.get(), kept.count, hits.first.begin());
    std::copy_n(kept.second.get(), kept.count, hits.second.begin());
}

}  // namespace tolvenik
