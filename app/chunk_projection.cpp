/*
 * Allocates the sweep's result buffers and fills one of them per chunk. A chunk is walked column
 * by column, and both eyes' pixel indices go to the same running position. An error of the first
 * eye leaves by exception, while one of the second eye stays in the slot beside the results.
 */
#include "app/chunk_projection.h"

#include "app/renderer.h"
#include "app/surface.h"

namespace tolvenik {

std::vector<ChunkPixels> chunkPixelSlots(size_t slotCount, uint32_t chunkPoints) {
    std::vector<ChunkPixels> slots(slotCount);
    for (ChunkPixels& s : slots) {
        s.first.resize(chunkPoints);
        s.second.resize(chunkPoints);
    }
    return slots;
}

// Writes are unchecked, so columns * rows must not exceed the slot's vectors. With 3 rows per
// column, row 1 of the second column lands at i = 4.
void ChunkProjector::compute(const Chunk& c, size_t slot) {
    const PassPlan& plan = *passes_[static_cast<size_t>(c.pass)];
    ChunkPixels& out = results_[slot];
    SurfacePoint& point = local_.point;
    out.computed = 0;
    // Slots are reused; an error left from an earlier chunk would switch the second eye off below.
    out.secondError = nullptr;
    int32_t* first = out.first.data();
    int32_t* second = out.second.data();
    uint32_t i = 0;
    Single x = c.x;
    try {
        for (uint32_t col = 0; col < c.columns; ++col) {
            // Depends on x alone, so it is set once per column, before projectGridPoint uses it.
            point.xSquared = storedSquare(x);
            Single y = c.y;
            for (uint32_t row = 0; row < c.rows; ++row, ++i) {
                projectGridPoint(local_, x, y);
                first[i] = pixelIndex(mapping_, point.screenX, point.screenY);
                second[i] = -1;
                // After the first failure the remaining entries stay -1 and secondErrorAt keeps
                // naming the earliest failing point.
                if (!out.secondError) {
                    try {
                        const Single secondX =
                            screenXFor(point.horizontal, point.perspective, secondEyeOffset_);
                        second[i] = pixelIndex(mapping_, secondX, point.screenY);
                    } catch (...) {
                        out.secondError = std::current_exception();
                        out.secondErrorAt = i;
                    }
                }
                // The loops' steps raise nothing here: tracing the loops has made them all.
                advanceCountingLoop(y, plan.ys.step);
            }
            advanceCountingLoop(x, plan.xs.step);
        }
    } catch (...) {
        out.computed = i;  // the points before the failing one are drawn first
        throw;
    }
    out.computed = i;
}

}  // namespace tolvenik
