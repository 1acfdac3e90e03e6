// The anaglyph renderer for dense meshes: the same picture, growing in the same order, with the
// points' arithmetic spread over worker threads.
//
// Worker threads only compute: for each grid point of a pass they run the surface projection
// (Extended arithmetic, step for step, or the double kernel where it proves the Extended result)
// once and give the pixel each eye's point lands on, or -1 outside the viewport. The drawing
// thread alone reads and writes the raster, pulses the display and ends the run on a close
// request, in the points' order.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <vector>

#include "graphics/graphics_screen.h"
#include "render/fast_projection.h"
#include "render/program_state.h"
#include "render/renderer.h"
#include "render/worker_pool.h"

namespace tolvenik {

class PictureDisplay;
struct WorkerHits;

// The fast renderer's worker threads, made once for every drawing of a run, best before the
// first (while the dialogue is shown): the threads start spreading (WorkerPool::Start), and each
// makes its own hit maps on itself as it starts, so that the drawing thread neither starts nor
// prepares a worker.
class RenderWorkers {
  public:
    explicit RenderWorkers(unsigned threads);
    // The process's own, made at the first call with `threads` threads and never destroyed:
    // its threads wait to the process's end, which takes them without waking each to be joined.
    static RenderWorkers& forTheProcess(unsigned threads);
    ~RenderWorkers();
    RenderWorkers(const RenderWorkers&) = delete;
    RenderWorkers& operator=(const RenderWorkers&) = delete;

    WorkerPool& pool() { return *pool_; }
    // Returns once every thread has started, made its hit maps and waits (WorkerPool::awaitIdle).
    void awaitIdle() { pool_->awaitIdle(); }
    unsigned threads() const { return pool_->threads(); }
    // Worker w's hit maps, made here when its set-up could not make them; only on worker w's
    // thread, or while no task of the pool runs. The drawing thread has maps of its own.
    static constexpr unsigned drawingThread = ~0u;
    WorkerHits& hits(unsigned w);

  private:
    std::vector<std::unique_ptr<WorkerHits>> hits_;  // outlives the threads
    std::unique_ptr<WorkerPool> pool_;
};

// What a fast rendering has computed: points projected by the workers and, of those, the points
// projectGridPoint projected (the double kernel's fallbacks, or all without the kernel).
struct FastRenderStats {
    std::atomic<uint64_t> projected{0};
    std::atomic<uint64_t> exact{0};
    std::atomic<uint32_t> workers{0};  // worker threads started
    // Columns that took their heights from the column of the same magnitude (ColumnPairing).
    std::atomic<uint64_t> mirroredColumns{0};
};

struct FastRenderOptions {
    // Worker threads; 0 chooses from the cores.
    unsigned workers = 0;
    // Where the worker threads come from: these, already waiting (never more of them than they
    // are); none, threads started for the drawing.
    RenderWorkers* pool = nullptr;
    // The processors the drawing may keep busy; 0 takes std::thread::hardware_concurrency()
    // (at least 1).
    unsigned cores = 0;
    // Points one worker computes at a time; 0 chooses (256 to 4096, by the mesh's size).
    uint32_t chunkPoints = 0;
    // Meshes of fewer points per eye than this are drawn by the in-order renderer, which then
    // costs less than starting the threads.
    uint64_t inOrderBelowPoints = 256;
    // Told of the raster after each completed x column (tests only).
    ColumnObserver* observer = nullptr;
    // Which code projects the points (fast_projection.h).
    ProjectionArithmetic arithmetic = ProjectionArithmetic::automatic;
    // Counts of the points, when given (benchmarks and tests).
    FastRenderStats* stats = nullptr;
};

// Draws what renderAnaglyphInOrder draws, as far as anything outside render/ can see: the same
// raster after every point at which the display is pulsed, after every completed x column and at
// the end; the same pulses; the same close (the run ended at the same pulse); the same counts.
//
// The workers take only drawings the proof covers (the scene of projection_bounds.h with the
// program's attributes, a grid within its square, finite spacings, the picture mode, a mapping
// that maps the pixel tables' reach): there no run-time error can arise while drawing. Every
// other drawing, which only tests with scene values the program never uses reach, is the
// in-order renderer's, errors and all.
//
// The program's variables and the graphics cursor are not part of it: the program reads none of
// them after the drawing (the picture stays until the key, then text mode resets the mapping).
// The workers' drawing leaves them as they were on entry.
RenderCounts renderAnaglyphFast(ProgramState& state, GraphicsScreen& screen,
                                PictureDisplay& display, const FastRenderOptions& options = {});

// screenX of a projected point for another eye: screenXFor, the screenX step of
// projectGridPoint, from the point's stored horizontal and perspective.
Single screenXForEye(const SurfacePoint& point, Single eyeOffset);

}  // namespace tolvenik
