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

// pixelIndex for the screen coordinates of the points the double kernel proves, by table: they
// are integers of magnitude below 1400 (fast_projection.cpp), and the mapping takes x and y
// apart (mapToPixel's column depends on x alone, its row on y alone, and the viewport's test is
// one on the column and one on the row). So the tables hold, for every integer from -reach to
// reach - 1, the column (or -1 outside the viewport's columns) and the row's first index (or -1),
// each from mapToPixel itself; an integer beyond them takes pixelIndex.
class PixelTables {
  public:
    static constexpr int32_t reach = 2048;

    // Nothing when mapToPixel raises an error for one of the integers.
    static std::optional<PixelTables> of(const GraphicsState& mapping);

    // The pixel indices of (firstX, y) and (secondX, y), integers held as Singles; false when one
    // of them lies beyond the tables.
    bool look(Single firstX, Single secondX, Single y, int32_t& first, int32_t& second) const {
        const uint32_t a = static_cast<uint32_t>(static_cast<int32_t>(firstX) + reach);
        const uint32_t b = static_cast<uint32_t>(static_cast<int32_t>(secondX) + reach);
        const uint32_t c = static_cast<uint32_t>(static_cast<int32_t>(y) + reach);
        if ((a | b | c) >= 2 * reach) [[unlikely]]
            return false;
        const int32_t r = row_[c], p = column_[a], q = column_[b];
        first = (p | r) < 0 ? -1 : r + p;
        second = (q | r) < 0 ? -1 : r + q;
        return true;
    }

    // look for a block's first count points, all at once (lookPixelsPortable's contract: -2 and
    // a bit of the result for a point not proven or beyond the tables), with AVX-512 where the
    // processor has it.
    uint64_t lookBlock(const FastPointBlock& b, uint32_t count, int32_t* first,
                       int32_t* second) const {
        return (wide_ ? lookPixelsAvx512 : lookPixelsPortable)(column_.data(), row_.data(), reach,
                                                               b, count, first, second);
    }

  private:
    std::vector<int32_t> column_, row_;
    bool wide_ = false;
};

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

// The pixels one eye's points have hit, a bit a pixel, and one bit more that every point off the
// viewport sets (so that marking needs no test).
class HitBits {
  public:
    static constexpr uint32_t offViewport = pictureWidth * pictureHeight;
    HitBits() : words_(offViewport / 64 + 1, 0) {}
    // Marks the pixel index p, or the bit off the viewport for p < 0.
    void mark(int32_t p) {
        const uint32_t i = p < 0 ? offViewport : static_cast<uint32_t>(p);
        words_[i >> 6] |= uint64_t{1} << (i & 63);
    }
    bool has(int32_t p) const {
        const uint32_t i = static_cast<uint32_t>(p);
        return p >= 0 && (words_[i >> 6] >> (i & 63) & 1) != 0;
    }
    // Word k of the raster's pixels (64 k to 64 k + 63), k < offViewport / 64.
    uint64_t word(size_t k) const { return words_[k]; }

  private:
    std::vector<uint64_t> words_;
};

// What one worker gives back when no one watches the drawing: the pixels each eye's points hit.
// The worker that computes the sweep's last point also gives that point's second-eye pixel and
// whether its own earlier points of the second eye had hit that pixel already.
struct WorkerHits {
    HitBits first, second;
    bool hasLast = false;
    int32_t lastPixel = -1;
    bool lastHitBefore = false;
};

// Sets to -1 each of the n entries equal to the entry before it.
void dropRepeatedPixels(int32_t* pixels, uint32_t n);

// Every value a pass's y loop visits, for loops of at most maxKept values (else nothing): the
// same values for every column, computed once instead of once per chunk.
std::vector<Single> passYValues(const PassPlan& plan, uint64_t maxKept);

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
    };
    std::vector<uint32_t> source;  // per row: the earlier row of the same magnitude, or the row
    std::vector<Block> blocks;     // the column's rows in order; empty when no block shares
};

// The sharing for a column whose rows have the y values ys (a pass's, from passYValues); runs
// of fewer than minimumRun sharing rows compute their own heights, as a short block costs more
// than it saves.
HeightSharing heightSharing(const std::vector<Single>& ys, uint32_t minimumRun = 8);

// One result slot per ring slot of the sweep, each holding up to chunkPoints points.
std::vector<ChunkPixels> chunkPixelSlots(size_t slotCount, uint32_t chunkPoints);

// A worker's computation: its own copies of the program's variables and of the mapping.
//
// With a double kernel (fast_projection.h) each point it proves is taken from it, and only the
// others are projected by projectGridPoint; their number is added to `fallbacks` if given.
// `yValues`, when given, holds per pass every y value its loop visits (or nothing, for a loop
// too long to keep), shared by the workers: see passYValues; `sharing`, when given with it, per
// pass the heights its columns share (heightSharing of that pass's y values), used for chunks
// of whole columns.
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
                   const std::vector<std::vector<Single>>* yValues = nullptr,
                   const std::vector<HeightSharing>* sharing = nullptr)
        : local_(state),
          mapping_(mapping),
          secondEyeOffset_(secondEyeOffset),
          passes_(passes),
          results_(results),
          fast_(fast),
          tables_(fast ? PixelTables::of(mapping) : std::nullopt),
          fallbacks_(fallbacks),
          yValues_(yValues),
          sharing_(sharing) {}

    void compute(const Chunk& chunk, size_t slot) override;

    // From now on each computed chunk's pixels are marked in `hits` instead (repeats are not
    // dropped); the point `lastOrdinal` of pass `lastPass` is the sweep's last. The pixels the
    // worker needs to hold meanwhile go to a scratch chunk of its own, of up to chunkPoints
    // points; of the result slot only `computed` and the second eye's error are set. So the
    // sweep's ring can be much longer than its slots' pixels would allow, and a worker held up
    // does not stop the others.
    void collectHits(WorkerHits* hits, int lastPass, uint64_t lastOrdinal, uint32_t chunkPoints) {
        hits_ = hits;
        lastPass_ = lastPass;
        lastOrdinal_ = lastOrdinal;
        own_.first.resize(chunkPoints);
        own_.second.resize(chunkPoints);
    }

  private:
    // Point i of the chunk by projectGridPoint (xSquared already set for x).
    void projectExactly(ChunkPixels& out, uint32_t i, Single x, Single y);
    // True when it has marked the chunk's hits itself.
    bool computeFast(const Chunk& chunk, ChunkPixels& out);
    void computeInto(const Chunk& chunk, ChunkPixels& out);
    void markHits(const Chunk& chunk, const ChunkPixels& out);
    // Where the column's rows have heights of the kernel's own for later rows to share.
    void keepHeights(uint32_t row, uint32_t count);
    void takeHeights(const HeightSharing& sharing, uint32_t row, uint32_t count);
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
    const std::optional<PixelTables> tables_;
    std::atomic<uint64_t>* const fallbacks_;
    const std::vector<std::vector<Single>>* const yValues_;
    const std::vector<HeightSharing>* const sharing_;
    // The heights of the current column's rows that compute their own, for those that share.
    struct ColumnHeights {
        std::vector<Single> ySquared, envelope, ripple, height;
        std::vector<int32_t> proven;
    } column_;
    std::vector<Single> ys_;
    FastPointBlock block_;
    WorkerHits* hits_ = nullptr;
    ChunkPixels own_;
    int lastPass_ = -1;
    uint64_t lastOrdinal_ = 0;
};

}  // namespace tolvenik
