#include "render/chunk_projection.h"

#include <algorithm>
#include <bit>
#include <utility>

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

HeightSharing heightSharing(const std::vector<Single>& ys, uint32_t minimumRun) {
    HeightSharing h;
    const uint32_t n = static_cast<uint32_t>(ys.size());
    h.source.resize(n);
    // The rows by magnitude (the Single's bits without the sign), each equal magnitude's rows in
    // order: every row after the first of its magnitude takes that first one as its source.
    std::vector<std::pair<uint32_t, uint32_t>> byMagnitude(n);
    for (uint32_t r = 0; r < n; ++r)
        byMagnitude[r] = {std::bit_cast<uint32_t>(ys[r]) & 0x7fffffffu, r};
    std::sort(byMagnitude.begin(), byMagnitude.end());
    for (uint32_t k = 0; k < n; ++k) {
        const bool first = k == 0 || byMagnitude[k].first != byMagnitude[k - 1].first;
        h.source[byMagnitude[k].second] =
            first ? byMagnitude[k].second : h.source[byMagnitude[k - 1].second];
    }
    // Runs of sharing rows, the short ones computing their own.
    std::vector<bool> shares(n);
    for (uint32_t r = 0; r < n;) {
        uint32_t end = r;
        while (end < n && (h.source[end] != end) == (h.source[r] != r)) ++end;
        const bool keep = h.source[r] != r && end - r >= minimumRun;
        for (uint32_t k = r; k < end; ++k) {
            shares[k] = keep;
            if (!keep) h.source[k] = k;
        }
        r = end;
    }
    bool any = false;
    for (uint32_t r = 0; r < n;) {
        uint32_t end = r;
        while (end < n && end - r < FastPointBlock::capacity && shares[end] == shares[r]) ++end;
        h.blocks.push_back({r, end - r, shares[r]});
        any = any || shares[r];
        r = end;
    }
    if (!any) h.blocks.clear();
    return h;
}

std::optional<PixelTables> PixelTables::of(const GraphicsState& mapping) {
    GraphicsState scratch = mapping;  // mapToPixel moves its cursor
    const Viewport& vp = mapping.viewport;
    PixelTables t;
    t.wide_ = cpuHasAvx512();
    t.column_.resize(2 * reach);
    t.row_.resize(2 * reach);
    try {
        for (int32_t v = -reach; v < reach; ++v) {
            const Single s = static_cast<Single>(v);
            const PixelPoint p = mapToPixel(scratch, s, s);
            const bool column = vp.left <= p.x && p.x <= vp.right;
            const bool row = vp.top <= p.y && p.y <= vp.bottom;
            // A pixel inside the viewport lies on the screen: no index there is negative.
            if ((column && p.x < 0) || (row && p.y < 0)) return std::nullopt;
            t.column_[static_cast<size_t>(v + reach)] = column ? p.x : -1;
            t.row_[static_cast<size_t>(v + reach)] = row ? p.y * pictureWidth : -1;
        }
    } catch (...) {
        return std::nullopt;
    }
    return t;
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

void ChunkProjector::keepHeights(uint32_t row, uint32_t count) {
    std::copy_n(block_.ySquared, count, column_.ySquared.begin() + row);
    std::copy_n(block_.envelope, count, column_.envelope.begin() + row);
    std::copy_n(block_.ripple, count, column_.ripple.begin() + row);
    std::copy_n(block_.height, count, column_.height.begin() + row);
    std::copy_n(block_.heightProven, count, column_.proven.begin() + row);
}

void ChunkProjector::takeHeights(const HeightSharing& sharing, uint32_t row, uint32_t count) {
    for (uint32_t j = 0; j < count; ++j) {
        const uint32_t s = sharing.source[row + j];
        block_.ySquared[j] = column_.ySquared[s];
        block_.envelope[j] = column_.envelope[s];
        block_.ripple[j] = column_.ripple[s];
        block_.height[j] = column_.height[s];
        block_.heightProven[j] = column_.proven[s];
    }
}

// The chunk's y values once, then each column in blocks: the points the kernel proves give
// their pixels at once, the others go to projectGridPoint in their place, so that an error
// still comes from the first point the in-order renderer would raise it at (a proven point
// raises none). A chunk of whole columns whose rows share heights (HeightSharing) takes its
// blocks from the sharing, each sharing block's heights from the column's earlier ones.
bool ChunkProjector::computeFast(const Chunk& c, ChunkPixels& out) {
    const PassPlan& plan = *passes_[static_cast<size_t>(c.pass)];
    const Single* ys = nullptr;
    const HeightSharing* sharing = nullptr;
    if (yValues_ && !(*yValues_)[static_cast<size_t>(c.pass)].empty()) {
        ys = (*yValues_)[static_cast<size_t>(c.pass)].data() + c.firstOrdinal % plan.ys.length;
        if (sharing_ && c.rows == plan.ys.length && c.firstOrdinal % plan.ys.length == 0 &&
            !(*sharing_)[static_cast<size_t>(c.pass)].blocks.empty())
            sharing = &(*sharing_)[static_cast<size_t>(c.pass)];
    } else {
        ys_.resize(c.rows);
        Single y = c.y;
        for (uint32_t row = 0; row < c.rows; ++row) {
            ys_[row] = y;
            y = nextLoopValue(y, plan.ys.step);
        }
        ys = ys_.data();
    }
    if (sharing && column_.height.size() < c.rows) {
        column_.ySquared.resize(c.rows);
        column_.envelope.resize(c.rows);
        column_.ripple.resize(c.rows);
        column_.height.resize(c.rows);
        column_.proven.resize(c.rows);
    }
    // Collecting hits, a chunk without the sweep's last point marks its pixels as it goes.
    const bool direct = hits_ && !(c.pass == lastPass_ && c.firstOrdinal <= lastOrdinal_ &&
                                   lastOrdinal_ - c.firstOrdinal < c.points());
    auto markStored = [&](uint32_t k) {
        hits_->first.mark(out.first[k]);
        hits_->second.mark(out.second[k]);
    };
    uint64_t exact = 0;
    uint32_t i = 0;
    Single x = c.x;
    int32_t lastFirst = -2, lastSecond = -2;  // no pixel index
    // Point j of the block, rows row on, the chunk's point i: its pixels stored (and marked when
    // marking directly).
    auto takePoint = [&](uint32_t row, uint32_t j) {
        if (!block_.proven[j]) [[unlikely]] {
            projectExactly(out, i, x, ys[row + j]);
            if (direct) markStored(i);
            return;
        }
        int32_t first = -1, second = -1;
        if (tables_ && tables_->look(block_.screenX[j], block_.secondScreenX[j], block_.screenY[j],
                                     first, second)) [[likely]] {
            out.first[i] = first;
            out.second[i] = out.secondError ? -1 : second;
        } else {
            out.first[i] = pixelIndex(mapping_, block_.screenX[j], block_.screenY[j]);
            secondPixel(out, i, [&] {
                return pixelIndex(mapping_, block_.secondScreenX[j], block_.screenY[j]);
            });
        }
        if (direct) markStored(i);
    };
    // The pixels of the block's count points, rows row on, as projected into block_. Marking
    // directly, the block's pixels come from the tables all at once; a point on the pixel of
    // the point before it marks nothing new (the previous one has marked it: a point left out
    // of the tables has the entry -2, no pixel, and is marked by takePoint).
    auto takeBlock = [&](uint32_t row, uint32_t count, uint32_t proven) {
        exact += count - proven;
        if (direct && tables_) {
            alignas(64) int32_t firsts[FastPointBlock::capacity];
            alignas(64) int32_t seconds[FastPointBlock::capacity];
            const uint64_t slow = tables_->lookBlock(block_, count, firsts, seconds);
            uint64_t newFirst = 0, newSecond = 0;
            for (uint32_t j = 0; j < count; ++j) {
                newFirst |= uint64_t{firsts[j] != lastFirst} << j;
                newSecond |= uint64_t{seconds[j] != lastSecond} << j;
                lastFirst = firsts[j], lastSecond = seconds[j];
            }
            for (uint64_t m = newFirst & ~slow; m != 0; m &= m - 1)
                hits_->first.mark(firsts[std::countr_zero(m)]);
            for (uint64_t m = newSecond & ~slow; m != 0; m &= m - 1)
                hits_->second.mark(seconds[std::countr_zero(m)]);
            const uint32_t base = i;
            for (uint64_t m = slow; m != 0; m &= m - 1) {
                const uint32_t j = static_cast<uint32_t>(std::countr_zero(m));
                i = base + j;
                takePoint(row, j);
            }
            i = base + count;
            return;
        }
        for (uint32_t j = 0; j < count; ++j, ++i) takePoint(row, j);
    };
    try {
        for (uint32_t col = 0; col < c.columns; ++col) {
            local_.point.xSquared = storedSquare(x);
            if (sharing) {
                for (const HeightSharing::Block& b : sharing->blocks) {
                    uint32_t proven = 0;
                    if (b.shared) {
                        takeHeights(*sharing, b.row, b.count);
                        proven = projectFastFromHeights(*fast_, x, ys + b.row, b.count, block_);
                    } else {
                        proven = projectFast(*fast_, x, ys + b.row, b.count, block_);
                        keepHeights(b.row, b.count);
                    }
                    takeBlock(b.row, b.count, proven);
                }
            } else {
                for (uint32_t row = 0; row < c.rows; row += FastPointBlock::capacity) {
                    const uint32_t count = std::min(FastPointBlock::capacity, c.rows - row);
                    takeBlock(row, count, projectFast(*fast_, x, ys + row, count, block_));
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
    if (hits_) return direct;  // marking a pixel twice costs no more than comparing
    dropRepeatedPixels(out.first.data(), i);
    dropRepeatedPixels(out.second.data(), i);
    return false;
}

// A chunk whose computation has failed marks nothing: the drawing is then made again in order.
void ChunkProjector::markHits(const Chunk& c, const ChunkPixels& out) {
    const uint32_t n = out.computed;
    for (uint32_t k = 0; k < n; ++k) hits_->first.mark(out.first[k]);
    uint32_t before = n;
    if (c.pass == lastPass_ && n > 0 && c.firstOrdinal + n - 1 == lastOrdinal_) before = n - 1;
    for (uint32_t k = 0; k < before; ++k) hits_->second.mark(out.second[k]);
    if (before < n) {
        const int32_t p = out.second[before];
        hits_->hasLast = true;
        hits_->lastPixel = p;
        hits_->lastHitBefore = hits_->second.has(p);
        hits_->second.mark(p);
    }
}

void ChunkProjector::compute(const Chunk& c, size_t slot) {
    if (!hits_) {
        computeInto(c, results_[slot]);
        return;
    }
    computeInto(c, own_);
    ChunkPixels& result = results_[slot];
    result.computed = own_.computed;
    result.secondError = own_.secondError;
    result.secondErrorAt = own_.secondErrorAt;
}

void ChunkProjector::computeInto(const Chunk& c, ChunkPixels& out) {
    out.computed = 0;
    out.secondError = nullptr;
    if (fast_) {
        const bool marked = computeFast(c, out);
        if (hits_ && !marked && !out.secondError) markHits(c, out);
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
    if (hits_ && !out.secondError) markHits(c, out);
}

}  // namespace tolvenik
