// The workers' side of the fast renderer: each point of a chunk projected once, giving the pixel
// each eye's point lands on.
//
// The second eye's points differ from the first eye's only in the screenX step, so a worker
// projects each point for the first eye (projectGridPoint) and takes the second eye's screenX
// from the same working values (screenXFor with the second eye's offset).
#pragma once

#include <atomic>
#include <cmath>
#include <cstdint>
#include <exception>
#include <optional>
#include <vector>

#include "app/fast_projection.h"
#include "app/ordered_sweep.h"
#include "app/program_state.h"
#include "graphics/graphics_screen.h"

namespace tolvenik {

// The raster index of the pixel a point maps to, -1 outside the viewport.
inline int32_t pixelIndex(GraphicsState& mapping, Single x, Single y) {
    const PixelPoint p = mapToPixel(mapping, x, y);
    return isInsideViewport(mapping, p.x, p.y) ? p.y * pictureWidth + p.x : -1;
}

// pixelIndex for the screen coordinates of a point the double kernel has proven: integers of
// magnitude below 1400 (fast_projection.cpp). For a window whose xMin and yMax (yMin when y grows
// downwards) are integers of magnitude at most 2^15 and whose scales are at most 2^8 in
// magnitude, the mapping's Extended steps are exact, and so are the same steps in double: the
// difference of two such integers is an integer below 2^17, its product with a Single scale has
// at most 17 + 24 bits, so both give the same real, and rint the same integer (ties to even in
// both), of magnitude below 2^25: no error. Without a window the integer is the offset itself.
struct FastPixelMapping {
    GraphicsState state;
    double xOrigin = 0, yOrigin = 0;  // xMin, and yMax or yMin
    double scaleX = 1, scaleY = 1;
};

// Nothing when the window is not one of those.
std::optional<FastPixelMapping> fastPixelMappingFor(const GraphicsState& mapping);

inline int32_t fastPixelIndex(const FastPixelMapping& m, Single x, Single y) {
    const Viewport& vp = m.state.viewport;
    const LogicalWindow& w = m.state.window;
    int64_t nx = 0, ny = 0;
    if (w.active) {
        nx = static_cast<int64_t>(nearestInteger((x - m.xOrigin) * m.scaleX));
        ny = static_cast<int64_t>(nearestInteger((y - m.yOrigin) * m.scaleY));
        if (!w.yDown) ny = -ny;
    } else {
        nx = static_cast<int64_t>(x);
        ny = static_cast<int64_t>(y);
    }
    const int16_t px = pixelCoordinate(vp.originX, nx);
    const int16_t py = pixelCoordinate(vp.originY, ny);
    return isInsideViewport(m.state, px, py) ? py * pictureWidth + px : -1;
}

// What a worker gives back for a chunk: per point, the pixel index of each eye or -1 (also for a
// point whose pixel is the previous point's in the chunk, which draws nothing new; see
// dropRepeatedPixels).
struct ChunkPixels {
    std::vector<int32_t> first;
    std::vector<int32_t> second;
    // Points computed for the first eye; when the chunk's delivery carries an error, the error
    // was raised by the first eye's point `computed`.
    uint32_t computed = 0;
    uint32_t secondErrorAt = 0;  // the second eye's first failing point in the chunk
    std::exception_ptr secondError;
};

// Sets to -1 each of the n entries equal to the entry before it.
void dropRepeatedPixels(int32_t* pixels, uint32_t n);

// One result slot per ring slot of the sweep, each holding up to chunkPoints points.
std::vector<ChunkPixels> chunkPixelSlots(size_t slotCount, uint32_t chunkPoints);

// A worker's computation: its own copies of the program's variables and of the mapping.
//
// With a double kernel (fast_projection.h) each point it proves is taken from it, and only the
// others are projected by projectGridPoint; their number is added to `fallbacks` if given.
//
// An error is not raised at once for the second eye: the drawing thread raises it when it
// reaches the point. The first eye's error ends the chunk and goes with its delivery. Either
// carries the call site the drawing thread set, which does not change while drawing.
class ChunkProjector : public OrderedSweep::Worker {
  public:
    ChunkProjector(const ProgramState& state, const GraphicsState& mapping, Single secondEyeOffset,
                   const std::vector<const PassPlan*>& passes, std::vector<ChunkPixels>& results,
                   const std::optional<FastProjection>& fast = std::nullopt,
                   std::atomic<uint64_t>* fallbacks = nullptr)
        : local_(state),
          mapping_(mapping),
          secondEyeOffset_(secondEyeOffset),
          passes_(passes),
          results_(results),
          fast_(fast),
          fastMapping_(fastPixelMappingFor(mapping)),
          fallbacks_(fallbacks) {}

    void compute(const Chunk& chunk, size_t slot) override;

  private:
    // Point i of the chunk by projectGridPoint (xSquared already set for x).
    void projectExactly(ChunkPixels& out, uint32_t i, Single x, Single y);
    void computeFast(const Chunk& chunk, ChunkPixels& out);
    // The second eye's pixel of point i, unless the chunk's second eye has failed already; its
    // error is kept for the drawing thread.
    template <typename Pixel>
    void secondPixel(ChunkPixels& out, uint32_t i, Pixel pixel) {
        out.second[i] = -1;
        if (out.secondError) return;
        try {
            out.second[i] = pixel();
        } catch (...) {
            out.secondError = std::current_exception();
            out.secondErrorAt = i;
        }
    }

    ProgramState local_;
    GraphicsState mapping_;
    const Single secondEyeOffset_;
    const std::vector<const PassPlan*>& passes_;
    std::vector<ChunkPixels>& results_;
    const std::optional<FastProjection> fast_;
    const std::optional<FastPixelMapping> fastMapping_;
    std::atomic<uint64_t>* const fallbacks_;
    std::vector<Single> ys_;
    FastPointBlock block_;
};

}  // namespace tolvenik
