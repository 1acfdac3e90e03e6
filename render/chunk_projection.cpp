#include "render/chunk_projection.h"

#include <algorithm>

#include "render/renderer.h"
#include "render/surface.h"

namespace tolvenik {

std::vector<ChunkPixels> chunkPixelSlots(size_t slotCount, uint32_t chunkPoints) {
    std::vector<ChunkPixels> slots(slotCount);
    for (ChunkPixels& s : slots) {
        s.first.resize(chunkPoints);
        s.second.resize(chunkPoints);
    }
    return slots;
}

std::vector<Single> passYValues(const PassPlan& plan, uint64_t maxKept) {
    std::vector<Single> ys;
    if (plan.ys.length > maxKept) return ys;
    ys.resize(plan.ys.length);
    Single y = plan.ys.start;
    for (Single& v : ys) {
        v = y;
        advanceCountingLoop(y, plan.ys.step);
    }
    return ys;
}

std::optional<FastPixelMapping> fastPixelMappingFor(const GraphicsState& mapping) {
    const Viewport& vp = mapping.viewport;
    FastPixelMapping m;
    m.originX = vp.originX;
    m.originY = vp.originY;
    m.left = vp.left;
    m.top = vp.top;
    m.right = vp.right;
    m.bottom = vp.bottom;
    const LogicalWindow& w = mapping.window;
    if (!w.active) return m;
    const Single yOrigin = w.yDown ? w.yMin : w.yMax;
    const auto smallInteger = [](Single v) {
        return std::fabs(v) <= 0x1p15f && std::nearbyint(v) == v;
    };
    const auto smallScale = [](Single v) { return std::fabs(v) <= 0x1p8f; };
    if (!smallInteger(w.xMin) || !smallInteger(yOrigin) || !smallScale(w.scaleX) ||
        !smallScale(w.scaleY))
        return std::nullopt;
    m.xOrigin = w.xMin;
    m.yOrigin = yOrigin;
    m.scaleX = w.scaleX;
    m.scaleY = w.scaleY;
    m.ySign = w.yDown ? 1 : -1;
    return m;
}

// A point on the same pixel as the point before it changes nothing that point has not changed
// already: the attribute tables are idempotent (the renderer draws in order otherwise), and the
// second eye keeps only each pixel's first point. Such repeats, common on fine meshes, are given
// as -1 and cost the drawing thread no raster access. Backwards, so that each comparison is
// with the previous point's own pixel.
void dropRepeatedPixels(int32_t* pixels, uint32_t n) {
    for (uint32_t k = n; k-- > 1;)
        if (pixels[k] == pixels[k - 1]) pixels[k] = -1;
}

void ChunkProjector::projectExactly(ChunkPixels& out, uint32_t i, Single x, Single y) {
    SurfacePoint& point = local_.point;
    projectGridPoint(local_, x, y);
    out.first[i] = pixelIndex(mapping_, point.screenX, point.screenY);
    secondPixel(out, i, [&] {
        return pixelIndex(mapping_,
                          screenXFor(point.horizontal, point.perspective, secondEyeOffset_),
                          point.screenY);
    });
}

// The chunk's y values once, then each column in blocks: the points the kernel proves give
// their pixels at once, the others go to projectGridPoint in their place, so that an error
// still comes from the first point the in-order renderer would raise it at (a proven point
// raises none).
void ChunkProjector::computeFast(const Chunk& c, ChunkPixels& out) {
    const PassPlan& plan = *passes_[static_cast<size_t>(c.pass)];
    const Single* ys = nullptr;
    if (yValues_ && !(*yValues_)[static_cast<size_t>(c.pass)].empty()) {
        ys = (*yValues_)[static_cast<size_t>(c.pass)].data() + c.firstOrdinal % plan.ys.length;
    } else {
        ys_.resize(c.rows);
        Single y = c.y;
        for (uint32_t row = 0; row < c.rows; ++row) {
            ys_[row] = y;
            y = nextLoopValue(y, plan.ys.step);
        }
        ys = ys_.data();
    }
    uint64_t exact = 0;
    uint32_t i = 0;
    Single x = c.x;
    try {
        for (uint32_t col = 0; col < c.columns; ++col) {
            local_.point.xSquared = storedSquare(x);
            for (uint32_t row = 0; row < c.rows; row += FastPointBlock::capacity) {
                const uint32_t count = std::min(FastPointBlock::capacity, c.rows - row);
                const uint32_t proven = projectFast(*fast_, x, ys + row, count, block_);
                exact += count - proven;
                if (fastMapping_) {
                    fastPixelIndices(*fastMapping_, block_, block_.screenX, count,
                                     out.first.data() + i);
                    if (!out.secondError)
                        fastPixelIndices(*fastMapping_, block_, block_.secondScreenX, count,
                                         out.second.data() + i);
                }
                for (uint32_t j = 0; j < count; ++j, ++i) {
                    if (block_.proven[j] && fastMapping_) [[likely]] {
                        if (out.secondError) out.second[i] = -1;
                    } else if (block_.proven[j]) {
                        out.first[i] = pixelIndex(mapping_, block_.screenX[j], block_.screenY[j]);
                        secondPixel(out, i, [&] {
                            return pixelIndex(mapping_, block_.secondScreenX[j], block_.screenY[j]);
                        });
                    } else {
                        projectExactly(out, i, x, ys[row + j]);
                    }
                }
            }
            advanceCountingLoop(x, plan.xs.step);
        }
    } catch (...) {
        out.computed = i;  // the points before the failing one are drawn first
        if (fallbacks_) fallbacks_->fetch_add(exact, std::memory_order_relaxed);
        throw;
    }
    out.computed = i;
    if (fallbacks_) fallbacks_->fetch_add(exact, std::memory_order_relaxed);
    dropRepeatedPixels(out.first.data(), i);
    dropRepeatedPixels(out.second.data(), i);
}

void ChunkProjector::compute(const Chunk& c, size_t slot) {
    ChunkPixels& out = results_[slot];
    out.computed = 0;
    out.secondError = nullptr;
    if (fast_) {
        computeFast(c, out);
        return;
    }
    const PassPlan& plan = *passes_[static_cast<size_t>(c.pass)];
    uint32_t i = 0;
    Single x = c.x;
    try {
        for (uint32_t col = 0; col < c.columns; ++col) {
            local_.point.xSquared = storedSquare(x);
            Single y = c.y;
            for (uint32_t row = 0; row < c.rows; ++row, ++i) {
                projectExactly(out, i, x, y);
                // The loops' steps raise nothing here: tracing the loops has made them all.
                advanceCountingLoop(y, plan.ys.step);
            }
            advanceCountingLoop(x, plan.xs.step);
        }
    } catch (...) {
        out.computed = i;  // the points before the failing one are drawn first
        if (fallbacks_) fallbacks_->fetch_add(i, std::memory_order_relaxed);
        throw;
    }
    out.computed = i;
    if (fallbacks_) fallbacks_->fetch_add(i, std::memory_order_relaxed);
}

}  // namespace tolvenik
