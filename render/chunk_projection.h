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
#include <memory>
#include <optional>
#include <utility>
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

// pixelIndex for the screen coordinates of the points the double kernel proves, by table: they
// are integers of magnitude below 1400 (fast_projection.cpp), and the mapping takes x and y
// apart (mapToPixel's column depends on x alone, its row on y alone, and the viewport's test is
// one on the column and one on the row). So the tables hold, for every integer from -reach to
// reach - 1, the column (or -1 outside the viewport's columns) and the row's first index (or -1),
// each as mapToPixel gives it; an integer beyond them takes pixelIndex. The mapping must take
// every such integer to a pixel without an error (mapsTheTables).
class PixelTables {
  public:
    static constexpr int32_t reach = 2048;

    explicit PixelTables(const GraphicsState& mapping);
    // The tables for the mapping: a copy of those made last where that was for the same mapping
    // (every drawing of the program's has the same one, and making them costs a small drawing's
    // preparation a good part of its time where Extended is the software type).
    static PixelTables madeFor(const GraphicsState& mapping);
    // Tables made before, from their entries (2 reach each).
    PixelTables(std::vector<int32_t> column, std::vector<int32_t> row)
        : column_(std::move(column)), row_(std::move(row)) {}
    const std::vector<int32_t>& columns() const { return column_; }
    const std::vector<int32_t>& rows() const { return row_; }

    // Whether mapToPixel maps every integer of the tables' reach without an error, and the
    // viewport lies on the raster.
    static bool mapsTheTables(const GraphicsState& mapping);

    // The kernels' lookup (BlockPixelLookup) for a block's first count points.
    uint64_t lookBlock(BlockPixelLookup lookup, const FastPointBlock& b, uint32_t count,
                       int32_t* first, int32_t* second) const {
        return lookup(column_.data(), row_.data(), reach, b, count, first, second);
    }
    // The entries for the integer v, -reach <= v < reach.
    int32_t columnOf(int32_t v) const { return column_[static_cast<size_t>(v + reach)]; }
    int32_t rowOf(int32_t v) const { return row_[static_cast<size_t>(v + reach)]; }

  private:
    std::vector<int32_t> column_, row_;
};

// Every point's pixels of a chunk: per point, the pixel index of each eye or -1 (also for a
// point whose pixel is the previous point's in the chunk, which draws nothing new; see
// dropRepeatedPixels). The drawing takes ChunkHits instead; these are for looking at the
// projection point by point.
struct ChunkPixels {
    std::vector<int32_t> first;
    std::vector<int32_t> second;
};

// A chunk's pixels as the drawing thread takes them, from its workers (KeptHits) or from a
// party that shares no memory with it: only the points that can change anything, in order. Point
// offset[k] of the chunk hits first[k] and second[k] (each a pixel index or -1, not both -1); every
// other point of the chunk hits only pixels an earlier point of the chunk has hit with the same
// eye, which by the idempotence of the tables changes nothing (anaglyph_drawer.h).
struct ChunkHits {
    std::vector<uint32_t> offset;
    std::vector<int32_t> first, second;
    void resize(size_t n) {
        offset.resize(n);
        first.resize(n);
        second.resize(n);
    }
};

// A chunk's hits as a worker of the drawing's own process leaves them in its result slot,
// watched: the first `count` entries of the arrays, as ChunkHits holds them (only the points
// that can change anything). The arrays keep room for a whole chunk, so that a worker stores
// every point's entry without a test and only counts those it keeps; the room is taken by the
// worker that first fills the slot, left unwritten until then, so that the drawing thread
// neither clears nor first touches it.
struct KeptHits {
    std::unique_ptr<uint32_t[]> offset;
    std::unique_ptr<int32_t[]> first, second;
    uint32_t room = 0;
    uint32_t count = 0;
    void makeRoom(uint32_t n) {
        if (room >= n) return;
        // new T[n] leaves the entries unwritten (not every library has make_unique_for_overwrite).
        offset.reset(new uint32_t[n]);
        first.reset(new int32_t[n]);
        second.reset(new int32_t[n]);
        room = n;
    }
};

// The pixels one eye's points have hit, a bit a pixel, and one bit more that every point off the
// viewport sets (so that marking needs no test).
class HitBits {
  public:
    static constexpr uint32_t offViewport = pictureWidth * pictureHeight;
    HitBits() : words_(offViewport / 64 + 1, 0) {}
    void clear() { std::fill(words_.begin(), words_.end(), 0); }
    // Marks the pixel index p, or the bit off the viewport for p < 0.
    void mark(int32_t p) {
        const uint32_t i = p < 0 ? offViewport : static_cast<uint32_t>(p);
        words_[i >> 6] |= uint64_t{1} << (i & 63);
    }
    // Word k of the raster's pixels (64 k to 64 k + 63), k < offViewport / 64.
    uint64_t word(size_t k) const { return words_[k]; }

  private:
    std::vector<uint64_t> words_;
};

// What one worker gives back when no one watches the drawing: the pixels each eye's points hit.
struct WorkerHits {
    HitBits first, second;
    void clear() {
        first.clear();
        second.clear();
    }
};

// Sets to -1 each of the n entries equal to the entry before it.
void dropRepeatedPixels(int32_t* pixels, uint32_t n);

// Every value a pass's y loop visits, for loops of at most maxKept values (else nothing): the
// same values for every column, computed once instead of once per chunk.
std::vector<Single> passYValues(const PassPlan& plan, uint64_t maxKept);
// The same for any traced loop.
std::vector<Single> loopValues(const LoopTrace& loop, uint64_t maxKept);

// Where a column's points can share their heights: a point's ySquared, envelope, ripple and
// height (and the tests of the double kernel on them) depend on its y only through its magnitude
// (ySquared = R(y * y); the grid limit is one on |y|), and the column's x is the same for all its
// points; so a row whose traced y is the exact negative of an earlier row's y (or equal to it)
// takes those values from that row, computed once by the same double operations on the same
// inputs: bit for bit what its own computation would give. Only the later steps (depth,
// horizontal, vertical, perspective, screen) and their tests are the point's own. A point the
// kernel does not prove is projected by projectGridPoint from its own y as before.
struct HeightSharing {
    // One block of a column's rows, at most FastPointBlock::capacity: either every row computes
    // its own heights, or every row takes them from its source row, which lies in an earlier
    // block that computes its own.
    struct Block {
        uint32_t row = 0, count = 0;
        bool shared = false;
        // Shared, and row + j takes its heights from source[row] - j for every j: the block
        // mirrors a run of earlier rows (a column symmetric about 0).
        bool mirrored = false;
    };
    std::vector<uint32_t> source;  // per row: the earlier row of the same magnitude, or the row
    std::vector<Block> blocks;     // the column's rows in order; empty when no block shares
};

// The sharing for a column whose rows have the y values ys (a pass's, from passYValues); runs
// of fewer than minimumRun sharing rows compute their own heights, as a short block costs more
// than it saves.
HeightSharing heightSharing(const std::vector<Single>& ys, uint32_t minimumRun = 8);

// Where a pass's columns can share their heights, as rows do: the height's steps and their tests
// see x only through xSquared = R(x * x) and the test |x| <= gridLimit, both of its magnitude;
// so a column whose x is the exact negative of an earlier column's takes every row's height and
// its proof from that column (computed there by the rows' own steps or their sharing): bit for
// bit what its own steps would give. Only for a sweep no one watches, where the points' order is
// free: a worker computes a column and then its mirror. Each unit is a column and the later column
// of the same magnitude, where the pass has one.
struct ColumnPairing {
    static constexpr uint32_t alone = ~0u;
    struct Unit {
        uint32_t column = 0;
        uint32_t mirror = alone;
    };
    std::vector<Single> xs;   // the pass's x values
    std::vector<Unit> units;  // in the order of their first columns; empty when none pairs
};

// The pairing of a pass's columns with the x values xs (every value its x loop visits).
ColumnPairing columnPairing(std::vector<Single> xs);

// One result slot per ring slot of the sweep, each holding up to chunkPoints points.
std::vector<ChunkPixels> chunkPixelSlots(size_t slotCount, uint32_t chunkPoints);

// The double kernel with what its workers read besides the scene, made once before a sweep:
// the pixel tables, and per pass every y value its loop visits (passYValues; empty for a loop
// too long to keep) and the heights its columns share (heightSharing of those values; none for
// a pass without them or, when sharing is empty, for every pass); for an unwatched sweep, per
// pass the pairing of its columns (none when empty, or for a pass without y values). A paired
// pass's chunks are handed out over its units: chunk column k is unit k, and rows as in the pass.
struct SweepKernel {
    FastProjection projection;
    PixelTables tables;
    std::vector<std::vector<Single>> yValues;
    std::vector<HeightSharing> sharing;
    std::vector<ColumnPairing> pairing = {};

    // Whether pass `pass` is handed out over its column pairing's units.
    bool paired(size_t pass) const {
        return pass < pairing.size() && !pairing[pass].units.empty() && !yValues[pass].empty();
    }
};

// What every worker of a sweep reads; it outlives the workers.
struct SweepInputs {
    const ProgramState& state;
    const GraphicsState& mapping;
    Single secondEyeOffset;
    const std::vector<const PassPlan*>& passes;
    // Nothing: every point by projectGridPoint.
    const SweepKernel* kernel = nullptr;
    // Given, the points left to projectGridPoint are counted here.
    std::atomic<uint64_t>* fallbacks = nullptr;
    // Given, the columns that took their heights from their mirror are counted here.
    std::atomic<uint64_t>* mirroredColumns = nullptr;
};

// A worker's computation, on its own copies of the program's variables and of the mapping: each
// point of a chunk projected once, for the first eye and, from the same working values, the
// second eye's screenX. With a kernel, each point it proves is taken from it and only the others
// are projected by projectGridPoint. Where the proof covers the drawing no point raises an error
// (fast_renderer.h).
//
// Watched, each chunk's hits go to the result slot the sweep names; unwatched, the pixels of
// every chunk are marked in the worker's own hit maps, and the ring carries no pixels, so that
// it can hold the whole sweep and a worker held up does not stop the others.
class ChunkProjector : public OrderedSweep::Worker {
  public:
    // Every point's pixels to the slot the sweep names.
    ChunkProjector(const SweepInputs& inputs, std::vector<ChunkPixels>& results)
        : ChunkProjector(inputs) {
        results_ = &results;
    }
    ChunkProjector(const SweepInputs& inputs, WorkerHits& hits) : ChunkProjector(inputs) {
        hits_ = &hits;
    }
    // Watched, each chunk's hits to the slot the sweep names, only the points that can change
    // anything kept (ChunkHits).
    ChunkProjector(const SweepInputs& inputs, std::vector<KeptHits>& kept)
        : ChunkProjector(inputs) {
        kept_ = &kept;
    }

    void compute(const Chunk& chunk, size_t slot) override;

  private:
    explicit ChunkProjector(const SweepInputs& inputs)
        : in_(inputs), local_(inputs.state), mapping_(inputs.mapping) {}

    struct StorePixels;
    struct KeepNewHits;
    struct MarkHits;

    // The chunk's points, column by column and block by block, each block's pixels to the sink.
    template <typename Sink>
    void project(const Chunk& chunk, Sink& sink);
    // One column's rows of the chunk (ys, the chunk's first row's y value on), keeping every
    // row's heights when `keepAll` (for its mirror), with the pass's row sharing where given.
    template <typename Sink>
    void projectColumn(Single x, const Single* ys, uint32_t rows, const HeightSharing* sharing,
                       bool keepAll, Sink& sink);
    // A column of the same magnitude as the one projectColumn kept: every row from its heights.
    template <typename Sink>
    void projectMirror(Single x, const Single* ys, uint32_t rows, Sink& sink);
    // The pixels of a block's count points, (x, ys[j]), into first and second: by the kernel
    // (with the heights of the rows given, or of their own, kept for later rows when `keep`), or
    // by projectGridPoint.
    void projectBlock(Single x, const Single* ys, uint32_t count, bool heightsGiven, bool keep,
                      uint32_t row, int32_t* first, int32_t* second);
    // Point (x, y) by projectGridPoint (xSquared already set for x): the pixel of each eye.
    void projectExactly(Single x, Single y, int32_t& first, int32_t& second);
    // Where the column's rows have heights of the kernel's own for later rows to share.
    void keepHeights(uint32_t row, uint32_t count);
    void takeHeights(const HeightSharing& sharing, const HeightSharing::Block& block);

    const SweepInputs& in_;
    ProgramState local_;
    GraphicsState mapping_;
    std::vector<ChunkPixels>* results_ = nullptr;
    WorkerHits* hits_ = nullptr;
    std::vector<KeptHits>* kept_ = nullptr;
    // KeepNewHits's pixels hit by the chunk so far, a bit a pixel per eye, with the bit off the
    // viewport always set; clear between chunks.
    std::vector<uint64_t> firstSeen_, secondSeen_;
    bool seenClear_ = false;
    // The heights of the current column's rows that compute their own, and whether the kernel
    // has proven them, for those that share.
    struct ColumnHeights {
        std::vector<Single> height;
        std::vector<int32_t> proven;
    } column_;
    std::vector<Single> ys_;
    FastPointBlock block_;
    uint64_t exact_ = 0;  // points of the chunk left to projectGridPoint
};

}  // namespace tolvenik
