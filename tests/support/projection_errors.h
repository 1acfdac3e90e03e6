// The double kernel's steps measured against their bounds: over random points in the ranges the
// proof covers (render/projection_bounds.h), the worst |double - Extended| of each step as a
// fraction of its bound beta at that point. The double values are the kernel's own steps
// (render/projection_kernel.h, one point at a time), the Extended values those of surface.h,
// both from the Singles the Extended projection stores, as the proof takes them.
#pragma once

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "render/fast_projection.h"
#include "render/projection_bounds.h"
#include "render/projection_kernel.h"
#include "render/surface.h"
#include "tests/support/scene_setup.h"

namespace tolvenik::testing {
namespace {

struct StepErrors {
    std::string step;
    double provenMargin = 0;        // half the width over beta, its smallest term
    double worstFraction = 0;       // the largest |v - v_e| / beta seen
    double worstError = 0;          // the largest |v - v_e| seen, in units of u
    double worstWidthFraction = 0;  // the largest |v - v_e| / (b / 2), b the kernel's width
    // beta / the largest error: how far from the bound the errors stayed (infinite for none).
    double observedMargin() const { return worstFraction > 0 ? 1 / worstFraction : INFINITY; }
    // b / 2 over the largest error: how far the acceptance test stayed from a wrong answer.
    double widthMargin() const {
        return worstWidthFraction > 0 ? 1 / worstWidthFraction : INFINITY;
    }
};

// The number of points a test can afford within about a second: about 1 us each natively,
// 17 us with the software Extended (its exp and cos), more under a sanitizer or an emulator.
#if defined(__SANITIZE_ADDRESS__)
#define TOLVENIK_TEST_SANITIZED 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define TOLVENIK_TEST_SANITIZED 1
#endif
#endif
constexpr uint32_t affordablePoints() {
    uint32_t points = TOLVENIK_NATIVE_EXTENDED ? 1000000 : 60000;
#if defined(TOLVENIK_TEST_SANITIZED)
    points /= 2;
#endif
#if defined(TOLVENIK_EMULATED)
    points /= 10;
#endif
    return points;
}

double magnitude(Extended v) {
    return std::fabs(static_cast<double>(v));
}

// |v - v_e|, the difference taken in Extended (exact where the two are within a factor 2 of
// each other, as both are Extended numbers; else within 2^-64 of it).
double errorOf(double v, Extended exact) {
    return magnitude(subtract(Extended(v), exact));
}

// One step's worst errors. Its bound is beta = errorScaled * scaled + errorRelative |v|, `scaled`
// being the step's sum of magnitudes (1 for an absolute term).
class ErrorTally {
  public:
    ErrorTally(std::string step, double errorScaled, double errorRelative, double provenMargin)
        : errorScaled_(errorScaled), errorRelative_(errorRelative) {
        errors_.step = std::move(step);
        errors_.provenMargin = provenMargin;
    }
    void add(const Accepting<ScalarLane>& step, Extended exact, double scaled = 0) {
        const double error = errorOf(step.value, exact);
        if (error == 0) return;
        const double beta = errorScaled_ * scaled + errorRelative_ * std::fabs(step.value);
        errors_.worstFraction = std::max(errors_.worstFraction, error / beta);
        errors_.worstWidthFraction = std::max(errors_.worstWidthFraction, 2 * error / step.width);
        errors_.worstError = std::max(errors_.worstError, error / proof::doubleRoundoff);
    }
    const StepErrors& errors() const { return errors_; }

  private:
    const double errorScaled_, errorRelative_;
    StepErrors errors_;
};

// A Single drawn from [-limit, limit], now and then the ends or 0 exactly.
Single drawIn(std::mt19937& random, Single limit) {
    const auto pick = random() % 16;
    if (pick == 0) return limit;
    if (pick == 1) return -limit;
    if (pick == 2) return 0;
    return std::uniform_real_distribution<Single>(-limit, limit)(random);
}

struct StepMeasurement {
    std::vector<StepErrors> steps;
    uint32_t points = 0;  // those measured: the points whose scene the kernel covers
};

// The worst errors of each step over `points` random points: x and y in the grid square (some
// on the program's grid of spacing 5), the four rotation values drawn apart in [-1, 1] (some from
// the program's own angles; drawn apart, they reach the worst cases the bounds allow for, so
// that depth, vertical and horizontal come within a few percent of theirs), both eye offsets
// within the covered range.

StepMeasurement measureStepErrors(uint32_t seed, uint32_t points) {
    using namespace proof;
    using L = ScalarLane;
    std::mt19937 random(seed);
    ErrorTally envelope("envelope", 0, envelopeError, margin(envelopeWidth, envelopeError));
    ErrorTally ripple("ripple", rippleErrorAbsolute, rippleErrorRelative,
                      std::min(margin(rippleWidthAbsolute, rippleErrorAbsolute),
                               margin(rippleWidthRelative, rippleErrorRelative)));
    const double rotationMargin = std::min(margin(rotationWidth, rotationErrorScaled),
                                           margin(rotationWidth, rotationErrorRelative));
    ErrorTally depth("depth", rotationErrorScaled, rotationErrorRelative, rotationMargin);
    ErrorTally vertical("vertical", rotationErrorScaled, rotationErrorRelative, rotationMargin);
    ErrorTally horizontal("horizontal", 0, horizontalError,
                          margin(horizontalWidth, horizontalError));
    ErrorTally perspective("perspective", 0, perspectiveError,
                           margin(perspectiveWidth, perspectiveError));
    ErrorTally screenX("screenX", screenXErrorScaled, screenXErrorRelative,
                       std::min(margin(screenXWidth, screenXErrorScaled),
                                margin(screenXWidth, screenXErrorRelative)));
    ProgramState state = programStateFor(25, 30, 5, 5);
    uint32_t measured = 0;
    for (uint32_t n = 0; n < points; ++n) {
        if (n % 64 == 0) {  // a new scene every 64 points
            if (n % 256 == 0) {
                state = programStateFor(std::uniform_real_distribution<Single>(-720, 720)(random),
                                        std::uniform_real_distribution<Single>(-720, 720)(random),
                                        5, 5);
            } else {
                ViewRotation& r = state.rotation;
                for (Single* v : {&r.cosA, &r.sinA, &r.cosB, &r.sinB})
                    *v = drawIn(random, proof::rotationLimit);
            }
            state.scene.eyeOffset = drawIn(random, proof::eyeOffset);
        }
        const Single secondEye = drawIn(random, proof::eyeOffset);
        const bool onGrid = random() % 4 == 0;
        const auto coordinate = [&] {
            return onGrid ? static_cast<Single>(static_cast<int>(random() % 121) * 5 - 300)
                          : drawIn(random, proof::gridLimit);
        };
        const Single x = coordinate(), y = coordinate();

        ProgramState exact = state;
        exact.point.xSquared = storedSquare(x);
        projectGridPoint(exact, x, y);
        const SurfacePoint& p = exact.point;
        const SceneConstants& scene = exact.scene;
        const std::optional<FastProjection> k =
            fastProjectionFor(exact, secondEye, ProjectionArithmetic::portable);
        if (!k) continue;  // every scene drawn should be covered: the count tells
        ++measured;
        const ProjectionColumn<L> c = projectionColumn<L>(*k, x);
        const double s = static_cast<double>(p.xSquared) + static_cast<double>(p.ySquared);
        const double xy = std::fabs(x) + std::fabs(y);

        const ViewRotation& r = exact.rotation;
        envelope.add(envelopeStep<L>(s), envelopeValue(scene, p.xSquared, p.ySquared));
        ripple.add(rippleStep<L>(s), rippleValue(scene, p.xSquared, p.ySquared), 1);
        depth.add(depthStep<L>(c, y, p.height), depthValue(r, x, y, p.height), xy);
        horizontal.add(horizontalStep<L>(c, y), horizontalValue(r, x, y));
        vertical.add(verticalStep<L>(c, y, p.height), verticalValue(r, x, y, p.height), xy);
        perspective.add(perspectiveStep<L>(p.depth), perspectiveValue(scene, p.depth));
        for (const Single eye : {scene.eyeOffset, secondEye}) {
            const double e = eye, hs = p.horizontal, ps = p.perspective;
            screenX.add(screenXStep<L>(e, std::fabs(e), hs, ps),
                        screenXValue(p.horizontal, p.perspective, eye),
                        (std::fabs(hs) + std::fabs(e)) * ps);
        }
    }
    StepMeasurement m;
    for (const ErrorTally* t :
         {&envelope, &ripple, &depth, &horizontal, &vertical, &perspective, &screenX})
        m.steps.push_back(t->errors());
    m.points = measured;
    return m;
}

}  // namespace
}  // namespace tolvenik::testing
