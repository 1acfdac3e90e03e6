#include "tests/support/reference_renderer.h"

#include <mpfr.h>

#include <algorithm>
#include <bit>
#include <cstdint>
#include <stdexcept>
#include <unordered_map>
#include <utility>

namespace tolvenik::testing {
namespace {

constexpr mpfr_prec_t extendedBits = 64;
constexpr mpfr_prec_t singleBits = 24;

// One MPFR number of a fixed precision.
class Num {
  public:
    explicit Num(mpfr_prec_t bits = extendedBits) { mpfr_init2(v_, bits); }
    ~Num() { mpfr_clear(v_); }
    Num(const Num&) = delete;
    Num& operator=(const Num&) = delete;
    operator mpfr_ptr() { return v_; }
    operator mpfr_srcptr() const { return v_; }

  private:
    mpfr_t v_;
};

// An Extended temporary.
struct Ext : Num {
    Ext() : Num(extendedBits) {}
};

// A stored Single.
struct Sgl : Num {
    Sgl() : Num(singleBits) {}
    explicit Sgl(float f) : Num(singleBits) { mpfr_set_flt(*this, f, MPFR_RNDN); }
    // The nearest Single to a decimal text.
    explicit Sgl(const char* decimal) : Num(singleBits) { storeDecimal(decimal); }
    float value() const { return mpfr_get_flt(*this, MPFR_RNDN); }  // exact

  private:
    void storeDecimal(const char* decimal);
};

// storeSingle: the value rounded to 24 significant bits, ties to even; below the normal range
// rounded once onto the denormal grid of 2^-149; beyond the Single range an overflow.
void storeSingle(Sgl& to, mpfr_srcptr from) {
    if (!mpfr_number_p(from)) throw std::overflow_error("storeSingle of a value that is no number");
    if (!mpfr_zero_p(from) && mpfr_get_exp(from) <= -126) {
        Ext scaled;
        mpfr_mul_2si(scaled, from, 149, MPFR_RNDN);  // exact
        mpfr_rint(scaled, scaled, MPFR_RNDN);        // whole multiples of 2^-149, ties to even
        mpfr_mul_2si(to, scaled, -149, MPFR_RNDN);   // exact, at most 24 bits
        if (mpfr_zero_p(to)) mpfr_setsign(to, to, mpfr_signbit(from), MPFR_RNDN);
        return;
    }
    mpfr_set(to, from, MPFR_RNDN);
    if (mpfr_get_exp(to) > 128) throw std::overflow_error("storeSingle beyond the Single range");
}

void Sgl::storeDecimal(const char* decimal) {
    mpfr_set_str(*this, decimal, 10, MPFR_RNDN);  // one correct rounding to 24 bits
}

// roundToInteger: nearest, ties to even, into -32768 to 32767.
int roundToInteger(mpfr_srcptr v) {
    Ext r;
    mpfr_rint(r, v, MPFR_RNDN);
    if (mpfr_cmp_si(r, -32768) < 0 || mpfr_cmp_si(r, 32767) > 0)
        throw std::overflow_error("roundToInteger outside the 16-bit range");
    return static_cast<int>(mpfr_get_si(r, MPFR_RNDN));
}

// Nearest, ties to even, as a 32-bit integer (the pixel offsets).
long roundToLong(mpfr_srcptr v) {
    Ext r;
    mpfr_rint(r, v, MPFR_RNDN);
    if (mpfr_cmp_si(r, INT32_MIN) < 0 || mpfr_cmp_si(r, INT32_MAX) > 0)
        throw std::overflow_error("pixel offset beyond 32 bits");
    return mpfr_get_si(r, MPFR_RNDN);
}

}  // namespace

struct ReferenceModel::Impl {
    // Scene constants, each the nearest Single to its decimal value.
    Sgl eyeOffset{"140"};
    Sgl viewDistance{"2000"};
    Sgl amplitude{"200"};
    Sgl decay{"2e-5"};
    Sgl frequency{"0.025"};
    Sgl pi{"3.1416"};
    Sgl degrees{"180"};

    // pi/4 as an Extended constant and the period 8 * (pi/4) by which sin and cos reduce.
    Ext quarterPi;
    Ext period;

    // The logical window -511..511 x -383..383 over pixels 0..639 x 0..479.
    Sgl xMin{"-511"};
    Sgl yMax{"383"};
    Sgl scaleX;
    Sgl scaleY;

    Sgl A, B, cosA, cosB, sinA, sinB;
    ReferenceRotation rotation;

    // Scratch numbers, reused for every point.
    Ext e1, e2, e3, e4;
    Sgl sx, sy, xSquared, ySquared, envelope, ripple, height, depth, horizontal, vertical,
        perspective;

    Impl(float aDegrees, float bDegrees) {
        mpfr_const_pi(quarterPi, MPFR_RNDN);
        mpfr_div_2ui(quarterPi, quarterPi, 2, MPFR_RNDN);  // exact
        mpfr_mul_2ui(period, quarterPi, 3, MPFR_RNDN);     // exact

        Sgl xMax{"511"}, yMin{"-383"}, spanX{"639"}, spanY{"479"};
        mpfr_sub(e1, xMax, xMin, MPFR_RNDN);
        mpfr_div(e1, spanX, e1, MPFR_RNDN);
        storeSingle(scaleX, e1);
        mpfr_sub(e1, yMax, yMin, MPFR_RNDN);
        mpfr_div(e1, spanY, e1, MPFR_RNDN);
        storeSingle(scaleY, e1);

        convertAngle(A, aDegrees);
        convertAngle(B, bDegrees);
        trig(e1, A, false);
        storeSingle(cosA, e1);
        trig(e1, B, false);
        storeSingle(cosB, e1);
        trig(e1, A, true);
        storeSingle(sinA, e1);
        trig(e1, B, true);
        storeSingle(sinB, e1);
        rotation = {A.value(), B.value(), cosA.value(), cosB.value(), sinA.value(), sinB.value()};
    }

    // angle := storeSingle((pi * angle) / 180)
    void convertAngle(Sgl& angle, float typed) {
        Sgl t(typed);
        mpfr_mul(e1, pi, t, MPFR_RNDN);
        mpfr_div(e1, e1, degrees, MPFR_RNDN);
        storeSingle(angle, e1);
    }

    // sin or cos of an Extended argument: the magnitude reduced exactly by whole periods of
    // 8 * (pi/4), then the true function of the reduced value, correctly rounded to 64 bits.
    void trig(mpfr_ptr out, mpfr_srcptr x, bool sine) {
        if (!mpfr_number_p(x)) throw std::domain_error("sin/cos of an infinite argument");
        if (mpfr_zero_p(x)) {
            if (sine)
                mpfr_set(out, x, MPFR_RNDN);
            else
                mpfr_set_ui(out, 1, MPFR_RNDN);
            return;
        }
        if (mpfr_cmpabs_ui(x, 2147483648ul) > 0)
            throw std::domain_error("sin/cos argument above 2^31");
        Num r(256);
        mpfr_abs(r, x, MPFR_RNDN);
        if (mpfr_cmp(r, period) >= 0) mpfr_fmod(r, r, period, MPFR_RNDN);  // exact at 256 bits
        if (sine) {
            mpfr_sin(out, r, MPFR_RNDN);
            if (mpfr_signbit(x)) mpfr_neg(out, out, MPFR_RNDN);
        } else {
            mpfr_cos(out, r, MPFR_RNDN);
        }
    }

    // height from the two stored squares (envelope, ripple, height).
    void surfaceHeight() {
        // envelope := storeSingle(exp(-((xSquared + ySquared) * decay)) * amplitude)
        mpfr_add(e1, xSquared, ySquared, MPFR_RNDN);
        mpfr_mul(e2, e1, decay, MPFR_RNDN);
        mpfr_neg(e2, e2, MPFR_RNDN);
        mpfr_exp(e2, e2, MPFR_RNDN);
        mpfr_mul(e2, e2, amplitude, MPFR_RNDN);
        storeSingle(envelope, e2);
        // ripple := storeSingle(cos(sqrt(xSquared + ySquared) * frequency))
        mpfr_add(e1, xSquared, ySquared, MPFR_RNDN);
        mpfr_sqrt(e1, e1, MPFR_RNDN);
        mpfr_mul(e1, e1, frequency, MPFR_RNDN);
        trig(e2, e1, false);
        storeSingle(ripple, e2);
        // height := storeSingle(envelope * ripple)
        mpfr_mul(e1, envelope, ripple, MPFR_RNDN);
        storeSingle(height, e1);
    }

    // Terms of the rotation that depend on x alone or on y alone, as Extended values.
    struct XTerms {
        Ext xCosACosB;       // (x * cosA) * cosB
        Ext xSinA;           // x * sinA
        Ext minusXCosASinB;  // ((-x) * cosA) * sinB
    };
    struct YTerms {
        Ext ySinACosB;  // (y * sinA) * cosB
        Ext yCosA;      // y * cosA
        Ext ySinASinB;  // (y * sinA) * sinB
    };

    void fillXTerms(XTerms& t, mpfr_srcptr x) {
        mpfr_mul(t.xCosACosB, x, cosA, MPFR_RNDN);
        mpfr_mul(t.xCosACosB, t.xCosACosB, cosB, MPFR_RNDN);
        mpfr_mul(t.xSinA, x, sinA, MPFR_RNDN);
        mpfr_neg(e1, x, MPFR_RNDN);
        mpfr_mul(t.minusXCosASinB, e1, cosA, MPFR_RNDN);
        mpfr_mul(t.minusXCosASinB, t.minusXCosASinB, sinB, MPFR_RNDN);
    }
    void fillYTerms(YTerms& t, mpfr_srcptr y) {
        mpfr_mul(t.ySinACosB, y, sinA, MPFR_RNDN);
        mpfr_mul(t.ySinACosB, t.ySinACosB, cosB, MPFR_RNDN);
        mpfr_mul(t.yCosA, y, cosA, MPFR_RNDN);
        mpfr_mul(t.ySinASinB, y, sinA, MPFR_RNDN);
        mpfr_mul(t.ySinASinB, t.ySinASinB, sinB, MPFR_RNDN);
    }

    // depth, horizontal, vertical and perspective from the stored height and the terms.
    void rotateAndProject(const XTerms& xt, const YTerms& yt) {
        mpfr_sub(e1, xt.xCosACosB, yt.ySinACosB, MPFR_RNDN);
        mpfr_mul(e2, height, sinB, MPFR_RNDN);
        mpfr_add(e1, e1, e2, MPFR_RNDN);
        storeSingle(depth, e1);
        mpfr_add(e1, xt.xSinA, yt.yCosA, MPFR_RNDN);
        storeSingle(horizontal, e1);
        mpfr_add(e1, xt.minusXCosASinB, yt.ySinASinB, MPFR_RNDN);
        mpfr_mul(e2, height, cosB, MPFR_RNDN);
        mpfr_add(e1, e1, e2, MPFR_RNDN);
        storeSingle(vertical, e1);
        mpfr_sub(e1, viewDistance, depth, MPFR_RNDN);
        mpfr_div(e1, viewDistance, e1, MPFR_RNDN);
        storeSingle(perspective, e1);
    }

    // screenX for an eye offset: roundToInteger(((horizontal - eye) * perspective) + eye).
    int screenXFor(mpfr_srcptr eye) {
        mpfr_sub(e3, horizontal, eye, MPFR_RNDN);
        mpfr_mul(e3, e3, perspective, MPFR_RNDN);
        mpfr_add(e3, e3, eye, MPFR_RNDN);
        return roundToInteger(e3);
    }
    int screenYNow() {
        mpfr_mul(e3, vertical, perspective, MPFR_RNDN);
        return roundToInteger(e3);
    }

    ReferencePixel mapToPixel(int lx, int ly) {
        // px = 0 + n((x - xMin) * scaleX); py = 0 - n((y - yMax) * scaleY)
        mpfr_set_si(e4, lx, MPFR_RNDN);
        mpfr_sub(e4, e4, xMin, MPFR_RNDN);
        mpfr_mul(e4, e4, scaleX, MPFR_RNDN);
        const long px = roundToLong(e4);
        mpfr_set_si(e4, ly, MPFR_RNDN);
        mpfr_sub(e4, e4, yMax, MPFR_RNDN);
        mpfr_mul(e4, e4, scaleY, MPFR_RNDN);
        const long py = -roundToLong(e4);
        return {static_cast<int>(px), static_cast<int>(py)};
    }
};

ReferenceModel::ReferenceModel(float aDegrees, float bDegrees)
    : impl_(std::make_unique<Impl>(aDegrees, bDegrees)) {}
ReferenceModel::~ReferenceModel() = default;

const ReferenceRotation& ReferenceModel::rotation() const {
    return impl_->rotation;
}

ReferencePoint ReferenceModel::project(float x, float y, float eyeOffset) {
    Impl& m = *impl_;
    Sgl xs(x), ys(y), eye(eyeOffset);
    mpfr_mul(m.e1, xs, xs, MPFR_RNDN);
    storeSingle(m.xSquared, m.e1);
    mpfr_mul(m.e1, ys, ys, MPFR_RNDN);
    storeSingle(m.ySquared, m.e1);
    m.surfaceHeight();
    Impl::XTerms xt;
    Impl::YTerms yt;
    m.fillXTerms(xt, xs);
    m.fillYTerms(yt, ys);
    m.rotateAndProject(xt, yt);
    ReferencePoint p;
    p.xSquared = m.xSquared.value();
    p.ySquared = m.ySquared.value();
    p.envelope = m.envelope.value();
    p.ripple = m.ripple.value();
    p.height = m.height.value();
    p.depth = m.depth.value();
    p.horizontal = m.horizontal.value();
    p.vertical = m.vertical.value();
    p.perspective = m.perspective.value();
    p.screenX = m.screenXFor(eye);
    p.screenY = m.screenYNow();
    return p;
}

ReferencePixel ReferenceModel::mapToPixel(int logicalX, int logicalY) {
    return impl_->mapToPixel(logicalX, logicalY);
}

namespace {

// The counting loop's test before every iteration.
bool loopGoesOn(mpfr_srcptr variable, mpfr_srcptr limit, mpfr_srcptr step) {
    if (mpfr_cmp_ui(step, 0) < 0) return mpfr_cmp(variable, limit) >= 0;
    return mpfr_cmp(variable, limit) <= 0;
}

// Every value of a loop from -300 to 300. The y loop's start, limit and copied step are the
// same every time it is entered within a pass, so are its values.
std::vector<float> loopValues(float stepValue) {
    Sgl variable("-300"), limit("300"), step(stepValue), next;
    Ext sum;
    std::vector<float> values;
    while (loopGoesOn(variable, limit, step)) {
        values.push_back(variable.value());
        mpfr_add(sum, variable, step, MPFR_RNDN);
        storeSingle(next, sum);
        if (mpfr_equal_p(next, variable)) break;  // a step that no longer moves it
        mpfr_set(variable, next, MPFR_RNDN);
    }
    return values;
}

uint64_t pairKey(float a, float b) {
    return (static_cast<uint64_t>(std::bit_cast<uint32_t>(a)) << 32) | std::bit_cast<uint32_t>(b);
}

// The screen positions of one grid point for both eyes.
struct Projected {
    int16_t screenX[2];
    int16_t screenY;
};

}  // namespace

std::vector<float> referenceLoopValues(float step) {
    return loopValues(step);
}

AttributeRaster referenceRender(float aDegrees, float b, float dx, float dy) {
    ReferenceModel::Impl m(aDegrees, b);
    AttributeRaster raster{};  // cleared to attribute 0
    Sgl DX(dx), DY(dy), eyeOffset, xSquared;
    mpfr_set(eyeOffset, m.eyeOffset, MPFR_RNDN);
    Sgl plusEye, minusEye;
    mpfr_set(plusEye, m.eyeOffset, MPFR_RNDN);
    mpfr_neg(minusEye, m.eyeOffset, MPFR_RNDN);

    // A grid point's positions depend on (x, y) alone, the height on the two squares alone;
    // both are kept so that the passes and eyes that visit a point again do not redo it.
    std::unordered_map<uint64_t, float> heights;
    std::unordered_map<uint64_t, Projected> points;
    std::unordered_map<uint32_t, std::unique_ptr<ReferenceModel::Impl::YTerms>> yTerms;
    std::unordered_map<int, int> columns, rows;
    ReferenceModel::Impl::XTerms xTerms;

    for (int eye = 1; eye <= 2; ++eye) {
        for (int pass = 1; pass <= 2; ++pass) {
            const std::vector<float> xs = loopValues(DX.value());
            const std::vector<float> ys = loopValues(DY.value());
            for (float x : xs) {
                Sgl xv(x);
                mpfr_mul(m.e1, xv, xv, MPFR_RNDN);
                storeSingle(xSquared, m.e1);
                m.fillXTerms(xTerms, xv);
                for (float y : ys) {
                    auto found = points.find(pairKey(x, y));
                    if (found == points.end()) {
                        Sgl yv(y);
                        mpfr_set(m.xSquared, xSquared, MPFR_RNDN);
                        mpfr_mul(m.e1, yv, yv, MPFR_RNDN);
                        storeSingle(m.ySquared, m.e1);
                        const float xs2 = m.xSquared.value(), ys2 = m.ySquared.value();
                        const uint64_t hk = pairKey(std::min(xs2, ys2), std::max(xs2, ys2));
                        auto h = heights.find(hk);
                        if (h == heights.end()) {
                            m.surfaceHeight();
                            h = heights.emplace(hk, m.height.value()).first;
                        } else {
                            mpfr_set_flt(m.height, h->second, MPFR_RNDN);  // exact
                        }
                        auto& yt = yTerms[std::bit_cast<uint32_t>(y)];
                        if (!yt) {
                            yt = std::make_unique<ReferenceModel::Impl::YTerms>();
                            m.fillYTerms(*yt, yv);
                        }
                        m.rotateAndProject(xTerms, *yt);
                        Projected p;
                        p.screenX[0] = static_cast<int16_t>(m.screenXFor(plusEye));
                        p.screenX[1] = static_cast<int16_t>(m.screenXFor(minusEye));
                        p.screenY = static_cast<int16_t>(m.screenYNow());
                        found = points.emplace(pairKey(x, y), p).first;
                    }
                    const Projected& p = found->second;
                    const int sx = p.screenX[mpfr_cmp_ui(eyeOffset, 0) > 0 ? 0 : 1];
                    auto col = columns.find(sx);
                    if (col == columns.end())
                        col = columns.emplace(sx, m.mapToPixel(sx, 0).x).first;
                    auto row = rows.find(p.screenY);
                    if (row == rows.end())
                        row = rows.emplace(p.screenY, m.mapToPixel(0, p.screenY).y).first;
                    const int px = col->second, py = row->second;
                    const bool inside = px >= 0 && px <= 639 && py >= 0 && py <= 479;
                    const int readBack = inside ? raster.at(px, py) : -1;
                    int attribute = 12;
                    if (eye == 2) attribute = (readBack == 12 || readBack == 13) ? 13 : 9;
                    if (inside) raster.at(px, py) = static_cast<ScreenAttribute>(attribute);
                }
            }
            mpfr_swap(DX, DY);
        }
        mpfr_neg(eyeOffset, eyeOffset, MPFR_RNDN);
    }
    return raster;
}

}  // namespace tolvenik::testing
