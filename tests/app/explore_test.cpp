#include "app/explore.h"

#include <gtest/gtest.h>

#include <limits>
#include <string>
#include <vector>

#include "app/explore_numbers.h"
#include "app/program.h"
#include "console/keys.h"
#include "console/number_parse.h"
#include "tests/support/recording_display.h"
#include "tests/support/scripted_console.h"

namespace tolvenik {
namespace {

using testing::Burst;
using testing::keysOf;
using testing::RecordingDisplay;
using testing::ScriptedConsole;

DecimalNumber typed(std::string_view text) {
    const std::optional<DecimalNumber> number = typedDecimal(text);
    EXPECT_TRUE(number.has_value()) << text;
    return number.value_or(DecimalNumber{});
}

// The decimal steps, checked as the texts they give.
TEST(ExploreNumbers, StepsAsDecimalText) {
    const struct {
        const char* typed;
        char step;  // '+' plusWhole(by), '*' doubled, '/' halved, '=' as typed
        int64_t by;
        const char* text;
    } cases[] = {
        {"25", '+', 5, "30"},
        {"25", '+', -5, "20"},
        {"2", '+', -5, "-3"},
        {"-3", '+', 5, "2"},
        {"0.5", '+', 1, "1.5"},
        {"-0.5", '+', 1, "0.5"},
        {"5", '+', -5, "0"},
        {"0.1", '+', 5, "5.1"},
        {"2E38", '+', 5, "2.00000000000000000000000000000000000005E38"},
        {"5", '/', 0, "2.5"},
        {"2.5", '/', 0, "1.25"},
        {"0.15625", '/', 0, "0.078125"},
        {"-5", '/', 0, "-2.5"},
        {"2E38", '*', 0, "4E38"},
        {"640", '*', 0, "1280"},
        {"12.50", '=', 0, "12.5"},
        {" 1 2 . 5 ", '=', 0, "12.5"},
        {"25!", '=', 0, "25"},
        {"2.5#", '=', 0, "2.5"},
        {"3D2", '=', 0, "300"},
        {"+.5e1", '=', 0, "5"},
        {"0.000001", '=', 0, "0.000001"},
        {"1E-7", '=', 0, "1E-7"},
        {"-1.5E-20", '=', 0, "-1.5E-20"},
        {"-0", '=', 0, "0"},
        {"", '=', 0, "0"},
    };
    for (const auto& c : cases) {
        const DecimalNumber n = typed(c.typed);
        const DecimalNumber stepped = c.step == '+'   ? plusWhole(n, c.by)
                                      : c.step == '*' ? doubled(n)
                                      : c.step == '/' ? halved(n)
                                                      : n;
        EXPECT_EQ(decimalText(stepped), c.text) << c.typed << " " << c.step << c.by;
    }
    // Forms that are not plain decimals are taken by their Singles instead.
    for (const char* other : {"&H19", "25%", "25&", "&O31", "1E500"})
        EXPECT_FALSE(typedDecimal(other).has_value()) << other;
    EXPECT_TRUE(magnitudeBelow(typed("0.078125"), -1));
    EXPECT_FALSE(magnitudeBelow(typed("0.1"), -1));
    EXPECT_TRUE(magnitudeBelow(typed("0"), -1));
}

TEST(ExploreNumbers, SinglesExactly) {
    EXPECT_EQ(decimalText(decimalOf(25.0f)), "25");
    EXPECT_EQ(decimalText(decimalOf(-3.5f)), "-3.5");
    EXPECT_EQ(decimalText(decimalOf(0.1f)), "0.100000001490116119384765625");
    EXPECT_EQ(decimalText(decimalOf(16777216.0f)), "16777216");
    EXPECT_EQ(decimalText(decimalOf(0.0f)), "0");
    EXPECT_EQ(decimalText(decimalOf(std::numeric_limits<float>::denorm_min())),
              "1.40129846432481707092372958328991613128026194187651577175706828388979108268586060"
              "148663818836212158203125E-45");
}

// A typed line's view: each item's decimal, and its text read back gives the Single the line
// gave.
TEST(ExploreNumbers, TypedLines) {
    const TypedView view = typedViewOf(" &H19, 30 ,2.5#,5%");
    EXPECT_EQ(viewLabel(view.numbers), "A=25 B=30 DX=2.5 DY=5");
    EXPECT_EQ(viewLine(view.numbers), "25,30,2.5,5");
    EXPECT_EQ(view.values, (std::array<Single, 4>{25, 30, 2.5f, 5}));
    for (const char* line : {"25,30,5,5", "0.1,1e-3,12345678.9,3.402823E38",
                             "-17.25, .3 ,1 0 0,1D-40", "123456789012345678901,0,0,0"}) {
        const TypedView v = typedViewOf(line);
        EXPECT_EQ(singlesOf(v.numbers), v.values) << line;
    }
}

// The picture a plain run draws for a typed line.
AttributeRaster plainPicture(const std::string& line) {
    ScriptedConsole console;
    RecordingDisplay display;
    console.add(keysOf(line + "\r"));
    console.add({charKey('x')});
    EXPECT_EQ(startRun(console, display, runProgram), 0);
    return display.finishedRaster;
}

Key shifted(Key key) {
    key.shift = true;
    return key;
}

const Key left = scanKey(scan::left), right = scanKey(scan::right), up = scanKey(scan::up),
          down = scanKey(scan::down);

struct Explored {
    int status = -1;
    std::vector<AttributeRaster> frames;  // every picture drawn, the first one first
    std::vector<std::string> statuses;
    std::vector<std::string> savedNames;
    std::vector<AttributeRaster> savedRasters;
    int pulses = 0;
    int16_t endMode = -1;
};

// An exploring run: the line typed, then each burst of keys at a wait.
Explored explore(const std::string& line, const std::vector<Burst>& bursts, int dragX = 0,
                 int dragY = 0) {
    ScriptedConsole console;
    RecordingDisplay display;
    display.keepShown = true;
    display.dragX = dragX;
    display.dragY = dragY;
    console.add(keysOf(line + "\r"));
    console.add(bursts);
    Explored e;
    e.status = startRun(console, display, runExploreProgram);
    // The shows before the first frame, of the mode switch and the palette, are of a black
    // screen; every picture here has points.
    for (const AttributeRaster& shown : display.shownRasters)
        if (!e.frames.empty() || shown.pixels != AttributeRaster{}.pixels)
            e.frames.push_back(shown);
    e.statuses = display.statuses;
    e.savedNames = display.savedNames;
    e.savedRasters = display.savedRasters;
    e.pulses = display.pulses;
    EXPECT_EQ(display.finishes, 0) << "no picture file without s";
    EXPECT_TRUE(console.allKeysTaken());
    return e;
}

// The keys turn the surface; each frame is the picture of the plain run with the numbers the
// status line names; r goes back to the typed numbers, s saves the picture shown.
TEST(Explore, EveryFrameIsThePlainRunsPicture) {
    const Explored e = explore("25,30,5,5", {{right},
                                             {right},
                                             {up},
                                             {charKey('+')},
                                             {shifted(left)},
                                             {shifted(down)},
                                             {charKey('-')},
                                             {charKey('r')},
                                             {right, charKey('s')},
                                             {charKey('q')}});
    EXPECT_EQ(e.status, 0);
    const std::vector<std::string> lines = {
        "25,30,5,5",     "30,30,5,5",     "35,30,5,5", "35,35,5,5", "35,35,2.5,2.5",
        "34,35,2.5,2.5", "34,34,2.5,2.5", "34,34,5,5", "25,30,5,5", "30,30,5,5"};
    ASSERT_EQ(e.frames.size(), lines.size());
    std::vector<std::string> expected;
    for (const std::string& l : lines) {
        std::string label = "A=" + l;
        for (const char* name : {" B=", " DX=", " DY="}) label.replace(label.find(','), 1, name);
        expected.push_back(label);
    }
    expected.push_back("A=30 B=30 DX=5 DY=5  saved tolvenik-30,30,5,5.png");
    EXPECT_EQ(e.statuses, expected);
    for (size_t i = 0; i < lines.size(); ++i)
        EXPECT_TRUE(e.frames[i].pixels == plainPicture(lines[i]).pixels) << lines[i];
    ASSERT_EQ(e.savedNames, std::vector<std::string>{"tolvenik-30,30,5,5.png"});
    EXPECT_TRUE(e.savedRasters[0].pixels == e.frames.back().pixels);
}

// Keys that come together make one frame, of their sum; keys that do nothing draw nothing.
TEST(Explore, KeysTogetherMakeOneFrame) {
    Burst fifty(50, right);
    const Explored e = explore(
        "25,30,5,5", {fifty, {charKey('x'), scanKey(scan::f1)}, {left, right}, {charKey(27)}});
    EXPECT_EQ(e.status, 0);
    ASSERT_EQ(e.frames.size(), 2u);
    EXPECT_EQ(e.statuses.back(), "A=275 B=30 DX=5 DY=5");
    EXPECT_TRUE(e.frames[1].pixels == plainPicture("275,30,5,5").pixels);
}

// A view whose numbers raise an error is not drawn: the status line names it, the picture and
// the numbers stay at the last view drawn, and the run goes on from there.
TEST(Explore, AnErrorLeavesThePreviousPicture) {
    const Explored e = explore("25,30,2E38,5", {{charKey('-')}, {charKey('+')}, {charKey('q')}});
    EXPECT_EQ(e.status, 0);
    EXPECT_EQ(e.statuses, (std::vector<std::string>{
                              "A=25 B=30 DX=2E38 DY=5",
                              "A=25 B=30 DX=2E38 DY=5  A=25 B=30 DX=4E38 DY=10: Overflow",
                              "A=25 B=30 DX=1E38 DY=2.5",
                          }));
    ASSERT_EQ(e.frames.size(), 2u);
    EXPECT_TRUE(e.frames[0].pixels == plainPicture("25,30,2E38,5").pixels);
    EXPECT_TRUE(e.frames[1].pixels == plainPicture("25,30,1E38,2.5").pixels);
}

// Where the numbers are too long for the error to follow them on the status line's width (the
// console's less its last column), the error comes first; the next note follows the numbers
// again.
TEST(Explore, AnErrorStaysOnALongStatusLine) {
    const Explored e = explore("25,30,2.00000000000000000000000000001E38,5",
                               {{charKey('-')}, {charKey('s')}, {charKey('q')}});
    EXPECT_EQ(e.status, 0);
    EXPECT_EQ(e.statuses,
              (std::vector<std::string>{
                  "A=25 B=30 DX=2.00000000000000000000000000001E38 DY=5",
                  "Overflow in A=25 B=30 DX=4.00000000000000000000000000002E38 DY=10; shown: A=25 "
                  "B=30 DX=2.00000000000000000000000000001E38 DY=5",
                  "A=25 B=30 DX=2.00000000000000000000000000001E38 DY=5  saved "
                  "tolvenik-25,30,2.00000000000000000000000000001E38,5.png",
              }));
}

// The mesh goes no finer than 0.1; a drag turns it by a degree for every two pixels.
TEST(Explore, FinestMeshAndDrag) {
    const Explored fine = explore("0,0,0.3,600", {{charKey('+')}, {charKey('+')}, {charKey('q')}});
    EXPECT_EQ(fine.statuses,
              (std::vector<std::string>{"A=0 B=0 DX=0.3 DY=600", "A=0 B=0 DX=0.15 DY=300"}));
    const Explored dragged = explore("25,30,5,5", {{charKey('q')}}, 21, -10);
    EXPECT_EQ(dragged.statuses,
              (std::vector<std::string>{"A=25 B=30 DX=5 DY=5", "A=35 B=35 DX=5 DY=5"}));
    ASSERT_EQ(dragged.frames.size(), 2u);
    EXPECT_TRUE(dragged.frames[1].pixels == plainPicture("35,35,5,5").pixels);
}

// A display whose pointer is dragged while a frame is being drawn: at the second look, the
// first of the frame's pulses.
struct DraggedWhileDrawing : RecordingDisplay {
    int looks = 0;
    PointerDrag takeDrag() override { return ++looks == 2 ? PointerDrag{2, 0} : PointerDrag{}; }
};

// What comes in while a frame is drawn gives it up: it is never shown, and the next frame is
// drawn with everything that came.
TEST(Explore, AFrameIsGivenUpForTheNewestView) {
    ScriptedConsole console;
    DraggedWhileDrawing display;
    display.keepShown = true;
    console.add(keysOf("25,30,2,2\r"));
    console.add(std::vector<Burst>{{right}, {charKey('q')}});
    EXPECT_EQ(startRun(console, display, runExploreProgram), 0);
    EXPECT_EQ(display.statuses,
              (std::vector<std::string>{"A=25 B=30 DX=2 DY=2", "A=31 B=30 DX=2 DY=2"}));
    ASSERT_GE(display.shownRasters.size(), 2u);
    EXPECT_TRUE(display.shownRasters.back().pixels == plainPicture("31,30,2,2").pixels);
    EXPECT_TRUE(display.shownRasters[display.shownRasters.size() - 2].pixels ==
                plainPicture("25,30,2,2").pixels)
        << "the frame given up was not shown";
}

// Redirected input: the keys are its characters, one at a time, and its end ends the run.
TEST(Explore, RedirectedInput) {
    for (const std::string& rest : {std::string("++q"), std::string("++")}) {
        ScriptedConsole console;
        RecordingDisplay display;
        console.inputConsole = false;
        console.input = "25,30,5,5\r" + rest;
        EXPECT_EQ(startRun(console, display, runExploreProgram), 0);
        EXPECT_EQ(display.statuses.back(), "A=25 B=30 DX=1.25 DY=1.25") << rest;
    }
}

}  // namespace
}  // namespace tolvenik
