// The double kernel four points at a time, with WebAssembly's 128-bit SIMD (built with -msimd128
// for the browser; a module with it runs only where the engine has SIMD, so no run-time check):
// the lanes of projection_kernel.h's steps. WebAssembly has no fused multiply-add in SIMD128 and
// the build's -ffp-contract=off forms none: every operation is the separately rounded one the
// proof in fast_projection.cpp counts. exp and cos are lane_exp_cos.h's, SLEEF's algorithms in
// both lanes at once, within the 1.0 ulp the proof states for them. The kernel's tests check it
// value for value as every other kernel.
#include "render/fast_projection.h"

#if defined(__EMSCRIPTEN__) && defined(__wasm_simd128__)

#include <wasm_simd128.h>

#include <algorithm>

#include "render/projection_kernel.h"

namespace tolvenik {

namespace {

struct WasmLane {
    // Four doubles, two f64x2 registers: + - * / and unary - on it are f64x2's lane-wise IEEE
    // operations, half by half. Four points a step rather than two, so that each step's Singles
    // are one f32x4: its conversions and stores are then whole-register instructions (narrowed
    // to two Singles, the compiler takes them apart lane by lane).
    typedef double D __attribute__((vector_size(32)));
    typedef double Half __attribute__((vector_size(16)));
    static constexpr uint32_t width = 4;

    static v128_t low(D v) { return reinterpret_cast<v128_t>(__builtin_shufflevector(v, v, 0, 1)); }
    static v128_t high(D v) {
        return reinterpret_cast<v128_t>(__builtin_shufflevector(v, v, 2, 3));
    }
    static D of(v128_t lo, v128_t hi) {
        return __builtin_shufflevector(reinterpret_cast<Half>(lo), reinterpret_cast<Half>(hi), 0, 1,
                                       2, 3);
    }
    // Each half by f64x2's own instruction.
    template <typename F>
    static D halves(D v, F f) {
        return of(f(low(v)), f(high(v)));
    }
    // Rounded to Single as the stores round (to nearest, ties to even).
    static v128_t narrow(D v) {
        return wasm_i64x2_shuffle(wasm_f32x4_demote_f64x2_zero(low(v)),
                                  wasm_f32x4_demote_f64x2_zero(high(v)), 0, 2);
    }
    static D widen(v128_t singles) {
        return of(wasm_f64x2_promote_low_f32x4(singles),
                  wasm_f64x2_promote_low_f32x4(wasm_i64x2_shuffle(singles, singles, 1, 1)));
    }
    // Bit j of the result: lane j of the mask is set.
    static int lanes(v128_t lowMask, v128_t highMask) {
        return static_cast<int>(wasm_i64x2_bitmask(lowMask) | wasm_i64x2_bitmask(highMask) << 2);
    }

    static D splat(double v) { return D{v, v, v, v}; }
    static D load(const Single* p) { return widen(wasm_v128_load(p)); }
    static D rounded(D v, Single* p) {
        const v128_t s = narrow(v);
        wasm_v128_store(p, s);
        return widen(s);
    }
    static D abs(D v) { return halves(v, wasm_f64x2_abs); }
    static D sqrt(D v) { return halves(v, wasm_f64x2_sqrt); }
    static D exp(D v) { return laneExp<WasmLane>(v); }
    static D cos(D v) { return laneCos<WasmLane>(v); }
    // Ties to even (f64x2.nearest).
    static D nearestInteger(D v) { return halves(v, wasm_f64x2_nearest); }
    static D upper(D v) {
        return halves(v, [](v128_t h) {
            return wasm_v128_and(h, wasm_i64x2_splat(static_cast<int64_t>(0xfffffffff8000000u)));
        });
    }
    // n + 1023 + 1.5 * 2^52 holds n + 1023 in its low bits (an integer below 2^51), so the shift
    // leaves it alone in the exponent's place.
    static D pow2(D n) {
        return halves(n + splat(0x1.8p52 + 1023), [](v128_t h) { return wasm_i64x2_shl(h, 52); });
    }
    // A zero is +0: -0 + +0 is +0.
    static void storeInteger(D r, Single* p) {
        wasm_v128_store(p, wasm_f32x4_add(narrow(r), wasm_f32x4_splat(0.0f)));
    }
    // The non-zero test is an ordered comparison, as the other vector kernels'.
    static int sameSingle(D v, D b, Single* p) {
        const v128_t lo = narrow(v - b);
        const v128_t hi = narrow(v + b);
        wasm_v128_store(p, narrow(v));
        const v128_t same = wasm_i32x4_eq(lo, hi);
        const v128_t zero = wasm_f32x4_splat(0.0f);
        const v128_t nonZero = wasm_v128_or(wasm_f32x4_lt(lo, zero), wasm_f32x4_gt(lo, zero));
        return static_cast<int>(wasm_i32x4_bitmask(wasm_v128_and(same, nonZero)));
    }
    static int sameInteger(D w, D b, Single* p) {
        const D lo = nearestInteger(w - b);
        const D hi = nearestInteger(w + b);
        storeInteger(lo, p);
        return lanes(wasm_f64x2_eq(low(lo), low(hi)), wasm_f64x2_eq(high(lo), high(hi)));
    }
    static int lessEqual(D a, D b) {
        return lanes(wasm_f64x2_le(low(a), low(b)), wasm_f64x2_le(high(a), high(b)));
    }
    static int isZero(D v) {
        const v128_t zero = wasm_f64x2_splat(0.0);
        return lanes(wasm_f64x2_eq(low(v), zero), wasm_f64x2_eq(high(v), zero));
    }
};

// lookPixelsPortable four points at a time: the coordinates truncated to integers as its casts
// do (trunc_sat: an out-of-range one saturates and, offset, lies beyond the tables; a NaN, which
// only a point not proven has, gives 0 and is masked with it), the tables' entries loaded lane
// by lane (there is no gather) for the lanes inside them and entry 0 for the others, whose
// result is -2. The entries are -1 or at least 0, so r + p is taken to -1 by or-ing in the sign
// of p | r.
uint64_t lookPixelsWasm(const int32_t* column, const int32_t* row, int32_t reach,
                        const FastPointBlock& b, uint32_t count, int32_t* first, int32_t* second) {
    const v128_t offset = wasm_i32x4_splat(reach), span = wasm_i32x4_splat(2 * reach);
    const v128_t zero = wasm_i32x4_splat(0), slowEntry = wasm_i32x4_splat(-2);
    uint64_t slow = 0;
    // The block's arrays hold `capacity` entries, a multiple of 4: the last group's loads stay
    // inside them; its stores are only of the block's points.
    static_assert(FastPointBlock::capacity % 4 == 0);
    for (uint32_t i = 0; i < count; i += 4) {
        auto index = [&](const Single* p) {
            return wasm_i32x4_add(wasm_i32x4_trunc_sat_f32x4(wasm_v128_load(p + i)), offset);
        };
        const v128_t a = index(b.screenX), s = index(b.secondScreenX), c = index(b.screenY);
        const v128_t proven = wasm_i32x4_ne(wasm_v128_load(b.proven + i), zero);
        const v128_t fast =
            wasm_v128_and(wasm_v128_and(proven, wasm_u32x4_lt(a, span)),
                          wasm_v128_and(wasm_u32x4_lt(s, span), wasm_u32x4_lt(c, span)));
        const v128_t ai = wasm_v128_and(a, fast), si = wasm_v128_and(s, fast),
                     ci = wasm_v128_and(c, fast);
        auto entries = [](const int32_t* table, v128_t at) {
            return wasm_i32x4_make(
                table[wasm_i32x4_extract_lane(at, 0)], table[wasm_i32x4_extract_lane(at, 1)],
                table[wasm_i32x4_extract_lane(at, 2)], table[wasm_i32x4_extract_lane(at, 3)]);
        };
        const v128_t r = entries(row, ci), p = entries(column, ai), q = entries(column, si);
        auto pixel = [&](v128_t x) {
            const v128_t v =
                wasm_v128_or(wasm_i32x4_add(r, x), wasm_i32x4_shr(wasm_v128_or(x, r), 31));
            return wasm_v128_bitselect(v, slowEntry, fast);
        };
        const uint32_t lanes = std::min(4u, count - i);
        const uint32_t live = (1u << lanes) - 1;
        slow |= uint64_t{~static_cast<uint32_t>(wasm_i32x4_bitmask(fast)) & live} << i;
        if (lanes == 4) {
            wasm_v128_store(first + i, pixel(p));
            wasm_v128_store(second + i, pixel(q));
        } else {
            alignas(16) int32_t f[4], t[4];
            wasm_v128_store(f, pixel(p));
            wasm_v128_store(t, pixel(q));
            std::copy(f, f + lanes, first + i);
            std::copy(t, t + lanes, second + i);
        }
    }
    return slow;
}

}  // namespace

const ProjectionKernels* wasmSimdKernels() {
    static const ProjectionKernels kernels{"wasm-simd128",
                                           projectLanes<WasmLane>,
                                           projectLanes<WasmLane, true>,
                                           lookPixelsWasm,
                                           laneFunctionOver<WasmLane, WasmLane::exp>,
                                           laneFunctionOver<WasmLane, WasmLane::cos>};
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
