// The hits a worker keeps for the watched drawing: of each chunk, exactly the points whose pixel
// of one eye or the other no earlier point of the same chunk has hit, with their offsets and only
// the new pixels, whatever chunks the same worker and slot took before.
#include <gtest/gtest.h>

#include <memory>
#include <set>
#include <vector>

#include "console/text_screen.h"
#include "render/chunk_projection.h"
#include "render/fast_projection.h"
#include "render/loop_trace.h"
#include "render/ordered_sweep.h"
#include "tests/support/recording_display.h"
#include "tests/support/scene_setup.h"

namespace tolvenik {
namespace {

struct Entry {
    uint32_t offset;
    int32_t first, second;
    bool operator==(const Entry&) const = default;
};

void PrintTo(const Entry& e, std::ostream* os) {
    *os << "{" << e.offset << ", " << e.first << ", " << e.second << "}";
}

// From every point's pixels: a point is kept when either eye's pixel is on the viewport and new
// to the chunk, and gives only the pixels that are.
std::vector<Entry> firstHitsOf(const ChunkPixels& pixels, uint32_t n) {
    std::set<int32_t> seenFirst, seenSecond;
    std::vector<Entry> kept;
    for (uint32_t k = 0; k < n; ++k) {
        const int32_t p = pixels.first[k], q = pixels.second[k];
        const bool newP = p >= 0 && seenFirst.insert(p).second;
        const bool newQ = q >= 0 && seenSecond.insert(q).second;
        if (newP || newQ) kept.push_back({k, newP ? p : -1, newQ ? q : -1});
    }
    return kept;
}

std::vector<Entry> entriesOf(const KeptHits& hits) {
    std::vector<Entry> v;
    for (uint32_t k = 0; k < hits.count; ++k)
        v.push_back({hits.offset[k], hits.first[k], hits.second[k]});
    return v;
}

struct Mesh {
    const char* name;
    Single a, b;
    Single xStart, xLimit, dx, yStart, yLimit, dy;
    uint32_t chunkPoints;
};

// A fine mesh of the program's scene in blocks of a column (many points on one pixel), chunks of
// three whole columns of a coarse one, and a wide mesh of another scene, beyond the square the
// kernel proves; every chunk taken by the same worker into the same slot.
const Mesh meshes[] = {
    {"fine, blocks of a column", 25, 30, -25, 25, 0.25f, -30, 30, 0.25f, 64},
    {"coarse, whole columns", 25, 30, -25, 25, 3, -30, 30, 5, 39},
    {"wide", 80, 170, -300, 300, 7, -300, 300, 0.5f, 512},
};

TEST(KeptHits, EachChunkKeepsThePointsThatHitAPixelFirst) {
    auto screen = std::make_unique<GraphicsScreen>();
    TextScreen text;
    testing::RecordingDisplay display;
    testing::enterProgramMapping(*screen, text, display);
    for (const Mesh& m : meshes) {
        SCOPED_TRACE(m.name);
        const ProgramState state = testing::programStateFor(m.a, m.b, m.dx, m.dy);
        const Single eye = -state.scene.eyeOffset;
        const std::optional<FastProjection> fast =
            fastProjectionFor(state, eye, ProjectionArithmetic::automatic);
        ASSERT_TRUE(fast);
        PassPlan plan;
        plan.xs = traceLoop(m.xStart, m.xLimit, m.dx, m.chunkPoints);
        plan.ys = traceLoop(m.yStart, m.yLimit, m.dy, m.chunkPoints);
        const std::vector<const PassPlan*> passes{&plan};
        const SweepKernel kernel{
            *fast, PixelTables(screen->state), {passYValues(plan, 1u << 16)}, {}};
        const SweepInputs inputs{state, screen->state, eye, passes, &kernel};

        std::vector<ChunkPixels> every = chunkPixelSlots(1, m.chunkPoints);
        std::vector<KeptHits> kept(1);
        ChunkProjector pointByPoint(inputs, every);
        ChunkProjector keeping(inputs, kept);
        OrderedSweep sweep(passes, m.chunkPoints, 1);
        Chunk c;
        uint64_t chunks = 0, points = 0, keptEntries = 0;
        while (sweep.handOut(c)) {
            SCOPED_TRACE(::testing::Message() << "chunk " << c.sequence);
            pointByPoint.compute(c, 0);
            keeping.compute(c, 0);
            const std::vector<Entry> want = firstHitsOf(every[0], c.points());
            ASSERT_EQ(entriesOf(kept[0]), want);
            ++chunks;
            points += c.points();
            keptEntries += want.size();
        }
        ASSERT_EQ(points, plan.points());
        EXPECT_GT(chunks, 3u);
        // The case means something only if some points are left out.
        EXPECT_LT(keptEntries, points);
    }
}

}  // namespace
}  // namespace tolvenik
