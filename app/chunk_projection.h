// The workers' side of the fast renderer: each point of a chunk projected once, giving the pixel
// each eye's point lands on.
//
// The second eye's points differ from the first eye's only in the screenX step, so a worker
// projects each point for the first eye (projectGridPoint) and takes the second eye's screenX
// from the same working values (screenXFor with the second eye's offset).
#pragma once

#include <cstdint>
#include <exception>
#include <vector>

#include "app/ordered_sweep.h"
#include "app/program_state.h"
#include "graphics/graphics_screen.h"

namespace tolvenik {

// The raster index of the pixel a point maps to, -1 outside the viewport.
inline int32_t pixelIndex(GraphicsState& mapping, Single x, Single y) {
    const PixelPoint p = mapToPixel(mapping, x, y);
    return isInsideViewport(mapping, p.x, p.y) ? p.y * pictureWidth + p.x : -1;
}

// What a worker gives back for a chunk: per point, the pixel index of each eye or -1.
struct ChunkPixels {
    std::vector<int32_t> first;
    std::vector<int32_t> second;
    // Points computed for the first eye; when the chunk's delivery carries an error, the error
    // was raised by the first eye's point `computed`.
    uint32_t computed = 0;
    uint32_t secondErrorAt = 0;  // the second eye's first failing point in the chunk
    std::exception_ptr secondError;
};

// One result slot per ring slot of the sweep, each holding up to chunkPoints points.
std::vector<ChunkPixels> chunkPixelSlots(size_t slotCount, uint32_t chunkPoints);

// A worker's computation: its own copies of the program's variables and of the mapping.
//
// An error is not raised at once for the second eye: the drawing thread raises it when it
// reaches the point. The first eye's error ends the chunk and goes with its delivery. Either
// carries the call site the drawing thread set, which does not change while drawing.
class ChunkProjector : public OrderedSweep::Worker {
  public:
    ChunkProjector(const ProgramState& state, const GraphicsState& mapping, Single secondEyeOffset,
                   const std::vector<const PassPlan*>& passes, std::vector<ChunkPixels>& results)
        : local_(state),
          mapping_(mapping),
          secondEyeOffset_(secondEyeOffset),
          passes_(passes),
          results_(results) {}

    void compute(const Chunk& chunk, size_t slot) override;

  private:
    ProgramState local_;
    GraphicsState mapping_;
    const Single secondEyeOffset_;
    const std::vector<const PassPlan*>& passes_;
    std::vector<ChunkPixels>& results_;
};

}  // namespace tolvenik
