// The pixel tables against mapToPixel itself, integer by integer over the whole reach, for
// mappings of every shape: the program's own, no window, a window with y down, scales far above
// and far below one pixel a unit, windows off centre, small viewports on the raster's edges;
// made anew, and as kept from the mapping asked for before.
#include <gtest/gtest.h>

#include <memory>

#include "console/text_screen.h"
#include "render/chunk_projection.h"
#include "tests/support/recording_display.h"

namespace tolvenik {
namespace {

struct Mapping {
    const char* name;
    int16_t left, top, right, bottom;
    bool window;
    Single x1, y1, x2, y2;
    int16_t yDown;
};

constexpr Mapping mappings[] = {
    {"the program's", 0, 0, 639, 479, true, -511, -383, 511, 383, 0},
    {"no window", 0, 0, 639, 479, false, 0, 0, 0, 0, 0},
    {"no window, small viewport", 100, 50, 300, 400, false, 0, 0, 0, 0, 0},
    {"y down", 0, 0, 639, 479, true, -511, -383, 511, 383, 1},
    {"large scale", 0, 0, 639, 479, true, -3, -2, 3, 2, 0},
    {"large scale, y down", 10, 20, 600, 470, true, -3.5f, -2.25f, 3.25f, 2.5f, 1},
    {"small scale", 0, 0, 639, 479, true, -100000, -75000, 100000, 75000, 0},
    {"scale near one", 0, 0, 639, 479, true, -320.3f, -239.7f, 319.6f, 240.2f, 0},
    {"off centre", 0, 0, 639, 479, true, 700, -2000, 1900, -1100, 0},
    {"corner viewport", 600, 440, 639, 479, true, -20, -20, 20, 20, 0},
    {"four pixels", 0, 0, 1, 1, true, -1, -1, 1, 1, 1},
};

// The graphics state of a picture with the mapping.
std::unique_ptr<GraphicsScreen> screenWith(const Mapping& m) {
    auto screen = std::make_unique<GraphicsScreen>();
    TextScreen text;
    testing::RecordingDisplay display;
    setScreenMode(*screen, text, display, pictureMode);
    setViewport(*screen, m.left, m.top, m.right, m.bottom, -1, -1, 0);
    if (m.window) setWindow(*screen, m.x1, m.y1, m.x2, m.y2, m.yDown);
    return screen;
}

// Each entry of the tables is what mapToPixel gives for the mapping.
void expectMapToPixels(const PixelTables& tables, const Mapping& m, const GraphicsState& state) {
    GraphicsState scratch = state;
    int inside = 0;
    for (int32_t v = -PixelTables::reach; v < PixelTables::reach; ++v) {
        const Single s = static_cast<Single>(v);
        const PixelPoint p = mapToPixel(scratch, s, s);
        const int32_t column = m.left <= p.x && p.x <= m.right ? p.x : -1;
        const int32_t row = m.top <= p.y && p.y <= m.bottom ? p.y * pictureWidth : -1;
        ASSERT_EQ(tables.columnOf(v), column) << v;
        ASSERT_EQ(tables.rowOf(v), row) << v;
        inside += column >= 0;
    }
    // Every mapping above shows some of the reach, so the tables are not all -1.
    EXPECT_GT(inside, 0);
}

TEST(PixelTables, EveryEntryIsMapToPixels) {
    for (const Mapping& m : mappings) {
        SCOPED_TRACE(m.name);
        const auto screen = screenWith(m);
        ASSERT_TRUE(PixelTables::mapsTheTables(screen->state));
        expectMapToPixels(PixelTables(screen->state), m, screen->state);
    }
}

// The tables kept from the last mapping are given only for that mapping: asked for the same one
// again, for each of the others in turn, and back, they are always that mapping's.
TEST(PixelTables, MadeForTheMappingAskedFor) {
    const size_t order[] = {0, 0, 1, 0, 3, 3, 4, 5, 4, 7, 8, 0, 10, 9, 10, 2, 1, 6, 0};
    for (size_t i : order) {
        const Mapping& m = mappings[i];
        SCOPED_TRACE(m.name);
        const auto screen = screenWith(m);
        expectMapToPixels(PixelTables::madeFor(screen->state), m, screen->state);
    }
}

}  // namespace
}  // namespace tolvenik
