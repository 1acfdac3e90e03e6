// The drawing thread's side of the fast renderer: the raster, the pulses and the column
// observer, in the points' order, from the pixels the workers computed.
//
// The raster after n points. A point's effect on the raster is one table lookup: its pixel p
// becomes T[eye][raster[p]], with T from chooseAttribute and the attribute taking of plotPoint
// (12 everywhere for the first eye; 13 over 12 or 13, else 9 for the second). Both tables are
// idempotent for the program's attributes (T[T[v]] = T[v]; fast_renderer.h), so a pixel hit again
// by the same eye keeps the value its first hit gave it. Hence, after n points of an eye, the
// raster is the raster before that eye with T applied once to every pixel hit by one of those n
// points; which point hit it first is all that matters.
//
// The first eye. Its points are applied one by one, in their order, as the workers deliver them
// through the sweep's ring of chunks; pulses, close requests and column observers come exactly
// after the points the in-order renderer has drawn at those moments. Of each chunk, the workers
// deliver only each pixel's first point of each eye (ChunkHits), with its offset in the chunk:
// a later point of the chunk on the same pixel and eye finds the pixel already at the value its
// table gives, whether a pulse fell between the two or not, so leaving it out leaves every
// raster a pulse or observer sees as it was.
//
// The second eye. The workers compute its pixels with the first eye's points, and the drawing
// thread records, for each pixel, the ordinal of the second eye's first point on it: at most one
// entry per pixel, in increasing order because the chunks arrive in order. After the first eye,
// the second eye's raster after n points is then the first eye's raster with T applied to the
// pixels whose first ordinal is below n, which is what the drawing thread applies, up to each
// pulse and column end.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <vector>

#include "graphics/graphics_screen.h"
#include "render/chunk_projection.h"
#include "render/loop_trace.h"
#include "render/ordered_sweep.h"
#include "render/program_state.h"
#include "render/renderer.h"

namespace tolvenik {

class PictureDisplay;

// T[v]: what plotPoint leaves on a pixel that read back v.
using AttributeTable = std::array<ScreenAttribute, 256>;

// The table of the given eye, from chooseAttribute and drawingAttribute.
AttributeTable attributeTable(const ProgramState& state, Single eye);

class AnaglyphDrawer {
  public:
    AnaglyphDrawer(GraphicsScreen& screen, PictureDisplay& display, ColumnObserver* observer,
                   const AttributeTable& firstTable, const AttributeTable& secondTable);

    // The first eye's points of one delivered chunk, in order, given by its hits alone
    // (ChunkHits): from the executor, or from a worker's result slot (KeptHits). `secondBase` is
    // the ordinal of the chunk's first point among the second eye's points.
    void drawFirstEyeHits(const Chunk& chunk, const ChunkHits& hits, uint64_t rowsPerColumn,
                          uint64_t secondBase) {
        drawFirstEyeHits(chunk, hits.offset.data(), hits.first.data(), hits.second.data(),
                         hits.offset.size(), rowsPerColumn, secondBase);
    }
    void drawFirstEyeHits(const Chunk& chunk, const KeptHits& hits, uint64_t rowsPerColumn,
                          uint64_t secondBase) {
        drawFirstEyeHits(chunk, hits.offset.get(), hits.first.get(), hits.second.get(), hits.count,
                         rowsPerColumn, secondBase);
    }

    // Counts out a pass that draws nothing new: its pulses and completed columns.
    void countOut(const PassPlan& plan);

    // The second eye over one pass: the pixels first hit by its points, up to each pulse and
    // column end.
    void drawSecondEye(const PassPlan& plan) { countTo(secondDrawn_, plan, true); }

  private:
    // The hits' first `count` entries, in the ChunkHits form.
    void drawFirstEyeHits(const Chunk& chunk, const uint32_t* offset, const int32_t* first,
                          const int32_t* second, size_t count, uint64_t rowsPerColumn,
                          uint64_t secondBase);
    // The chunk's first eye in segments of points, each up to the next pulse (and column end,
    // observed), each segment's points applied by apply(begin, end).
    template <typename Apply>
    void drawSegments(const Chunk& chunk, uint64_t rowsPerColumn, const Apply& apply);
    void pulse();
    void countTo(uint64_t& drawn, const PassPlan& plan, bool apply);
    void advance(uint64_t& drawn, uint64_t target, bool apply);

    GraphicsScreen& screen_;
    PictureDisplay& display_;
    ColumnObserver* observer_;
    const AttributeTable& firstTable_;
    const AttributeTable& secondTable_;
    uint32_t untilPulse_ = pointsPerDrawingPulse;

    // The second eye's first hits, at most one a pixel: room for every pixel is taken at the
    // start (and left unwritten until used), so the apply's loop stores without a capacity check
    // or a call.
    std::vector<uint8_t> seen_;  // per pixel: hit by the second eye
    std::unique_ptr<int32_t[]> touchPixel_;
    std::unique_ptr<uint64_t[]> touchOrdinal_;  // increasing
    size_t touches_ = 0;
    size_t nextTouch_ = 0;
    uint64_t secondDrawn_ = 0;
};

}  // namespace tolvenik
