// The program's pictures against an independent exact renderer (MPFR, correctly rounded
// functions), pixel for pixel, through the real binary and in process.
#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <memory>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "app/graphics_phase.h"
#include "console/text_screen.h"
#include "graphics/graphics_screen.h"
#include "render/fast_renderer.h"
#include "render/surface.h"
#include "tests/support/png_read.h"
#if !defined(__EMSCRIPTEN__)
#include "tests/support/pty_session.h"
#endif
#include "tests/support/recording_display.h"
#include "tests/support/reference_renderer.h"
#include "tests/support/scene_setup.h"

namespace tolvenik {
namespace {

using testing::referenceLoopValues;
using testing::ReferenceModel;
using testing::ReferencePoint;
using testing::referenceRender;

// Comparing bits is stricter than comparing floats: it tells -0 from +0, and it lets two NaNs with
// the same pattern count as equal.
uint32_t bitsOf(float f) {
    return std::bit_cast<uint32_t>(f);
}

// ---- The reference itself, against the values the behaviour description gives ----

TEST(ReferenceRenderer, DialogueValuesForTheExampleAndSpecialAngles) {
    // Angles go in as degrees, and A and B are their radians as Singles. The conversion is
    // slightly larger than the true one, so 30 degrees give a sine of 0.5 plus 18 units of 2^-24,
    // about 0.50000107, and not 0.5.
    ReferenceModel m(25, 30);
    EXPECT_EQ(bitsOf(m.rotation().A), 0x3EDF6715u);
    EXPECT_EQ(bitsOf(m.rotation().B), 0x3F060AA6u);
    EXPECT_EQ(bitsOf(m.rotation().cosA), 0x3F6803C2u);
    EXPECT_EQ(bitsOf(m.rotation().cosB), 0x3F5DB3CDu);
    EXPECT_EQ(bitsOf(m.rotation().sinA), 0x3ED8618Bu);
    EXPECT_EQ(bitsOf(m.rotation().sinB), 0x3F000012u);

    // 180 degrees become about 3.1416, just above pi, so the sine is about -7.2e-6 instead of 0,
    // while the cosine still rounds to exactly -1. At 90 degrees the cosine is likewise a small
    // negative number.
    ReferenceModel half(180, 90);
    EXPECT_EQ(bitsOf(half.rotation().A), 0x40490FF9u);
    EXPECT_EQ(half.rotation().cosA, -1.0f);
    EXPECT_EQ(bitsOf(half.rotation().sinA), 0xB6F2EEF5u);
    EXPECT_EQ(bitsOf(half.rotation().B), 0x3FC90FF9u);
    EXPECT_EQ(bitsOf(half.rotation().cosB), 0xB672EEF5u);
    EXPECT_EQ(half.rotation().sinB, 1.0f);

    // The excess grows with the angle: one turn leaves a sine of about 1.4e-5, and two turns leave
    // twice that.
    ReferenceModel turns(360, 720);
    EXPECT_EQ(turns.rotation().cosA, 1.0f);
    EXPECT_EQ(bitsOf(turns.rotation().sinA), 0x3772EEF5u);
    EXPECT_EQ(bitsOf(turns.rotation().sinB), 0x37F2EEF5u);

    // A negative angle may change only the sign bit of A and sinA against the 25 degree case; cosA
    // keeps its bits.
    ReferenceModel minus(-25, 0);
    EXPECT_EQ(bitsOf(minus.rotation().A), 0xBEDF6715u);
    EXPECT_EQ(bitsOf(minus.rotation().cosA), 0x3F6803C2u);
    EXPECT_EQ(bitsOf(minus.rotation().sinA), 0xBED8618Bu);
    EXPECT_EQ(minus.rotation().cosB, 1.0f);
    // Checked by bits because == would also accept -0.
    EXPECT_EQ(bitsOf(minus.rotation().sinB), 0u);
}

// A grid point under two angles with its expected logical screen position. firstX belongs to eye
// offset 140 and secondX to -140; there is one screenY because the offset moves a point only
// sideways.
struct PointCase {
    float a, b, x, y;
    int firstX, secondX, screenY;
};

// Rows two and three pin the rounding: with perspective 1, 2.5 becomes 2 and 3.5 becomes 4, so
// halves go to the even integer. In the row for (-300,-300) the perspective is 0.8696: -300
// shrinks to -260.9, and the eyes shift it by 140 * (1 - 0.8696) = 18.3 either way, which gives
// -243 and -279.
TEST(ReferenceRenderer, ProjectedPointsOfTheDescription) {
    const PointCase cases[] = {
        {0, 0, 0, 0, 0, 0, 200},
        {0, 0, 0, 2.5f, 2, 2, 200},
        {0, 0, 0, 3.5f, 4, 4, 199},
        {0, 0, -300, 0, 18, -18, 10},
        {0, 0, -300, -300, -243, -279, -2},
        {0, 0, 300, 300, 328, 378, -2},
        {25, 30, 0, 0, -7, 7, 182},
        {25, 30, 300, 300, 416, 434, -79},
        {25, 30, -300, -300, -367, -383, 67},
    };
    for (const PointCase& c : cases) {
        SCOPED_TRACE(::testing::Message()
                     << c.a << "," << c.b << " at (" << c.x << "," << c.y << ")");
        ReferenceModel m(c.a, c.b);
        const ReferencePoint first = m.project(c.x, c.y, 140);
        const ReferencePoint second = m.project(c.x, c.y, -140);
        EXPECT_EQ(first.screenX, c.firstX);
        EXPECT_EQ(second.screenX, c.secondX);
        EXPECT_EQ(first.screenY, c.screenY);
        EXPECT_EQ(second.screenY, c.screenY);
    }
    // Height is envelope times ripple: at (-300,0) that is 33.0598 * 0.346635 = 11.4597.
    // Perspective is 1 at the centre, below 1 at x = -300 and above 1 at x = 300, so here points
    // with larger x are drawn larger.
    ReferenceModel flat(0, 0);
    ReferencePoint p = flat.project(0, 0, 140);
    EXPECT_EQ(p.envelope, 200.0f);
    EXPECT_EQ(p.ripple, 1.0f);
    EXPECT_EQ(p.height, 200.0f);
    EXPECT_EQ(p.perspective, 1.0f);
    EXPECT_EQ(flat.project(0, 2.5f, 140).height, 199.58456420898438f);
    p = flat.project(-300, 0, 140);
    EXPECT_EQ(p.envelope, 33.05978012084961f);
    EXPECT_EQ(p.ripple, 0.34663522243499756f);
    EXPECT_EQ(p.height, 11.459684371948242f);
    EXPECT_EQ(p.perspective, 0.8695651888847351f);
    p = flat.project(-300, -300, 140);
    EXPECT_EQ(p.envelope, 5.464745044708252f);
    EXPECT_EQ(p.ripple, -0.3792378008365631f);
    EXPECT_EQ(p.height, -2.0724380016326904f);
    EXPECT_EQ(flat.project(300, 300, 140).perspective, 1.1764706373214722f);
    // With height 200 at the origin, the tilt of 30 degrees splits it into depth 200 * 0.50000107
    // and vertical 173.205. Times the perspective 1.0526 the latter gives 182.3, the screenY of
    // 182 in the table above.
    ReferenceModel example(25, 30);
    p = example.project(0, 0, 140);
    EXPECT_EQ(p.depth, 100.00021362304688f);
    EXPECT_EQ(p.vertical, 173.2049560546875f);
    EXPECT_EQ(p.perspective, 1.0526317358016968f);
    // The corners that leave the window's y range.
    ReferenceModel steep(45, 90);
    EXPECT_EQ(steep.project(300, -300, 140).screenY, -424);
    EXPECT_EQ(steep.project(-300, 300, -140).screenY, 424);
}

// Logical x from -511 to 511 covers pixels 0 to 639, and logical y runs upwards, so 383 is the top
// row. Zero falls midway between two pixels on both axes, and is expected at column 319 but at row
// 240. Values outside the window are neither clamped nor wrapped: 512 gives 640, and the 16-bit
// extremes keep to the same straight line.
TEST(ReferenceRenderer, LogicalWindowMapping) {
    ReferenceModel m(0, 0);
    const std::pair<int, int> columns[] = {{-511, 0},        {0, 319},      {1, 320},
                                           {511, 639},       {512, 640},    {-512, -1},
                                           {-32768, -20169}, {32767, 20807}};
    for (auto [logical, pixel] : columns) EXPECT_EQ(m.mapToPixel(logical, 0).x, pixel) << logical;
    const std::pair<int, int> rows[] = {{383, 0},    {1, 239},        {0, 240},
                                        {-1, 240},   {-383, 479},     {384, -1},
                                        {-384, 480}, {-32768, 20730}, {32767, -20251}};
    for (auto [logical, pixel] : rows) EXPECT_EQ(m.mapToPixel(0, logical).y, pixel) << logical;
}

// The loops count from -300 to 300 by adding the step to a Single, so rounding errors pile up. A
// step of 5 gives 600 / 5 + 1 = 121 values, but 0.1 gives 6000 instead of 6001, because the sum
// has drifted to 299.918 and the next value would pass 300.
TEST(ReferenceRenderer, CountingLoops) {
    struct LoopCase {
        float step;
        size_t count;
        float last;
    };
    // The last two rows have steps that leave -300 unchanged: Singles there are about 3.05e-5
    // apart, so adding 1e-5 rounds back to -300. Such a loop is listed as the single value it
    // stays at.
    const LoopCase cases[] = {
        {5, 121, 300},
        {7, 86, 295},
        {0.1f, 6000, 299.918212890625f},
        {0.3f, 2000, 299.7001037597656f},
        {2.5f, 241, 300},
        {600, 2, 300},
        {601, 1, -300},
        {0, 1, -300},
        {1e-5f, 1, -300},
    };
    for (const LoopCase& c : cases) {
        const std::vector<float> v = referenceLoopValues(c.step);
        // This has to be an ASSERT, since front and back on an empty vector are undefined.
        ASSERT_EQ(v.size(), c.count) << c.step;
        EXPECT_EQ(v.front(), -300.0f);
        EXPECT_EQ(v.back(), c.last) << c.step;
    }
    // With a negative step the start already lies beyond the end in the counting direction, so
    // there are no values at all.
    EXPECT_TRUE(referenceLoopValues(-5).empty());
}

TEST(ReferenceRenderer, PicturesOfTheDescription) {
    const AttributeRaster flat = referenceRender(0, 0, 5, 5);
    // At the origin both eyes project to logical (0,200), which maps to column 319 and row (383 -
    // 200) * 479 / 766 = 114. The pixel holds 13, the bitwise OR of the two eyes' attributes 9 and
    // 12.
    EXPECT_EQ(flat.at(319, 114), 13);
    size_t red = 0, blue = 0, purple = 0, other = 0;
    for (ScreenAttribute a : flat.pixels) {
        red += a == 12;
        blue += a == 9;
        purple += a == 13;
        other += a != 0 && a != 9 && a != 12 && a != 13;
    }
    EXPECT_GT(red, 0u);
    EXPECT_GT(blue, 0u);
    EXPECT_GT(purple, 0u);
    EXPECT_EQ(other, 0u);
    // One empty loop is enough to leave the picture blank. ASSERT stops at the first lit pixel,
    // where EXPECT would report each one.
    const AttributeRaster none = referenceRender(25, 30, -5, 5);
    for (ScreenAttribute a : none.pixels) ASSERT_EQ(a, 0);
}

// ---- The program against the reference ----

struct Typed {
    // One input in two forms that must agree: the in-process run takes the numbers, while the real
    // program is given the text and parses it itself.
    float a, b, dx, dy;
    std::string text;  // the line as typed
};

// GoogleTest finds this by argument-dependent lookup and uses it to show a parameter as its typed
// line instead of as raw bytes.
void PrintTo(const Typed& t, std::ostream* os) {
    *os << '"' << t.text << '"';
}

// Takes only four plain decimals with commas between them, the forms strtof reads; the program's
// other number forms would not give the right fields here.
Typed typedLine(const std::string& text) {
    Typed t{0, 0, 0, 0, text};
    float* fields[] = {&t.a, &t.b, &t.dx, &t.dy};
    std::stringstream in(text);
    std::string item;
    for (float* f : fields) {
        std::getline(in, item, ',');
        *f = std::strtof(item.c_str(), nullptr);  // the nearest Single to the decimal
    }
    return t;
}

Typed typedValues(float a, float b, float dx, float dy) {
    // Large enough: %.9g of a finite Single takes at most 15 characters, so four of them with
    // three commas and the terminator need 64.
    char text[128];
    // Nine significant digits name each Single unambiguously.
    std::snprintf(text, sizeof text, "%.9g,%.9g,%.9g,%.9g", a, b, dx, dy);
    return {a, b, dx, dy, text};
}

// Where the pictures differ, as a report; empty when they agree.
std::string differences(const AttributeRaster& expected, const std::vector<uint8_t>& actual) {
    // The actual picture must hold a full raster, row by row, because it is indexed without a size
    // check. Callers deal with the empty vector of a failed run before coming here.
    std::ostringstream out;
    size_t count = 0;
    for (int y = 0; y < pictureHeight; ++y)
        for (int x = 0; x < pictureWidth; ++x) {
            const int want = expected.at(x, y), got = actual[y * pictureWidth + x];
            if (want == got) continue;
            // All differing pixels are counted, but only the first eight are listed, so a wholly
            // wrong picture still gives a short report.
            if (++count <= 8)
                out << "  pixel (" << x << "," << y << "): reference " << want << ", program "
                    << got << "\n";
        }
    if (count == 0) return {};
    return std::to_string(count) + " pixels differ, first:\n" + out.str();
}

// Skips the dialogue: programStateFor supplies the state for the four numbers, and only the
// drawing runs. The raster is copied into a vector so that it has the same form as the indices
// read from a PNG.
std::vector<uint8_t> programPictureInProcess(const Typed& t, ProjectionArithmetic arithmetic) {
    auto screen = std::make_unique<GraphicsScreen>();
    TextScreen text;
    testing::RecordingDisplay display;
    ProgramState state = testing::programStateFor(t.a, t.b, t.dx, t.dy);
    prepareAndDraw(state, *screen, text, display, arithmetic);
    return {screen->raster.pixels.begin(), screen->raster.pixels.end()};
}

#if !defined(__EMSCRIPTEN__)
// The picture the real program writes for the typed line, or an empty vector.
std::vector<uint8_t> programPictureFromBinary(const Typed& t, std::string& problem,
                                              const std::map<std::string, std::string>& env = {}) {
    // The counter keeps the files of one process apart, and the random number those of test
    // processes running side by side.
    static int serial = 0;
    const std::filesystem::path png =
        std::filesystem::temp_directory_path() /
        ("tolvenik-reference-" + std::to_string(std::random_device{}()) + "-" +
         std::to_string(serial++) + ".png");
    // The carriage return ends the typed line, as Enter would.
    const RunResult r =
        runRedirected({programPath, "--headless", "--picture", png.string()}, t.text + "\r", env);
    const auto picture = readPng(png.string());
    // Removed before the result is judged, so a failed run leaves no file behind either.
    std::filesystem::remove(png);
    if (r.exitStatus != 0 || !picture || picture->width != pictureWidth ||
        picture->height != pictureHeight) {
        problem =
            "run failed: status " + std::to_string(r.exitStatus) + ", stderr " + r.stderrBytes;
        return {};
    }
    return picture->indices;
}
#endif

// For a mismatch: the first grid points whose stored values differ between the program's
// dialogue and surface and the reference.
std::string diagnose(const Typed& t) {
    // Recomputes both sides from the typed values and lists the rotation terms, then the grid
    // points, that differ in any bit. No arithmetic is chosen for projectGridPoint here, so an
    // empty list leaves the drawing steps and the kernel used for the picture as places to look.
    std::ostringstream out;
    ReferenceModel ref(t.a, t.b);
    ProgramState state = testing::programStateFor(t.a, t.b, t.dx, t.dy);
    const auto& r = ref.rotation();
    const std::pair<const char*, std::pair<float, float>> terms[] = {
        {"A", {r.A, state.input.A}},
        {"B", {r.B, state.input.B}},
        {"cosA", {r.cosA, state.rotation.cosA}},
        {"cosB", {r.cosB, state.rotation.cosB}},
        {"sinA", {r.sinA, state.rotation.sinA}},
        {"sinB", {r.sinB, state.rotation.sinB}}};
    for (const auto& [name, v] : terms)
        if (bitsOf(v.first) != bitsOf(v.second))
            out << "  " << name << ": reference " << std::hexfloat << v.first << ", program "
                << v.second << std::defaultfloat << "\n";
    int shown = 0;
    // The second pass exchanges the spacings, x by dy and y by dx, so a point on either set of
    // grid lines is covered.
    const float steps[2][2] = {{t.dx, t.dy}, {t.dy, t.dx}};
    for (const auto& step : steps)
        for (float x : referenceLoopValues(step[0]))
            for (float y : referenceLoopValues(step[1]))
                for (float eye : {140.0f, -140.0f}) {
                    // projectGridPoint works on the state, so the eye offset and xSquared are set
                    // before the call. xSquared comes from the reference, which means a difference
                    // in it does not show up here.
                    const ReferencePoint p = ref.project(x, y, eye);
                    state.scene.eyeOffset = eye;
                    state.point.xSquared = p.xSquared;
                    projectGridPoint(state, x, y);
                    const SurfacePoint& q = state.point;
                    // The order matters: only the first differing field of a point is reported, so
                    // each field has to stand after those it is computed from.
                    const std::pair<const char*, std::pair<float, float>> fields[] = {
                        {"ySquared", {p.ySquared, q.ySquared}},
                        {"envelope", {p.envelope, q.envelope}},
                        {"ripple", {p.ripple, q.ripple}},
                        {"height", {p.height, q.height}},
                        {"depth", {p.depth, q.depth}},
                        {"horizontal", {p.horizontal, q.horizontal}},
                        {"vertical", {p.vertical, q.vertical}},
                        {"perspective", {p.perspective, q.perspective}},
                        {"screenX", {static_cast<float>(p.screenX), q.screenX}},
                        {"screenY", {static_cast<float>(p.screenY), q.screenY}}};
                    for (const auto& [name, v] : fields)
                        if (bitsOf(v.first) != bitsOf(v.second)) {
                            out << "  point (" << x << "," << y << ") eye offset " << eye << ": "
                                << name << " reference " << std::hexfloat << v.first << ", program "
                                << v.second << std::defaultfloat << "\n";
                            // Counts points, not fields, as the loop over the fields ends at its
                            // first difference.
                            if (++shown == 6) return out.str();
                            break;  // the later fields follow from this one
                        }
                }
    return out.str();
}

// Renders the reference once and holds both program pictures against it, gathering all differences
// into one failure. The arithmetic argument reaches only the in-process run; the binary is steered
// through env, so a caller that wants one kernel in both must set both.
void expectSamePictures(const Typed& t, bool throughBinary,
                        const std::map<std::string, std::string>& env = {},
                        ProjectionArithmetic arithmetic = ProjectionArithmetic::automatic) {
    SCOPED_TRACE("typed " + t.text);
    const AttributeRaster reference = referenceRender(t.a, t.b, t.dx, t.dy);
    std::string report = differences(reference, programPictureInProcess(t, arithmetic));
    if (!report.empty()) report = "in process: " + report;
#if defined(__EMSCRIPTEN__)
    // In WebAssembly there is no program to start: the picture is compared in process only.
    (void)throughBinary;
    (void)env;
#else
    if (throughBinary) {
        std::string problem;
        // An empty vector means the run itself failed, and is reported as such rather than
        // compared.
        const std::vector<uint8_t> shown = programPictureFromBinary(t, problem, env);
        if (shown.empty())
            report += "binary: " + problem;
        else if (std::string d = differences(reference, shown); !d.empty())
            report += "binary: " + d;
    }
#endif
    // diagnose walks the whole grid for both eyes, so it runs only after a mismatch.
    if (!report.empty()) ADD_FAILURE() << report << "stored values that differ:\n" << diagnose(t);
}

class ProgramPicture : public ::testing::TestWithParam<Typed> {};

TEST_P(ProgramPicture, MatchesTheReferencePixelForPixel) {
    expectSamePictures(GetParam(), true);
}

// Mixes equal and unequal spacings, negative angles and very large ones. The angles of the last
// line are exact Singles and come to about 2.147e9 radians, right by 2^31 = 2147483648.
std::vector<Typed> tableInputs() {
    std::vector<Typed> inputs;
    for (const char* line : {"0,0,5,5", "25,30,5,5", "25,30,3,7", "45,90,4,4", "-25,170,6,2.5",
                             "180,-45,10,10", "1000,33.3,7.5,5", "123456,-7,8,3", "1e9,2e9,9,11",
                             "0.5,0.25,20,20", "300,60,2,2", "123041472512,-123041472512,15,15"})
        inputs.push_back(typedLine(line));
    return inputs;
}

// Angles of ordinary and of large magnitude, spacings from lo to hi, from a fixed seed.
std::vector<Typed> randomInputs(unsigned seed, int count, float lo, float hi) {
    // The engine's sequence is fixed by the C++ standard, but the distributions are not, so a seed
    // repeats its inputs only with the same standard library.
    std::mt19937 random(seed);
    std::uniform_real_distribution<float> angle(-720, 720), spacing(lo, hi);
    std::uniform_real_distribution<float> exponent(0, 10);
    std::vector<Typed> inputs;
    for (int i = 0; i < count; ++i) {
        float a = angle(random), b = angle(random);
        // Every fourth input is scaled, which also draws one more random number, so changing this
        // condition changes all later inputs. b stays within 720 degrees.
        if (i % 4 == 3) a *= std::pow(10.0f, exponent(random));  // up to ~7e12 degrees...
        if (std::abs(a) > 1.2e11f) a = std::fmod(a, 1.2e11f);    // ... kept below 2^31 radians
        inputs.push_back(typedValues(a, b, spacing(random), spacing(random)));
    }
    return inputs;
}

INSTANTIATE_TEST_SUITE_P(Table, ProgramPicture, ::testing::ValuesIn(tableInputs()));

// The same pictures with the portable double kernel forced: in process, and in the program
// through its environment setting.
class ProgramPicturePortable : public ::testing::TestWithParam<Typed> {};

TEST_P(ProgramPicturePortable, MatchesTheReferencePixelForPixel) {
    // The two settings belong together: the variable selects the kernel in the started program,
    // the enumerator in this process.
    expectSamePictures(GetParam(), true, {{"TOLVENIK_PORTABLE", "1"}},
                       ProjectionArithmetic::portable);
}

INSTANTIATE_TEST_SUITE_P(Table, ProgramPicturePortable, ::testing::ValuesIn(tableInputs()));
// Of these four inputs only the last, i = 3, has a scaled angle.
INSTANTIATE_TEST_SUITE_P(Seeded, ProgramPicture, ::testing::ValuesIn(randomInputs(1987, 4, 4, 20)));

// For manual runs (--gtest_also_run_disabled_tests): a few hundred random inputs in process.
TEST(ProgramPictureMany, DISABLED_ManyRandomInputs) {
    // Passing false spares starting the program 300 times.
    const std::vector<Typed> inputs = randomInputs(20240611, 300, 3, 10);
    for (const Typed& t : inputs) expectSamePictures(t, false);
}

// For manual runs: the stored values themselves, which a picture shows only now and then. The
// dialogue's terms for many angles, and every stored value of points anywhere on the grid
// square (not only at grid values), for both eyes.
TEST(ProgramPictureMany, DISABLED_StoredValuesOfRandomAnglesAndPoints) {
    std::mt19937 random(77);
    std::uniform_real_distribution<float> angle(-720, 720), coordinate(-300, 300);
    std::uniform_real_distribution<float> exponent(0, 8);
    int angleCases = 0, pointCases = 0;
    for (int i = 0; i < 20000; ++i) {
        float a = angle(random), b = angle(random);
        // At most 720 * 10^8 = 7.2e10 degrees, below the 1.2e11 limit of randomInputs, so no fmod
        // is needed here.
        if (i % 2 == 1) a *= std::pow(10.0f, exponent(random));
        // Serves only diagnose, which needs spacings for its grid; the text is never read.
        const Typed t{a, b, 5, 5, ""};
        ++angleCases;
        ReferenceModel ref(a, b);
        ProgramState state = testing::programStateFor(a, b, 5, 5);
        const auto& r = ref.rotation();
        ASSERT_TRUE(bitsOf(r.A) == bitsOf(state.input.A) && bitsOf(r.B) == bitsOf(state.input.B) &&
                    bitsOf(r.cosA) == bitsOf(state.rotation.cosA) &&
                    bitsOf(r.cosB) == bitsOf(state.rotation.cosB) &&
                    bitsOf(r.sinA) == bitsOf(state.rotation.sinA) &&
                    bitsOf(r.sinB) == bitsOf(state.rotation.sinB))
            << std::hexfloat << "angles " << a << ", " << b << "\n"
            << diagnose(t);
        // Only every twentieth pair goes on to the points: 1000 pairs with 1000 points and two
        // eyes make 2,000,000 comparisons.
        if (i % 20 != 0) continue;
        for (int k = 0; k < 1000; ++k) {
            const float x = coordinate(random), y = coordinate(random);
            for (float eye : {140.0f, -140.0f}) {
                ++pointCases;
                const ReferencePoint p = ref.project(x, y, eye);
                state.scene.eyeOffset = eye;
                state.point.xSquared = p.xSquared;
                projectGridPoint(state, x, y);
                const SurfacePoint& q = state.point;
                // The stored values must agree in every bit, while the screen coordinates are
                // compared by value, so the sign of a zero does not matter there.
                ASSERT_TRUE(bitsOf(p.ySquared) == bitsOf(q.ySquared) &&
                            bitsOf(p.envelope) == bitsOf(q.envelope) &&
                            bitsOf(p.ripple) == bitsOf(q.ripple) &&
                            bitsOf(p.height) == bitsOf(q.height) &&
                            bitsOf(p.depth) == bitsOf(q.depth) &&
                            bitsOf(p.horizontal) == bitsOf(q.horizontal) &&
                            bitsOf(p.vertical) == bitsOf(q.vertical) &&
                            bitsOf(p.perspective) == bitsOf(q.perspective) &&
                            p.screenX == q.screenX && p.screenY == q.screenY)
                    << std::hexfloat << "angles " << a << ", " << b << ", point " << x << ", " << y
                    << ", eye offset " << eye << ": envelope " << p.envelope << " / " << q.envelope
                    << ", ripple " << p.ripple << " / " << q.ripple << ", height " << p.height
                    << " / " << q.height << ", depth " << p.depth << " / " << q.depth
                    << ", horizontal " << p.horizontal << " / " << q.horizontal << ", vertical "
                    << p.vertical << " / " << q.vertical << ", perspective " << p.perspective
                    << " / " << q.perspective << ", screen " << std::defaultfloat << p.screenX
                    << "," << p.screenY << " / " << q.screenX << "," << q.screenY;
            }
        }
    }
    // Reached only when everything agreed, because a failing ASSERT returns from the test.
    std::printf("%d angle pairs and %d points agree\n", angleCases, pointCases);
}

}  // namespace
}  // namespace tolvenik
