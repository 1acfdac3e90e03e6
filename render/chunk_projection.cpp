#include "render/chunk_projection.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <type_traits>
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
    return loopValues(plan.ys, maxKept);
}

std::vector<Single> loopValues(const LoopTrace& loop, uint64_t maxKept) {
    std::vector<Single> values;
    if (loop.length > maxKept) return values;
    values.resize(loop.length);
    Single v = loop.start;
    for (Single& out : values) {
        out = v;
        advanceCountingLoop(v, loop.step);
    }
    return values;
}

namespace {

// The indices of `values` ordered by magnitude (the Single's bits without the sign), each equal
// magnitude's indices in order, with the magnitude beside each.
std::vector<std::pair<uint32_t, uint32_t>> byMagnitude(const std::vector<Single>& values) {
    std::vector<std::pair<uint32_t, uint32_t>> order(values.size());
    for (uint32_t i = 0; i < values.size(); ++i)
        order[i] = {std::bit_cast<uint32_t>(values[i]) & 0x7fffffffu, i};
    std::sort(order.begin(), order.end());
    return order;
}

}  // namespace

HeightSharing heightSharing(const std::vector<Single>& ys, uint32_t minimumRun) {
    HeightSharing h;
    const uint32_t n = static_cast<uint32_t>(ys.size());
    h.source.resize(n);
    // Every row after the first of its magnitude takes that first one as its source.
    const std::vector<std::pair<uint32_t, uint32_t>> order = byMagnitude(ys);
    for (uint32_t k = 0; k < n; ++k) {
        const bool first = k == 0 || order[k].first != order[k - 1].first;
        h.source[order[k].second] = first ? order[k].second : h.source[order[k - 1].second];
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
        bool mirrored = shares[r];
        for (uint32_t k = r + 1; k < end && mirrored; ++k)
            mirrored = h.source[k] + (k - r) == h.source[r];
        h.blocks.push_back({r, end - r, shares[r], mirrored});
        any = any || shares[r];
        r = end;
    }
    if (!any) h.blocks.clear();
    return h;
}

ColumnPairing columnPairing(std::vector<Single> xs) {
    ColumnPairing p;
    const uint32_t n = static_cast<uint32_t>(xs.size());
    // A counting loop's values are strictly monotone, so at most two share a magnitude, x and -x.
    const std::vector<std::pair<uint32_t, uint32_t>> order = byMagnitude(xs);
    std::vector<uint32_t> mirror(n, ColumnPairing::alone);
    bool any = false;
    for (uint32_t k = 0; k + 1 < n; ++k) {
        if (order[k].first != order[k + 1].first) continue;
        mirror[order[k].second] = order[k + 1].second;
        mirror[order[k + 1].second] = order[k].second;
        any = true;
    }
    if (any) {
        for (uint32_t c = 0; c < n; ++c) {
            if (mirror[c] == ColumnPairing::alone)
                p.units.push_back({c, ColumnPairing::alone});
            else if (mirror[c] > c)
                p.units.push_back({c, mirror[c]});
        }
    }
    p.xs = std::move(xs);
    return p;
}

bool PixelTables::mapsTheTables(const GraphicsState& mapping) {
    const Viewport& vp = mapping.viewport;
    if (vp.left < 0 || vp.top < 0 || vp.right >= pictureWidth || vp.bottom >= pictureHeight)
        return false;
    const LogicalWindow& w = mapping.window;
    if (!w.active) return true;  // the offsets are the integers themselves
    // mapToPixel raises an error only where a rounded offset (v - origin) * scale leaves 32 bits;
    // |v - origin| is at most reach + |origin|, and a bound of 2^30 leaves the products'
    // roundings far behind.
    auto fits = [](double origin, double scale) {
        return (reach + std::fabs(origin)) * std::fabs(scale) < 0x1p30;
    };
    return fits(w.xMin, w.scaleX) && fits(w.yMin, w.scaleY) && fits(w.yMax, w.scaleY);
}

namespace {

// A table's entries for the integers lo..hi, whose classes are known at both ends. An entry's
// class is its pixel coordinate, or one value for every coordinate before the viewport and one
// for every coordinate after it; the coordinate is monotone in the integer (pixelColumnOf), so
// the class is too, and where two integers' classes agree, every integer between them has that
// class. So only the integers where the class changes, and the halvings that find them, are
// mapped: about one a pixel of the viewport, not one an integer of the reach.
template <class ClassOf>
void fillMonotone(int32_t* entries, int32_t lo, int32_t hi, int32_t classLo, int32_t classHi,
                  const ClassOf& classOf, int32_t (*entryOf)(int32_t)) {
    if (classLo == classHi) {
        std::fill(entries + lo, entries + hi + 1, entryOf(classLo));
        return;
    }
    if (hi - lo <= 1) {
        entries[lo] = entryOf(classLo);
        entries[hi] = entryOf(classHi);
        return;
    }
    const int32_t mid = lo + (hi - lo) / 2;
    const int32_t classMid = classOf(mid);
    fillMonotone(entries, lo, mid, classLo, classMid, classOf, entryOf);
    fillMonotone(entries, mid, hi, classMid, classHi, classOf, entryOf);
}

// The classes before and after the viewport lie outside the 16-bit coordinates.
constexpr int32_t beforeViewport = -0x10000, afterViewport = 0x10000;

template <class CoordinateOf>
void fillTable(std::vector<int32_t>& table, int32_t reach, int16_t first, int16_t last,
               const CoordinateOf& coordinateOf, int32_t (*entryOf)(int32_t)) {
    const auto classOf = [&](int32_t index) {
        const int32_t c = coordinateOf(static_cast<Single>(index - reach));
        return c < first ? beforeViewport : c > last ? afterViewport : c;
    };
    const int32_t end = static_cast<int32_t>(table.size()) - 1;
    fillMonotone(table.data(), 0, end, classOf(0), classOf(end), classOf, entryOf);
}

}  // namespace

PixelTables::PixelTables(const GraphicsState& mapping) : column_(2 * reach), row_(2 * reach) {
    const Viewport& vp = mapping.viewport;
    fillTable(
        column_, reach, vp.left, vp.right, [&](Single v) { return pixelColumnOf(mapping, v); },
        [](int32_t c) { return c == beforeViewport || c == afterViewport ? -1 : c; });
    fillTable(
        row_, reach, vp.top, vp.bottom, [&](Single v) { return pixelRowOf(mapping, v); },
        [](int32_t c) {
            return c == beforeViewport || c == afterViewport ? -1 : c * int32_t{pictureWidth};
        });
}

PixelTables PixelTables::madeFor(const GraphicsState& mapping) {
    static_assert(std::is_trivially_copyable_v<GraphicsState>);
    static std::mutex mutex;
    static std::optional<std::pair<GraphicsState, PixelTables>> last;
    std::lock_guard lock(mutex);
    // Byte for byte the same mapping maps every value alike (a difference in padding alone only
    // makes the tables again).
    if (!last || std::memcmp(&last->first, &mapping, sizeof mapping) != 0)
        last.emplace(mapping, PixelTables(mapping));
    return last->second;
}

// A point on the same pixel as the point before it changes nothing that point has not changed
// already: the attribute tables are idempotent (fast_renderer.h), and the second eye keeps only
// each pixel's first point. Such repeats, common on fine meshes, are given as -1 and cost the
// drawing thread no raster access. Backwards, so that each comparison is with the previous
// point's own pixel.
void dropRepeatedPixels(int32_t* pixels, uint32_t n) {
    for (uint32_t k = n; k-- > 1;)
        if (pixels[k] == pixels[k - 1]) pixels[k] = -1;
}

void ChunkProjector::projectExactly(Single x, Single y, int32_t& first, int32_t& second) {
    const SurfacePoint& point = local_.point;
    projectGridPoint(local_, x, y);
    first = pixelIndex(mapping_, point.screenX, point.screenY);
    second =
        pixelIndex(mapping_, screenXFor(point.horizontal, point.perspective, in_.secondEyeOffset),
                   point.screenY);
}

// Only the height and its proof cross between rows: projectFromHeights reads nothing else of the
// height's steps, and the worker reads only the screen coordinates of a block.
void ChunkProjector::keepHeights(uint32_t row, uint32_t count) {
    if (column_.height.size() < row + count) {
        column_.height.resize(row + count);
        column_.proven.resize(row + count);
    }
    std::copy_n(block_.height, count, column_.height.begin() + row);
    std::copy_n(block_.heightProven, count, column_.proven.begin() + row);
}

void ChunkProjector::takeHeights(const HeightSharing& sharing, const HeightSharing::Block& b) {
    if (b.mirrored) {
        // One run of the column's rows, backwards: copies that vectorise.
        const uint32_t last = sharing.source[b.row], first = last + 1 - b.count;
        std::reverse_copy(column_.height.begin() + first, column_.height.begin() + last + 1,
                          block_.height);
        std::reverse_copy(column_.proven.begin() + first, column_.proven.begin() + last + 1,
                          block_.heightProven);
        return;
    }
    const uint32_t* source = sharing.source.data() + b.row;
    for (uint32_t j = 0; j < b.count; ++j) {
        block_.height[j] = column_.height[source[j]];
        block_.heightProven[j] = column_.proven[source[j]];
    }
}

// Watched: the chunk's pixels in its result slot, each point in its place, repeats dropped at the
// end.
struct ChunkProjector::StorePixels {
    ChunkPixels& out;
    uint32_t next = 0;
    void take(const int32_t* first, const int32_t* second, uint32_t count) {
        std::copy_n(first, count, out.first.begin() + next);
        std::copy_n(second, count, out.second.begin() + next);
        next += count;
    }
    void finish() {
        dropRepeatedPixels(out.first.data(), next);
        dropRepeatedPixels(out.second.data(), next);
    }
};

namespace {

// Bit j set where pixels[j] differs from the entry before it (pixels[j - 1], or `before` for
// j = 0), for j < count. pixels holds a block's capacity entries, all read: the comparisons of a
// whole block, one byte each, vectorise, and eight bytes of 0 or 1 pack into eight bits by one
// product (byte k of the word times 2^(7 (7 - k) + 7) lands on bit 56 + k, no two products on
// the same bit, nothing carried into the top byte).
uint64_t changedPixels(const int32_t* pixels, uint32_t count, int32_t before) {
    constexpr uint32_t n = FastPointBlock::capacity;
    static_assert(n % 8 == 0 && n <= 64);
    alignas(8) uint8_t changed[n];
    changed[0] = pixels[0] != before;
    for (uint32_t j = 1; j < n; ++j) changed[j] = pixels[j] != pixels[j - 1];
    uint64_t mask = 0;
    for (uint32_t k = 0; k < n; k += 8) {
        uint64_t bytes;
        std::memcpy(&bytes, changed + k, 8);
        mask |= ((bytes * 0x0102040810204080u) >> 56) << k;
    }
    return count >= 64 ? mask : mask & ((uint64_t{1} << count) - 1);
}

}  // namespace

// Watched: only each pixel's first point of each eye within the chunk, with its offset, so that the
// drawing thread's loop passes over those alone. Each point's entry is stored and counted only when
// one of its pixels is new to the chunk, without a branch on the pixels: a point off the
// viewport (-1) tests the bit off the viewport, which is always set.
struct ChunkProjector::KeepNewHits {
    KeptHits& out;
    uint64_t* firstSeen;
    uint64_t* secondSeen;
    uint32_t next = 0;
    uint32_t kept = 0;
    void take(const int32_t* first, const int32_t* second, uint32_t count) {
        uint32_t* offset = out.offset.get();
        int32_t* keptFirst = out.first.get();
        int32_t* keptSecond = out.second.get();
        for (uint32_t j = 0; j < count; ++j) {
            const int32_t p = first[j], q = second[j];
            const uint32_t i = p < 0 ? HitBits::offViewport : static_cast<uint32_t>(p);
            const uint32_t l = q < 0 ? HitBits::offViewport : static_cast<uint32_t>(q);
            const uint64_t bitP = uint64_t{1} << (i & 63), bitQ = uint64_t{1} << (l & 63);
            const bool newP = (firstSeen[i >> 6] & bitP) == 0;
            firstSeen[i >> 6] |= bitP;
            const bool newQ = (secondSeen[l >> 6] & bitQ) == 0;
            secondSeen[l >> 6] |= bitQ;
            offset[kept] = next + j;
            keptFirst[kept] = newP ? p : -1;
            keptSecond[kept] = newQ ? q : -1;
            kept += static_cast<uint32_t>(newP | newQ);
        }
        next += count;
    }
    // The count, and the bits of the chunk's pixels cleared for the next chunk.
    void finish() {
        out.count = kept;
        for (uint32_t k = 0; k < kept; ++k) {
            if (const int32_t p = out.first[k]; p >= 0) firstSeen[p >> 6] = 0;
            if (const int32_t q = out.second[k]; q >= 0) secondSeen[q >> 6] = 0;
        }
    }
};

// Unwatched: each pixel marked in the worker's hit maps, but for a point on the pixel of the
// point before it, which the previous one has marked already. The blocks' arrays hold capacity
// entries.
struct ChunkProjector::MarkHits {
    WorkerHits& hits;
    int32_t lastFirst = -2, lastSecond = -2;  // no pixel index
    void take(const int32_t* first, const int32_t* second, uint32_t count) {
        const uint64_t newFirst = changedPixels(first, count, lastFirst);
        const uint64_t newSecond = changedPixels(second, count, lastSecond);
        lastFirst = first[count - 1], lastSecond = second[count - 1];
        for (uint64_t m = newFirst; m != 0; m &= m - 1) hits.first.mark(first[std::countr_zero(m)]);
        for (uint64_t m = newSecond; m != 0; m &= m - 1)
            hits.second.mark(second[std::countr_zero(m)]);
    }
    void finish() {}
};

void ChunkProjector::projectBlock(Single x, const Single* ys, uint32_t count, bool heightsGiven,
                                  bool keep, uint32_t row, int32_t* first, int32_t* second) {
    if (!in_.kernel) {
        for (uint32_t j = 0; j < count; ++j) projectExactly(x, ys[j], first[j], second[j]);
        exact_ += count;
        return;
    }
    const FastProjection& k = in_.kernel->projection;
    const uint32_t proven = heightsGiven ? projectFastFromHeights(k, x, ys, count, block_)
                                         : projectFast(k, x, ys, count, block_);
    if (keep) keepHeights(row, count);
    exact_ += count - proven;
    // The points not proven, and any beyond the tables, are left as -2.
    const uint64_t slow =
        in_.kernel->tables.lookBlock(k.kernels->lookPixels, block_, count, first, second);
    for (uint64_t m = slow; m != 0; m &= m - 1) {
        const uint32_t j = static_cast<uint32_t>(std::countr_zero(m));
        if (block_.proven[j]) {
            first[j] = pixelIndex(mapping_, block_.screenX[j], block_.screenY[j]);
            second[j] = pixelIndex(mapping_, block_.secondScreenX[j], block_.screenY[j]);
        } else {
            projectExactly(x, ys[j], first[j], second[j]);
        }
    }
}

template <typename Sink>
void ChunkProjector::projectColumn(Single x, const Single* ys, uint32_t rows,
                                   const HeightSharing* sharing, bool keepAll, Sink& sink) {
    // Every entry set: the sinks read whole blocks.
    alignas(64) int32_t first[FastPointBlock::capacity] = {};
    alignas(64) int32_t second[FastPointBlock::capacity] = {};
    local_.point.xSquared = storedSquare(x);
    if (sharing) {
        for (const HeightSharing::Block& b : sharing->blocks) {
            if (b.shared) takeHeights(*sharing, b);
            projectBlock(x, ys + b.row, b.count, b.shared, keepAll || !b.shared, b.row, first,
                         second);
            sink.take(first, second, b.count);
        }
        return;
    }
    for (uint32_t row = 0; row < rows; row += FastPointBlock::capacity) {
        const uint32_t count = std::min(FastPointBlock::capacity, rows - row);
        projectBlock(x, ys + row, count, false, keepAll, row, first, second);
        sink.take(first, second, count);
    }
}

template <typename Sink>
void ChunkProjector::projectMirror(Single x, const Single* ys, uint32_t rows, Sink& sink) {
    // Every entry set: the sinks read whole blocks.
    alignas(64) int32_t first[FastPointBlock::capacity] = {};
    alignas(64) int32_t second[FastPointBlock::capacity] = {};
    local_.point.xSquared = storedSquare(x);
    for (uint32_t row = 0; row < rows; row += FastPointBlock::capacity) {
        const uint32_t count = std::min(FastPointBlock::capacity, rows - row);
        std::copy_n(column_.height.begin() + row, count, block_.height);
        std::copy_n(column_.proven.begin() + row, count, block_.heightProven);
        projectBlock(x, ys + row, count, true, false, row, first, second);
        sink.take(first, second, count);
    }
}

// The chunk's y values once, then each column in blocks. A chunk of whole columns whose rows
// share heights (HeightSharing) takes its blocks from the sharing, each sharing block's heights
// from the column's earlier ones. A paired pass's chunk is one of units: each unit's column,
// then its mirror from the column's heights.
template <typename Sink>
void ChunkProjector::project(const Chunk& c, Sink& sink) {
    const size_t pass = static_cast<size_t>(c.pass);
    const PassPlan& plan = *in_.passes[pass];
    const SweepKernel* kernel = in_.kernel;
    const Single* ys = nullptr;
    const HeightSharing* sharing = nullptr;
    if (kernel && !kernel->yValues[pass].empty()) {
        ys = kernel->yValues[pass].data() + c.firstOrdinal % plan.ys.length;
        if (!kernel->sharing.empty() && c.rows == plan.ys.length &&
            c.firstOrdinal % plan.ys.length == 0 && !kernel->sharing[pass].blocks.empty())
            sharing = &kernel->sharing[pass];
    } else {
        // The loops' steps raise nothing here: tracing the loops has made them all.
        ys_.resize(c.rows);
        Single y = c.y;
        for (uint32_t row = 0; row < c.rows; ++row) {
            ys_[row] = y;
            y = nextLoopValue(y, plan.ys.step);
        }
        ys = ys_.data();
    }
    exact_ = 0;
    if (kernel && kernel->paired(pass)) {
        const ColumnPairing& pairing = kernel->pairing[pass];
        const uint64_t firstUnit = c.firstOrdinal / plan.ys.length;
        uint64_t mirrored = 0;
        for (uint64_t u = firstUnit; u < firstUnit + c.columns; ++u) {
            const ColumnPairing::Unit unit = pairing.units[u];
            const bool hasMirror = unit.mirror != ColumnPairing::alone;
            projectColumn(pairing.xs[unit.column], ys, c.rows, sharing, hasMirror, sink);
            if (!hasMirror) continue;
            projectMirror(pairing.xs[unit.mirror], ys, c.rows, sink);
            ++mirrored;
        }
        if (in_.mirroredColumns && mirrored)
            in_.mirroredColumns->fetch_add(mirrored, std::memory_order_relaxed);
    } else {
        Single x = c.x;
        for (uint32_t col = 0; col < c.columns; ++col) {
            projectColumn(x, ys, c.rows, sharing, false, sink);
            advanceCountingLoop(x, plan.xs.step);
        }
    }
    sink.finish();
    if (in_.fallbacks) in_.fallbacks->fetch_add(exact_, std::memory_order_relaxed);
}

void ChunkProjector::compute(const Chunk& c, size_t slot) {
    // A paired pass's chunks give more points than their slot holds, in another order.
    if (!hits_ && in_.kernel && in_.kernel->paired(static_cast<size_t>(c.pass)))
        throw std::logic_error("ChunkProjector: a paired pass is only for marking hits");
    if (hits_) {
        MarkHits sink{*hits_};
        project(c, sink);
    } else if (kept_) {
        KeptHits& out = (*kept_)[slot];
        out.makeRoom(c.points());
        // Cleared whole after a chunk that did not finish.
        if (!seenClear_) {
            firstSeen_.assign(HitBits::offViewport / 64 + 1, 0);
            secondSeen_.assign(HitBits::offViewport / 64 + 1, 0);
        }
        constexpr uint64_t offBit = uint64_t{1} << (HitBits::offViewport & 63);
        firstSeen_.back() = secondSeen_.back() = offBit;
        seenClear_ = false;
        KeepNewHits sink{out, firstSeen_.data(), secondSeen_.data()};
        project(c, sink);
        seenClear_ = true;
    } else {
        StorePixels sink{(*results_)[slot]};
        project(c, sink);
    }
}

}  // namespace tolvenik
