// The cost of the checked numeric steps: one surface point's chain of about thirty operations
// (squares, exp, square root, cosine, the turn and tilt, the perspective and two integer
// roundings), once through the checked operations and once in plain long double with the same
// stores to float, so the difference is the price of the checks.
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdint>

#include "runtime/numeric.h"

namespace {

using tolvenik::Extended;
using tolvenik::Single;

struct Scene {
    Single amplitude = 200, decay = 2e-5f, frequency = 0.025f, viewDistance = 2000, eyeOffset = 140;
    // The rotation terms of the angles 25 and 30 degrees.
    Single cosA = 0.9063073396682739f, cosB = 0.8660247921943665f, sinA = 0.42261919379234314f,
           sinB = 0.500001072883606f;
};

struct Screen {
    Single x, y;
};

Screen checkedPoint(const Scene& s, Single x, Single y) {
    using namespace tolvenik;
    Single xSquared = storeSingle(multiply(x, x));
    Single ySquared = storeSingle(multiply(y, y));
    Extended sum = add(xSquared, ySquared);
    Single envelope =
        storeSingle(multiply(tolvenik::exp(negate(multiply(sum, s.decay))), s.amplitude));
    Single ripple =
        storeSingle(tolvenik::cos(multiply(squareRoot(add(xSquared, ySquared)), s.frequency)));
    Single height = storeSingle(multiply(envelope, ripple));
    Extended d =
        subtract(multiply(multiply(x, s.cosA), s.cosB), multiply(multiply(y, s.sinA), s.cosB));
    Single depth = storeSingle(add(d, multiply(height, s.sinB)));
    Single horizontal = storeSingle(add(multiply(x, s.sinA), multiply(y, s.cosA)));
    Extended v =
        add(multiply(multiply(negate(x), s.cosA), s.sinB), multiply(multiply(y, s.sinA), s.sinB));
    Single vertical = storeSingle(add(v, multiply(height, s.cosB)));
    Single perspective = storeSingle(divide(s.viewDistance, subtract(s.viewDistance, depth)));
    Extended w = add(multiply(subtract(horizontal, s.eyeOffset), perspective), s.eyeOffset);
    Single screenX = storeSingle(integerToExtended(roundToInteger(w)));
    Single screenY =
        storeSingle(integerToExtended(roundToInteger(multiply(vertical, perspective))));
    return {screenX, screenY};
}

// The same chain with the built-in operators; the integer conversion goes through double as in
// roundToInteger, so that only the checks differ.
Screen plainPoint(const Scene& s, Single x, Single y) {
    using L = long double;
    Single xSquared = static_cast<Single>(L(x) * x);
    Single ySquared = static_cast<Single>(L(y) * y);
    L sum = L(xSquared) + ySquared;
    Single envelope = static_cast<Single>(expl(-(sum * s.decay)) * s.amplitude);
    Single ripple = static_cast<Single>(cosl(sqrtl(L(xSquared) + ySquared) * s.frequency));
    Single height = static_cast<Single>(L(envelope) * ripple);
    L d = L(x) * s.cosA * s.cosB - L(y) * s.sinA * s.cosB;
    Single depth = static_cast<Single>(d + L(height) * s.sinB);
    Single horizontal = static_cast<Single>(L(x) * s.sinA + L(y) * s.cosA);
    L v = -L(x) * s.cosA * s.sinB + L(y) * s.sinA * s.sinB;
    Single vertical = static_cast<Single>(v + L(height) * s.cosB);
    Single perspective = static_cast<Single>(L(s.viewDistance) / (L(s.viewDistance) - depth));
    L w = (L(horizontal) - s.eyeOffset) * perspective + s.eyeOffset;
    Single screenX = static_cast<Single>(static_cast<int16_t>(static_cast<double>(rintl(w))));
    Single screenY = static_cast<Single>(
        static_cast<int16_t>(static_cast<double>(rintl(L(vertical) * perspective))));
    return {screenX, screenY};
}

// One row of the grid: x from -300 to 300 in steps of 5 at a fixed y.
template <Screen (*point)(const Scene&, Single, Single)>
void surfaceRow(benchmark::State& state) {
    Scene scene;
    // Both chains must compute the same points, or the comparison says nothing.
    for (Single x = -300; x <= 300; x += 5) {
        Screen c = checkedPoint(scene, x, 35), p = plainPoint(scene, x, 35);
        if (c.x != p.x || c.y != p.y) {
            state.SkipWithError("the checked and the plain chain disagree");
            return;
        }
    }
    for (auto _ : state) {
        for (Single x = -300; x <= 300; x += 5) {
            Screen p = point(scene, x, 35);
            benchmark::DoNotOptimize(p);
        }
    }
    state.SetItemsProcessed(state.iterations() * 121);
}

BENCHMARK(surfaceRow<checkedPoint>)->Name("surfacePoint/checked");
BENCHMARK(surfaceRow<plainPoint>)->Name("surfacePoint/plainLongDouble");

// The chain without the elementary functions, where the checks weigh most.
void arithmeticOnly(benchmark::State& state, bool checked) {
    Single a = 1.25f, b = 0.75f;
    for (auto _ : state) {
        if (checked) {
            using namespace tolvenik;
            Extended r = add(multiply(subtract(a, b), divide(a, b)), multiply(a, b));
            r = subtract(multiply(r, a), divide(r, add(a, b)));
            benchmark::DoNotOptimize(storeSingle(r));
            benchmark::DoNotOptimize(roundToInteger(r));
        } else {
            // long double, whatever Extended is here (the software type off x86-64).
            using L = long double;
            L r = (L(a) - b) * (L(a) / b) + L(a) * b;
            r = r * a - r / (L(a) + b);
            benchmark::DoNotOptimize(static_cast<Single>(r));
            benchmark::DoNotOptimize(static_cast<int16_t>(static_cast<double>(rintl(r))));
        }
        benchmark::DoNotOptimize(a);
        benchmark::DoNotOptimize(b);
    }
}
BENCHMARK_CAPTURE(arithmeticOnly, checked, true);
BENCHMARK_CAPTURE(arithmeticOnly, plainLongDouble, false);

}  // namespace
