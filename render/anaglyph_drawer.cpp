/*
 * Applies the first eye's hits to the raster as chunks are handed in, noting the second eye's
 * first hits on the way, and later replays those notes over the finished first eye. The first
 * eye's chunks must therefore all be drawn, in order, before drawSecondEye. Both eyes and the
 * passes merely counted out run down one pulse counter, so an interval left open by one is
 * continued by the next.
 */
#include "render/anaglyph_drawer.h"

#include <algorithm>

namespace tolvenik {

namespace {
constexpr int pixelCount = pictureWidth * pictureHeight;
}

AttributeTable attributeTable(const ProgramState& state, Single eye) {
    // The eye is set on a copy, so the caller's state stays as it is.
    ProgramState probe = state;
    probe.renderer.eye = eye;
    const std::array<int16_t, 256> choices = chooseAttributeForEachReadBack(probe);
    AttributeTable table{};
    for (size_t v = 0; v < table.size(); ++v) table[v] = drawingAttribute(choices[v]);
    return table;
}

// The tables are kept by reference, so they must outlive the drawer.
AnaglyphDrawer::AnaglyphDrawer(GraphicsScreen& screen, PictureDisplay& display,
                               ColumnObserver* observer, const AttributeTable& firstTable,
                               const AttributeTable& secondTable)
    : screen_(screen),
      display_(display),
      observer_(observer),
      firstTable_(firstTable),
      secondTable_(secondTable),
      seen_(pixelCount, 0),
      touchPixel_(new int32_t[pixelCount]),
      touchOrdinal_(new uint64_t[pixelCount]) {}

template <typename Apply>
void AnaglyphDrawer::drawSegments(const Chunk& c, uint64_t rowsPerColumn, const Apply& apply) {
    const uint32_t n = c.points();
    uint32_t i = 0;
    while (i < n) {
        uint64_t segment = std::min<uint64_t>(n - i, untilPulse_);
        if (observer_) {
            const uint64_t position = c.firstOrdinal + i;
            // With rowsPerColumn 200, position 350 and 30 points until the pulse, the column
            // allows 200 - 150 = 50 points, but the segment is 30. Where a pulse and a column end
            // fall on the same point, the pulse comes first.
            segment = std::min<uint64_t>(segment, rowsPerColumn - position % rowsPerColumn);
        }
        apply(i, i + static_cast<uint32_t>(segment));
        i += static_cast<uint32_t>(segment);
        untilPulse_ -= static_cast<uint32_t>(segment);
        if (untilPulse_ == 0) pulse();
        if (observer_ && (c.firstOrdinal + i) % rowsPerColumn == 0)
            observer_->columnCompleted(screen_.raster);
    }
}

void AnaglyphDrawer::drawFirstEyeHits(const Chunk& c, const uint32_t* offset, const int32_t* first,
                                      const int32_t* second, size_t count, uint64_t rowsPerColumn,
                                      uint64_t secondBase) {
    // Kept across segments, so each resumes at the first hit not yet applied: a hit at offset 30
    // waits when a segment ends at 30.
    size_t k = 0;
    drawSegments(c, rowsPerColumn, [&](uint32_t, uint32_t end) {
        ScreenAttribute* raster = screen_.raster.pixels.data();
        const ScreenAttribute* table = firstTable_.data();
        uint8_t* seen = seen_.data();
        size_t touches = touches_;
        for (; k < count && offset[k] < end; ++k) {
            const int32_t p = first[k];
            if (p >= 0) raster[p] = table[raster[p]];
            const int32_t q = second[k];
            if (q >= 0 && !seen[q]) {
                seen[q] = 1;
                touchPixel_[touches] = q;
                touchOrdinal_[touches] = secondBase + offset[k];
                ++touches;
            }
        }
        touches_ = touches;
    });
}

void AnaglyphDrawer::countOut(const PassPlan& plan) {
    // A local ordinal leaves secondDrawn_ unmoved, while the pulse counter still runs.
    uint64_t drawn = 0;
    countTo(drawn, plan, false);
}

void AnaglyphDrawer::pulse() {
    untilPulse_ = pointsPerDrawingPulse;
    drawingPulse(screen_, display_);
}

// Moves `drawn` (an ordinal among the eye's points) over the pass, column by column when
// observed, applying the second eye's first hits when `apply`.
void AnaglyphDrawer::countTo(uint64_t& drawn, const PassPlan& plan, bool apply) {
    if (!observer_) {
        advance(drawn, drawn + plan.points(), apply);
        return;
    }
    for (uint64_t col = 0; col < plan.xs.length; ++col) {
        advance(drawn, drawn + plan.ys.length, apply);
        observer_->columnCompleted(screen_.raster);
    }
}

void AnaglyphDrawer::advance(uint64_t& drawn, uint64_t target, bool apply) {
    ScreenAttribute* raster = screen_.raster.pixels.data();
    while (drawn < target) {
        // With drawn 100, target 300 and 50 points until the pulse, stop is 150: touches with
        // ordinals below 150 are applied, the display is pulsed, and the loop goes on from 150.
        const uint64_t stop = std::min<uint64_t>(target, drawn + untilPulse_);
        if (apply) {
            for (; nextTouch_ < touches_ && touchOrdinal_[nextTouch_] < stop; ++nextTouch_) {
                const int32_t p = touchPixel_[nextTouch_];
                raster[p] = secondTable_[raster[p]];
            }
        }
        untilPulse_ -= static_cast<uint32_t>(stop - drawn);
        drawn = stop;
        if (untilPulse_ == 0) pulse();
    }
}

}  // namespace tolvenik
