// Heights shared between rows whose y values are exact negatives, and between columns whose x
// values are: the sharing pairs only rows (columns) of the same magnitude, and a worker that
// shares gives value for value what one that does not gives, in the kernel's stored values and
// in the pixels of each eye.
#include <gtest/gtest.h>

#include <bit>
#include <iterator>
#include <memory>
#include <vector>

#include "console/text_screen.h"
#include "render/chunk_projection.h"
#include "render/fast_projection.h"
#include "render/loop_trace.h"
#include "tests/support/recording_display.h"
#include "tests/support/scene_setup.h"

namespace tolvenik {
namespace {

// Values are compared by bit pattern because == would call 0 and -0 equal and would find a NaN
// different from itself, and the tests below need both cases settled exactly.
uint32_t bits(Single s) {
    return std::bit_cast<uint32_t>(s);
}

// A loop's start, limit and step, with the number of values whose magnitude occurred earlier in
// the loop. The row tests read the loop as y values and the pairing test reads the same loop as x
// values, so the count serves both.
struct Grid {
    const char* name;
    Single yStart, yLimit, dy;
    uint32_t sharedRows;  // rows expected to share; ~0u: not stated
};

// Zero is a real expectation (no sharing at all), so a separate value marks the grids whose count
// is left open.
constexpr uint32_t unstated = ~0u;

// -30..30 by 0.25: 241 exact multiples, 0 in the middle, the 120 above it mirror those below.
// -10..30 by 0.5: the 20 values in (0, 10] mirror the negatives. 5..60: no negative at all.
// 20..-20 by -0.5: 81 values, 40 mirrored. 0.1 and 0.3 accumulate rounding errors, so their
// values are not all exact negatives of each other (whatever pairs there are, they must agree).
// Beyond |y| = 300 the kernel proves nothing, a mirrored row no more than its source.
const Grid grids[] = {
    {"symmetric quarter", -30, 30, 0.25f, 120}, {"lopsided halves", -10, 30, 0.5f, 20},
    {"all positive", 5, 60, 0.25f, 0},          {"descending", 20, -20, -0.5f, 40},
    {"tenths", -30, 30, 0.1f, unstated},        {"three tenths", -29.7f, 29.7f, 0.3f, unstated},
    {"long column", -300, 300, 0.25f, 1200},    {"beyond the proof's square", -310, 310, 0.5f, 620},
};

// Two workers' marks, word for word.
void expectSameMarks(const WorkerHits& got, const WorkerHits& want) {
    // A failed ASSERT returns from this helper but not from the test that called it, so the caller
    // goes on to its next grid and one run can report several differing cases.
    for (size_t w = 0; w < HitBits::offViewport / 64; ++w) {
        ASSERT_EQ(got.first.word(w), want.first.word(w)) << w;
        ASSERT_EQ(got.second.word(w), want.second.word(w)) << w;
    }
}

struct Scene {
    Single a, b;
};
const Scene scenes[] = {{25, 30}, {80, 170}, {-45, 95}};
// A negative, zero, a fraction and a value just inside 300, so that the row test meets proven
// points near the edge of the square as well as in its middle.
const Single xs[] = {-25, 0, 7.75f, 299.5f};

// Only the plan's y loop is filled in, which is enough to list its values. The longest grid, -300
// to 300 by 0.25, has 2401 values, far below the 65536 passed along.
std::vector<Single> valuesOf(const Grid& g) {
    PassPlan plan;
    plan.ys = traceLoop(g.yStart, g.yLimit, g.dy, 1);
    return passYValues(plan, 1u << 16);
}

// The blocks are walked in order while the test rebuilds which block holds which row. That lets it
// check three things together: the blocks tile the rows, a shared row points back to a computed
// one, and the flags of a block agree with its sources.
TEST(FastHeightSharing, PairsOnlyRowsOfTheSameMagnitudeFromEarlierBlocks) {
    for (const Grid& g : grids) {
        SCOPED_TRACE(g.name);
        const std::vector<Single> ys = valuesOf(g);
        const HeightSharing h = heightSharing(ys);
        ASSERT_EQ(h.source.size(), ys.size());
        // -1 stands for a row no block has covered yet, so a source that fell into a gap between
        // blocks is caught before its block number is used as an index.
        std::vector<int> blockOf(ys.size(), -1);
        uint32_t next = 0, shared = 0;
        for (size_t b = 0; b < h.blocks.size(); ++b) {
            const HeightSharing::Block& block = h.blocks[b];
            // Each block must begin where the one before it ended. Together with the final
            // comparison of next with the row count, this means no row is skipped or covered
            // twice.
            EXPECT_EQ(block.row, next);
            EXPECT_GT(block.count, 0u);
            EXPECT_LE(block.count, FastPointBlock::capacity);
            next = block.row + block.count;
            // A block counts as mirrored when it is shared and its sources fall by one from row to
            // row, so they form one run read backwards. A shared block of a single row qualifies,
            // as the loop then has nothing to refute.
            bool descending = block.shared;
            for (uint32_t r = block.row + 1; r < next && r < ys.size(); ++r)
                descending = descending && h.source[r] == h.source[r - 1] - 1;
            EXPECT_EQ(block.mirrored, descending) << "block at " << block.row;
            // The second bound matters because the checks above do not stop the test: a block with
            // too large a count must not lead to reads past the end of ys.
            for (uint32_t r = block.row; r < next && r < ys.size(); ++r) {
                blockOf[r] = static_cast<int>(b);
                const uint32_t s = h.source[r];
                // A row that computes its own heights names itself as its source, so the source
                // table has a meaningful entry for every row.
                if (!block.shared) {
                    EXPECT_EQ(s, r);
                    continue;
                }
                ++shared;
                ASSERT_LT(s, r);
                // The mask clears the sign bit and leaves the magnitude: -30 is 0xc1f00000 and 30
                // is 0x41f00000, and both become 0x41f00000. Values that differ by one rounding
                // step do not match.
                EXPECT_EQ(bits(ys[s]) & 0x7fffffffu, bits(ys[r]) & 0x7fffffffu) << r;
                ASSERT_GE(blockOf[s], 0);
                // The source must itself be computed, not shared. Sharing is thus one step deep,
                // and a row's heights do not wait on a chain of other shared rows.
                EXPECT_FALSE(h.blocks[static_cast<size_t>(blockOf[s])].shared) << r;
            }
        }
        // An empty block list is accepted here, but it leaves the shared count at 0, so a grid
        // that states a larger count still fails just below.
        if (!h.blocks.empty()) {
            EXPECT_EQ(next, ys.size());
        }
        if (g.sharedRows != unstated) {
            EXPECT_EQ(shared, g.sharedRows);
        }
        // Row 120 holds 0, so row 121 (0.25) takes its heights from row 119 (-0.25), which is 240
        // - 121, and row 240 takes them from row 0. With sources falling by one throughout, every
        // shared block must be flagged as mirrored.
        if (g.sharedRows == 120) {
            for (uint32_t r = 121; r < 241; ++r) EXPECT_EQ(h.source[r], 240 - r);
            for (const HeightSharing::Block& block : h.blocks)
                EXPECT_EQ(block.mirrored, block.shared) << "block at " << block.row;
        }
    }
}

// Every value a row's own projection stores, against the same row's projection from the heights
// of its source row: given every value of the height's steps, or the height and its proof alone
// (what a worker hands on), the earlier steps' fields then holding a marker that must stay.
TEST(FastHeightSharing, KernelsFromSharedHeightsStoreWhatTheirOwnStore) {
    // This is a quiet NaN with a recognisable payload. Arithmetic on it gives NaN and not a
    // plausible number, so a kernel that read one of these fields would spoil its results visibly,
    // and one that wrote to it would change the bits.
    const Single marker = std::bit_cast<Single>(0x7fc01234u);
    for (const bool heightAlone : {false, true})
        for (const ProjectionKernels* kernel : runnableKernels()) {
            for (const Scene& scene : scenes) {
                const ProgramState state = testing::programStateFor(scene.a, scene.b, 1, 1);
                // The constants are built once with portable arithmetic and handed to each
                // runnable kernel, so the kernels start from the same numbers.
                const std::optional<FastProjection> k = fastProjectionFor(
                    state, -state.scene.eyeOffset, ProjectionArithmetic::portable);
                ASSERT_TRUE(k);
                for (const Grid& g : grids) {
                    const std::vector<Single> ys = valuesOf(g);
                    const HeightSharing h = heightSharing(ys);
                    for (const Single x : xs) {
                        SCOPED_TRACE(::testing::Message()
                                     << kernel->name << " " << g.name << " a " << scene.a << " x "
                                     << x << (heightAlone ? " height alone" : ""));
                        // Each row's own projection, one row at a time.
                        std::vector<FastPointBlock> own(ys.size());
                        // Each row gets a block to itself, so its results lie in slot 0, which is
                        // why the expected values below are read at [0] while the shared block is
                        // read at [j]. A result that depended on its place in a block would show
                        // up as a difference.
                        for (size_t r = 0; r < ys.size(); ++r)
                            kernel->project(*k, x, &ys[r], 1, own[r]);
                        for (const HeightSharing::Block& b : h.blocks) {
                            if (!b.shared) continue;
                            FastPointBlock block;
                            for (uint32_t j = 0; j < b.count; ++j) {
                                // The heights are gathered slot by slot through the source table,
                                // so sources that run backwards still land in the order of the
                                // rows that use them.
                                const FastPointBlock& s = own[h.source[b.row + j]];
                                block.ySquared[j] = heightAlone ? marker : s.ySquared[0];
                                block.envelope[j] = heightAlone ? marker : s.envelope[0];
                                block.ripple[j] = heightAlone ? marker : s.ripple[0];
                                block.height[j] = s.height[0];
                                block.heightProven[j] = s.heightProven[0];
                            }
                            // The y values are the rows' own, sign included; only the heights come
                            // from the source rows.
                            kernel->projectFromHeights(*k, x, ys.data() + b.row, b.count, block);
                            for (uint32_t j = 0; j < b.count; ++j) {
                                const FastPointBlock& e = own[b.row + j];
                                // The proof must agree in both directions: a shared row may
                                // neither lose a proof its own projection has nor gain one it
                                // lacks. Where there is none, the stored values are not compared.
                                ASSERT_EQ(block.proven[j], e.proven[0]) << b.row + j;
                                if (!e.proven[0]) continue;
                                // Both lists keep the same order, so the index in a failure
                                // message names the field: 3 is the height and 10 is
                                // secondScreenX. With the height alone, the first three entries
                                // must still be the marker.
                                const Single got[] = {
                                    block.ySquared[j], block.envelope[j],     block.ripple[j],
                                    block.height[j],   block.depth[j],        block.horizontal[j],
                                    block.vertical[j], block.perspective[j],  block.screenX[j],
                                    block.screenY[j],  block.secondScreenX[j]};
                                const Single want[] = {heightAlone ? marker : e.ySquared[0],
                                                       heightAlone ? marker : e.envelope[0],
                                                       heightAlone ? marker : e.ripple[0],
                                                       e.height[0],
                                                       e.depth[0],
                                                       e.horizontal[0],
                                                       e.vertical[0],
                                                       e.perspective[0],
                                                       e.screenX[0],
                                                       e.screenY[0],
                                                       e.secondScreenX[0]};
                                for (size_t v = 0; v < std::size(got); ++v)
                                    ASSERT_EQ(bits(got[v]), bits(want[v])) << b.row + j << " " << v;
                            }
                        }
                    }
                }
            }
        }
}

// A worker's chunk of whole columns, with and without sharing: the same pixels of each eye and,
// marking hits, the same marks.
TEST(FastHeightSharing, WorkersGiveTheSamePixels) {
    auto screen = std::make_unique<GraphicsScreen>();
    TextScreen text;
    testing::RecordingDisplay display;
    // The mapping is set up first because the pixel tables and the sweep inputs below are built
    // from the screen's state.
    testing::enterProgramMapping(*screen, text, display);
    for (const Scene& scene : scenes) {
        const ProgramState state = testing::programStateFor(scene.a, scene.b, 1, 1);
        const Single eye = -state.scene.eyeOffset;
        const std::optional<FastProjection> fast =
            fastProjectionFor(state, eye, ProjectionArithmetic::automatic);
        ASSERT_TRUE(fast);
        for (const Grid& g : grids) {
            SCOPED_TRACE(::testing::Message() << g.name << " a " << scene.a);
            PassPlan plan;
            plan.xs = traceLoop(-25, 25, 0.75f, 1);
            plan.ys = traceLoop(g.yStart, g.yLimit, g.dy, 1);
            const std::vector<const PassPlan*> passes{&plan};
            const std::vector<Single> ys = passYValues(plan, 1u << 16);
            // The two kernels have the same projection, tables and y values and differ only in the
            // last member, so a difference in pixels can come only from the sharing. The inputs
            // keep their addresses, so both must outlive the projectors.
            const SweepKernel plainKernel{*fast, PixelTables(screen->state), {ys}, {}};
            const SweepKernel sharerKernel{
                *fast, PixelTables(screen->state), {ys}, {heightSharing(ys)}};
            const SweepInputs plainInputs{state, screen->state, eye, passes, &plainKernel};
            const SweepInputs sharerInputs{state, screen->state, eye, passes, &sharerKernel};
            Chunk c;
            c.x = plan.xs.start;
            c.y = plan.ys.start;
            c.columns = 5;
            // The chunk spans all the rows, so the source of a shared row lies in the same chunk.
            // Five columns make the worker go through the shared rows repeatedly, with a different
            // x each time.
            c.rows = static_cast<uint32_t>(plan.ys.length);
            {
                std::vector<ChunkPixels> unshared = chunkPixelSlots(1, c.points());
                std::vector<ChunkPixels> shared = chunkPixelSlots(1, c.points());
                ChunkProjector(plainInputs, unshared).compute(c, 0);
                ChunkProjector(sharerInputs, shared).compute(c, 0);
                EXPECT_EQ(shared[0].first, unshared[0].first);
                EXPECT_EQ(shared[0].second, unshared[0].second);
            }
            // Given hits instead of pixel slots, the projector records marks. This is a separate
            // output, so the same chunk is computed again and checked on its own.
            WorkerHits plainHits, sharerHits;
            ChunkProjector(plainInputs, plainHits).compute(c, 0);
            ChunkProjector(sharerInputs, sharerHits).compute(c, 0);
            expectSameMarks(sharerHits, plainHits);
        }
    }
}

// Every column in exactly one unit, a unit's two columns of one magnitude, the units in the
// order of their first columns; no units where no column has a mirror. The grids are the rows'
// ones, as x values.
TEST(FastColumnPairing, PairsEveryColumnOfTheSameMagnitudeOnce) {
    for (const Grid& g : grids) {
        SCOPED_TRACE(g.name);
        const std::vector<Single> xs = valuesOf(g);
        const ColumnPairing p = columnPairing(xs);
        // The units hold indexes into these values, so the pairing must keep them unchanged and in
        // their original order.
        EXPECT_EQ(p.xs, xs);
        if (g.sharedRows == 0) {
            EXPECT_TRUE(p.units.empty());
        }
        // The count at the end is not reached in this branch. If a grid with mirrors wrongly came
        // back without units, the comparison of all pairs is what would fail.
        if (p.units.empty()) {
            // Then no two columns are of one magnitude.
            for (size_t c = 0; c < xs.size(); ++c)
                for (size_t d = c + 1; d < xs.size(); ++d)
                    ASSERT_NE(bits(xs[c]) & 0x7fffffffu, bits(xs[d]) & 0x7fffffffu)
                        << c << " " << d;
            continue;
        }
        std::vector<int> seen(xs.size(), 0);
        uint32_t mirrors = 0;
        for (size_t u = 0; u < p.units.size(); ++u) {
            const ColumnPairing::Unit unit = p.units[u];
            if (u > 0) {
                // Strictly rising first columns keep the units in the order of the sweep and rule
                // out two units that start with the same column.
                EXPECT_GT(unit.column, p.units[u - 1].column);
            }
            ASSERT_LT(unit.column, xs.size());
            ++seen[unit.column];
            // The marker for a column without a partner is not an index, so it must be dealt with
            // before the bounds check. In the symmetric quarter grid this is column 120, whose
            // value is 0.
            if (unit.mirror == ColumnPairing::alone) continue;
            ASSERT_LT(unit.mirror, xs.size());
            // The earlier column of a pair leads its unit. In the symmetric quarter grid, column
            // 119 (-0.25) leads and column 121 (0.25) is its mirror.
            EXPECT_GT(unit.mirror, unit.column);
            EXPECT_EQ(bits(xs[unit.mirror]) & 0x7fffffffu, bits(xs[unit.column]) & 0x7fffffffu);
            ++seen[unit.mirror];
            ++mirrors;
        }
        for (size_t c = 0; c < xs.size(); ++c) EXPECT_EQ(seen[c], 1) << c;
        // The rows' count applies because columns pair by the same rule: 241 columns with 120
        // mirrors make 121 units, one of them the lone zero.
        if (g.sharedRows != unstated) {
            EXPECT_EQ(mirrors, g.sharedRows);
        }
    }
}

// Every value a column's own projection stores, against its projection from the heights of the
// column of the opposite x, for every kernel, inside the proof's square and beyond it.
TEST(FastColumnPairing, KernelsFromTheMirrorsHeightsStoreWhatTheirOwnStore) {
    // Magnitudes only, as the sign loop below supplies both directions. Zero is left out because
    // it has no opposite column, and 300.5 lies outside the square.
    const Single columns[] = {25, 7.75f, 0.25f, 299.5f, 300.5f};
    for (const ProjectionKernels* kernel : runnableKernels()) {
        for (const Scene& scene : scenes) {
            const ProgramState state = testing::programStateFor(scene.a, scene.b, 1, 1);
            const std::optional<FastProjection> k =
                fastProjectionFor(state, -state.scene.eyeOffset, ProjectionArithmetic::portable);
            ASSERT_TRUE(k);
            for (const Grid& g : grids) {
                const std::vector<Single> ys = valuesOf(g);
                for (const Single x : columns) {
                    for (const Single sign : {1.0f, -1.0f}) {
                        // For 25, the heights go first from 25 to -25 and then from -25 to 25, so
                        // neither sign is favoured as the source.
                        const Single from = sign * x, to = -from;
                        SCOPED_TRACE(::testing::Message() << kernel->name << " " << g.name << " a "
                                                          << scene.a << " x " << to);
                        // The rows go in full blocks, the last one shorter when the count does not
                        // divide evenly, so the kernels are also run with a partly filled block.
                        for (size_t r = 0; r < ys.size(); r += FastPointBlock::capacity) {
                            const uint32_t n = static_cast<uint32_t>(
                                std::min<size_t>(FastPointBlock::capacity, ys.size() - r));
                            FastPointBlock mirror, own;
                            // The order matters: this call fills the block with the opposite
                            // column's heights, and projectFromHeights then reads them and writes
                            // its own results over the rest of the same block.
                            kernel->project(*k, from, ys.data() + r, n, mirror);
                            kernel->project(*k, to, ys.data() + r, n, own);
                            kernel->projectFromHeights(*k, to, ys.data() + r, n, mirror);
                            for (uint32_t j = 0; j < n; ++j) {
                                ASSERT_EQ(mirror.proven[j], own.proven[j]) << r + j;
                                if (!own.proven[j]) continue;
                                // The comparison starts at the height. The earlier steps' fields,
                                // which the row test also covers, are left out here.
                                const Single got[] = {
                                    mirror.height[j],      mirror.depth[j],
                                    mirror.horizontal[j],  mirror.vertical[j],
                                    mirror.perspective[j], mirror.screenX[j],
                                    mirror.screenY[j],     mirror.secondScreenX[j]};
                                const Single want[] = {own.height[j],      own.depth[j],
                                                       own.horizontal[j],  own.vertical[j],
                                                       own.perspective[j], own.screenX[j],
                                                       own.screenY[j],     own.secondScreenX[j]};
                                for (size_t v = 0; v < std::size(got); ++v)
                                    ASSERT_EQ(bits(got[v]), bits(want[v])) << r + j << " " << v;
                            }
                        }
                    }
                }
            }
        }
    }
}

// A worker's marks over a whole pass handed out by its units (columns with their mirrors, rows
// shared or not) against the same pass column by column: the same marks of each eye.
TEST(FastColumnPairing, WorkersMarkTheSamePixels) {
    auto screen = std::make_unique<GraphicsScreen>();
    TextScreen text;
    testing::RecordingDisplay display;
    testing::enterProgramMapping(*screen, text, display);
    // -24.75..24.75 by 0.75: 67 exact multiples, 0 in the middle; -21..31 by 0.75: the columns
    // in [-21, 21] pair, the others are alone.
    const struct { Single xStart, xLimit; } ranges[] = {{-24.75f, 24.75f}, {-21, 31}};
    for (const Scene& scene : scenes) {
        const ProgramState state = testing::programStateFor(scene.a, scene.b, 1, 1);
        const Single eye = -state.scene.eyeOffset;
        const std::optional<FastProjection> fast =
            fastProjectionFor(state, eye, ProjectionArithmetic::automatic);
        ASSERT_TRUE(fast);
        for (const auto& range : ranges) {
            for (const Grid& g : grids) {
                SCOPED_TRACE(::testing::Message()
                             << g.name << " a " << scene.a << " x from " << range.xStart);
                PassPlan plan;
                plan.xs = traceLoop(range.xStart, range.xLimit, 0.75f, 1);
                plan.ys = traceLoop(g.yStart, g.yLimit, g.dy, 1);
                const std::vector<const PassPlan*> passes{&plan};
                const std::vector<Single> ys = passYValues(plan, 1u << 16);
                // Row sharing and column pairing are tested together as well as apart. Both
                // kernels get the same row sharing, so the pairing is the only thing that differs
                // between them.
                for (const bool rowsShared : {false, true}) {
                    const std::vector<HeightSharing> sharing =
                        rowsShared ? std::vector<HeightSharing>{heightSharing(ys)}
                                   : std::vector<HeightSharing>{};
                    const SweepKernel plainKernel{*fast, PixelTables(screen->state), {ys}, sharing};
                    const SweepKernel pairedKernel{*fast,
                                                   PixelTables(screen->state),
                                                   {ys},
                                                   sharing,
                                                   {columnPairing(loopValues(plan.xs, 1u << 16))}};
                    // Without this check, a kernel that declined to pair would run column by
                    // column on both sides, and the comparison would prove nothing. It also guards
                    // the use of pairing[0] below.
                    ASSERT_TRUE(pairedKernel.paired(0));
                    // The counter is new for each case, so the total read after the run belongs to
                    // this one pass.
                    std::atomic<uint64_t> mirrored{0};
                    const SweepInputs plainInputs{state, screen->state, eye, passes, &plainKernel};
                    const SweepInputs pairedInputs{state,         screen->state, eye,      passes,
                                                   &pairedKernel, nullptr,       &mirrored};
                    Chunk whole;
                    whole.x = plan.xs.start;
                    whole.y = plan.ys.start;
                    whole.columns = static_cast<uint32_t>(plan.xs.length);
                    whole.rows = static_cast<uint32_t>(plan.ys.length);
                    Chunk units = whole;
                    // For a paired kernel the chunk's width counts units, not columns. From -24.75
                    // to 24.75 there are 67 columns but 34 units: 33 pairs and the zero.
                    units.columns = static_cast<uint32_t>(pairedKernel.pairing[0].units.size());
                    WorkerHits plainHits, pairedHits;
                    ChunkProjector(plainInputs, plainHits).compute(whole, 0);
                    ChunkProjector(pairedInputs, pairedHits).compute(units, 0);
                    // Each mirror column is one column more than the units account for. From -21
                    // to 31 there are 70 columns in 42 units (28 pairs, the zero and 13 alone), so
                    // the count must be 28, which shows that the mirrors were really used.
                    EXPECT_EQ(mirrored.load(), plan.xs.length - units.columns);
                    // Marks are compared, not pixels point by point, because units visit the
                    // columns in another order than the plain pass does.
                    expectSameMarks(pairedHits, plainHits);
                }
            }
        }
    }
}

}  // namespace
}  // namespace tolvenik
