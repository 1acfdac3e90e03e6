// The workers' side of the fast renderer: each point of a chunk projected once, giving the pixel
// each eye's point lands on.
//
// The second eye's points differ from the first eye's only in the screenX step, so a worker
// projects each point for the first eye (projectGridPoint) and takes the second eye's screenX
// from the same working values (screenXFor with the second eye's offset).
#pragma once

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdint>
#include <exception>
#include <optional>
#include <vector>

#include "graphics/graphics_screen.h"
#include "render/fast_projection.h"
#include "render/ordered_sweep.h"
#include "render/program_state.h"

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
// both), of magnitude below 2^25: no error. Without a window the integer is the offset itself:
// the same formula holds with origin 0, scale 1 and no change of sign. The
// pixel coordinate is held to the 16-bit range as pixelCoordinate holds it (the offsets here,
// below 2^25, leave no overflow in 32 bits).
struct FastPixelMapping {
    double xOrigin = 0, yOrigin = 0;  // xMin, and yMax or yMin
    double scaleX = 1, scaleY = 1;
    int32_t ySign = 1;  // -1 when logical y grows upwards
    int32_t originX = 0, originY = 0;
    int32_t left = 0, top = 0, right = 0, bottom = 0;
};

// Nothing when the window is not one of those.
std::optional<FastPixelMapping> fastPixelMappingFor(const GraphicsState& mapping);

inline int32_t fastPixelIndex(const FastPixelMapping& m, Single x, Single y) {
    const int32_t nx = static_cast<int32_t>(nearestInteger((x - m.xOrigin) * m.scaleX));
    const int32_t ny = static_cast<int32_t>(nearestInteger((y - m.yOrigin) * m.scaleY)) * m.ySign;
    const int32_t px = std::clamp(m.originX + nx, -32768, 32767);
    const int32_t py = std::clamp(m.originY + ny, -32768, 32767);
    const bool inside = m.left <= px && px <= m.right && m.top <= py && py <= m.bottom;
    return inside ? py * pictureWidth + px : -1;
}

// fastPixelIndex for the first n points of a block, without branches; a point the kernel has
// not proven is taken at (0, 0) here (its pixel comes from projectGridPoint).
inline void fastPixelIndices(const FastPixelMapping m, const FastPointBlock& b, const Single* xs,
                             uint32_t n, int32_t* __restrict out) {
    for (uint32_t j = 0; j < n; ++j) {
        const bool proven = b.proven[j] != 0;
        out[j] = fastPixelIndex(m, proven ? xs[j] : 0.0f, proven ? b.screenY[j] : 0.0f);
    }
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

// Every value a pass's y loop visits, for loops of at most maxKept values (else nothing): the
// same values for every column, computed once instead of once per chunk.
std::vector<Single> passYValues(const PassPlan& plan, uint64_t maxKept);

// One result slot per ring slot of the sweep, each holding up to chunkPoints points.
std::vector<ChunkPixels> chunkPixelSlots(size_t slotCount, uint32_t chunkPoints);

// A worker's computation: its own copies of the program's variables and of the mapping.
//
// With a double kernel (fast_projection.h) each point it proves is taken from it, and only the
// others are projected by projectGridPoint; their number is added to `fallbacks` if given.
// `yValues`, when given, holds per pass every y value its loop visits (or nothing, for a loop
// too long to keep), shared by the workers: see passYValues.
//
// An error is not raised at once for the second eye: the drawing thread raises it when it
// reaches the point. The first eye's error ends the chunk and goes with its delivery. Either
// carries the call site the drawing thread set, which does not change while drawing.
class ChunkProjector : public OrderedSweep::Worker {
  public:
    ChunkProjector(const ProgramState& state, const GraphicsState& mapping, Single secondEyeOffset,
                   const std::vector<const PassPlan*>& passes, std::vector<ChunkPixels>& results,
                   const std::optional<FastProjection>& fast = std::nullopt,
                   std::atomic<uint64_t>* fallbacks = nullptr,
                   const std::vector<std::vector<Single>>* yValues = nullptr)
        : local_(state),
          mapping_(mapping),
          secondEyeOffset_(secondEyeOffset),
          passes_(passes),
          results_(results),
          fast_(fast),
          fastMapping_(fastPixelMappingFor(mapping)),
          fallbacks_(fallbacks),
          yValues_(yValues) {}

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
    const std::vector<std::vector<Single>>* const yValues_;
    std::vector<Single> ys_;
    FastPointBlock block_;
};

}  // namespace tolvenik
