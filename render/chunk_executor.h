// The watched sweep's chunks computed elsewhere: by workers that share no memory with the drawing
// thread (the page's Web Workers, where the page has no threads), each holding its own copy of
// the same kernel code.
//
// The drawing thread describes the sweep once, in plain bytes (the SweepSetup it starts from and
// what it has planned from it: the traced loops, the y values, the pixel tables), then hands out
// each chunk (the plain Chunk of ordered_sweep.h) and later takes its hits back, in the chunks'
// order. Whoever computes a chunk rebuilds the sweep with SweepReplica, which makes the kernel
// and projects the chunk by the very functions the drawing thread's own workers use, so the
// pixels are the same whichever side computes them.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <type_traits>
#include <vector>

#include "graphics/graphics_screen.h"
#include "render/chunk_projection.h"
#include "render/fast_projection.h"
#include "render/ordered_sweep.h"
#include "render/program_state.h"

namespace tolvenik {

// What a sweep is made from, as the drawing has it at its start: the program's variables, the
// mapping, the spacing of the y loops' marks and the arithmetic asked for.
struct SweepSetup {
    ProgramState state;
    GraphicsState mapping;
    uint32_t markSpacing = 0;
    ProjectionArithmetic arithmetic = ProjectionArithmetic::automatic;
};
static_assert(std::is_trivially_copyable_v<SweepSetup>);
static_assert(std::is_trivially_copyable_v<Chunk>);

// The computing side of a ChunkExecutor: the sweep rebuilt from its setup.
class SweepReplica {
  public:
    // Plans the sweep from its setup, as the drawing thread does.
    explicit SweepReplica(const SweepSetup& setup);
    // Reads the sweep as the drawing thread has planned it (ChunkExecutor::begin), without
    // planning it again; std::invalid_argument where the bytes are not such a description.
    SweepReplica(const uint8_t* description, size_t length);
    ~SweepReplica();
    SweepReplica(const SweepReplica&) = delete;
    SweepReplica& operator=(const SweepReplica&) = delete;

    // The chunk's hits (ChunkHits): its points projected as ChunkProjector projects them, and
    // only those kept that change anything.
    void compute(const Chunk& chunk, ChunkHits& hits);
    // The first chunk of chunkPoints points (a multiple of the setup's markSpacing) the drawing
    // would hand out; false for a sweep without points.
    bool firstChunk(uint32_t chunkPoints, Chunk& chunk) const;

  private:
    struct State;
    std::unique_ptr<State> state_;
};

// The drawing thread's side: whoever computes the chunks.
class ChunkExecutor {
  public:
    virtual ~ChunkExecutor() = default;
    // How many chunks it can compute at once now; 0 when it cannot compute any (the drawing then
    // computes them itself).
    virtual unsigned workers() = 0;
    // A sweep begins: every chunk posted until end() belongs to it. `description` is the sweep
    // as planned (its setup, passes, y values and pixel tables), which SweepReplica reads.
    virtual void begin(const std::vector<uint8_t>& description) = 0;
    // Hands out the next chunk.
    virtual void post(const Chunk& chunk) = 0;
    // The hits of the oldest chunk posted and not yet received (which is `chunk`), as
    // SweepReplica::compute gives them; false when they cannot come (the executor has failed):
    // the drawing then computes that chunk and those after it itself.
    virtual bool receive(const Chunk& chunk, ChunkHits& hits) = 0;
    // The sweep has ended (also when it was cut short): results still under way are dropped.
    virtual void end() = 0;
};

// The executor watched sweeps hand their chunks to, or none (the default: the drawing thread's
// own workers). Set by the composition root before any drawing; not owned.
void installChunkExecutor(ChunkExecutor* executor);
ChunkExecutor* installedChunkExecutor();

}  // namespace tolvenik
