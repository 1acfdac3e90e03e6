// The double kernel two points at a time, with WebAssembly's 128-bit SIMD (built with -msimd128
// for the browser; a module with it runs only where the engine has SIMD, so no run-time check):
// the lanes of projection_kernel.h's steps. WebAssembly has no fused multiply-add in SIMD128 and
// the build's -ffp-contract=off forms none: every operation is the separately rounded one the
// proof in fast_projection.cpp counts. exp and cos are the portable kernel's, musl's, lane by
// lane, within the bound the proof states for them; the rest of each step runs in both lanes at
// once. The kernel's tests check it value for value as every other kernel.
#include "render/fast_projection.h"

#if defined(__EMSCRIPTEN__) && defined(__wasm_simd128__)

#include <wasm_simd128.h>

#include "render/projection_kernel.h"

namespace tolvenik {

namespace {

struct WasmLane {
    // Two doubles: + - * / and unary - on it are f64x2's lane-wise IEEE operations.
    typedef double D __attribute__((vector_size(16)));
    static constexpr uint32_t width = 2;

    static v128_t bits(D v) { return reinterpret_cast<v128_t>(v); }
    static D of(v128_t v) { return reinterpret_cast<D>(v); }
    // Rounded to Single as the stores round (to nearest, ties to even), in the two low lanes.
    static v128_t narrow(D v) { return wasm_f32x4_demote_f64x2_zero(bits(v)); }
    static void store(v128_t singles, Single* p) { wasm_v128_store64_lane(p, singles, 0); }
    static D widen(v128_t singles) { return of(wasm_f64x2_promote_low_f32x4(singles)); }
    // Bit j of the result: lane j of the mask is set.
    static int lanes(v128_t doubleMask) { return static_cast<int>(wasm_i64x2_bitmask(doubleMask)); }
    static int singleLanes(v128_t singleMask) {
        return static_cast<int>(wasm_i32x4_bitmask(singleMask) & 3);
    }

    static D splat(double v) { return of(wasm_f64x2_splat(v)); }
    static D load(const Single* p) { return widen(wasm_v128_load64_zero(p)); }
    static D rounded(D v, Single* p) {
        const v128_t s = narrow(v);
        store(s, p);
        return widen(s);
    }
    static D abs(D v) { return of(wasm_f64x2_abs(bits(v))); }
    static D sqrt(D v) { return of(wasm_f64x2_sqrt(bits(v))); }
    static D exp(D v) { return D{expWithinUlp(v[0]), expWithinUlp(v[1])}; }
    static D cos(D v) { return D{cosWithinUlp(v[0]), cosWithinUlp(v[1])}; }
    // Ties to even (f64x2.nearest).
    static D nearestInteger(D v) { return of(wasm_f64x2_nearest(bits(v))); }
    // A zero is +0: -0 + +0 is +0.
    static void storeInteger(D r, Single* p) {
        store(wasm_f32x4_add(narrow(r), wasm_f32x4_splat(0.0f)), p);
    }
    // The non-zero test is an ordered comparison, as the other vector kernels'.
    static int sameSingle(D v, D b, Single* p) {
        const v128_t lo = narrow(v - b);
        const v128_t hi = narrow(v + b);
        store(narrow(v), p);
        const v128_t same = wasm_i32x4_eq(lo, hi);
        const v128_t zero = wasm_f32x4_splat(0.0f);
        const v128_t nonZero = wasm_v128_or(wasm_f32x4_lt(lo, zero), wasm_f32x4_gt(lo, zero));
        return singleLanes(wasm_v128_and(same, nonZero));
    }
    static int sameInteger(D w, D b, Single* p) {
        const D lo = nearestInteger(w - b);
        const D hi = nearestInteger(w + b);
        storeInteger(lo, p);
        return lanes(wasm_f64x2_eq(bits(lo), bits(hi)));
    }
    static int lessEqual(D a, D b) { return lanes(wasm_f64x2_le(bits(a), bits(b))); }
    static int isZero(D v) { return lanes(wasm_f64x2_eq(bits(v), wasm_f64x2_splat(0.0))); }
};

}  // namespace

const ProjectionKernels* wasmSimdKernels() {
    static const ProjectionKernels kernels{"wasm-simd128", projectLanes<WasmLane>,
                                           projectLanes<WasmLane, true>, lookPixelsPortable};
    return &kernels;
}

}  // namespace tolvenik

#else

namespace tolvenik {

const ProjectionKernels* wasmSimdKernels() {
    return nullptr;
}

}  // namespace tolvenik

#endif
