// The double kernels in WebAssembly under node, where there is no benchmark library: nanoseconds
// a point for each kernel's projection of the program's grid (25,30 at spacing 0.25, a column
// at a time), its exp and cos over the arguments the kernel meets, and its pixel lookup; the
// median of rounds, with the rounds' spread.
//     node --no-experimental-fetch build-wasm-threads/kernel_bench.js
#include <algorithm>
#include <bit>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <vector>

#include "app/program.h"
#include "render/fast_projection.h"
#include "render/program_state.h"
#include "render/surface.h"

namespace tolvenik {
namespace {

constexpr Single spacing = 0.25f;
constexpr int rounds = 9;

std::vector<Single> gridValues() {
    std::vector<Single> v;
    for (Single y = -300; y <= 300; y = storeSingle(add(y, spacing))) v.push_back(y);
    return v;
}

ProgramState programState() {
    ProgramState state;
    state.scene = sceneConstants();
    state.input = {25, 30, spacing, spacing};
    computeViewRotation(state);
    return state;
}

// Nanoseconds per item of `work(items)`: the median of the rounds, and the fastest and slowest.
template <typename Work>
void report(const char* kernel, const char* what, uint64_t items, Work work) {
    std::vector<double> ns;
    volatile uint64_t sink = 0;
    sink = sink + work();  // once to warm up
    for (int r = 0; r < rounds; ++r) {
        const auto start = std::chrono::steady_clock::now();
        sink = sink + work();
        const std::chrono::duration<double, std::nano> took =
            std::chrono::steady_clock::now() - start;
        ns.push_back(took.count() / static_cast<double>(items));
    }
    std::sort(ns.begin(), ns.end());
    std::printf("%-14s %-10s %8.2f ns  (%.2f to %.2f)\n", kernel, what, ns[ns.size() / 2],
                ns.front(), ns.back());
}

void run() {
    const std::vector<Single> ys = gridValues();
    const ProgramState state = programState();
    const std::optional<FastProjection> automatic =
        fastProjectionFor(state, -state.scene.eyeOffset, ProjectionArithmetic::automatic);
    if (!automatic) {
        std::printf("no kernel for the scene\n");
        return;
    }
    constexpr uint32_t columns = 96;
    const uint64_t points = uint64_t{columns} * ys.size();

    std::vector<double> expArguments, cosArguments;
    for (uint32_t c = 0; c < columns; ++c)
        for (Single y : ys) {
            const Single x = ys[c * 25 % ys.size()];
            const double s = static_cast<double>(storedSquare(x)) + storedSquare(y);
            expArguments.push_back(0 - s * static_cast<double>(state.scene.decay));
            cosArguments.push_back(std::sqrt(s) * static_cast<double>(state.scene.frequency));
        }
    std::vector<double> out(expArguments.size());

    // Tables as a viewport's: a column a screen x, a row a screen y, out of it -1.
    constexpr int32_t reach = 2048;
    std::vector<int32_t> column(2 * reach), row(2 * reach);
    for (int32_t i = 0; i < 2 * reach; ++i) {
        const int32_t v = i - reach;
        column[i] = v >= -320 && v < 320 ? v + 320 : -1;
        row[i] = v >= -240 && v < 240 ? (v + 240) * 640 : -1;
    }

    for (const ProjectionKernels* kernels : runnableKernels()) {
        FastProjection k = *automatic;
        k.kernels = kernels;
        FastPointBlock block;
        report(kernels->name, "project", points, [&] {
            uint64_t proven = 0;
            for (uint32_t c = 0; c < columns; ++c) {
                const Single x = ys[c * 25 % ys.size()];
                for (size_t r = 0; r < ys.size(); r += FastPointBlock::capacity) {
                    const auto count = static_cast<uint32_t>(
                        std::min<size_t>(FastPointBlock::capacity, ys.size() - r));
                    proven += kernels->project(k, x, ys.data() + r, count, block);
                }
            }
            return proven;
        });
        const auto n = static_cast<uint32_t>(expArguments.size());
        report(kernels->name, "exp", n, [&] {
            kernels->exp(expArguments.data(), out.data(), n);
            return static_cast<uint64_t>(out[n / 2] * 1e6);
        });
        report(kernels->name, "cos", n, [&] {
            kernels->cos(cosArguments.data(), out.data(), n);
            return static_cast<uint64_t>(out[n / 3] * 1e6);
        });
        // The lookup of blocks projected once, as a worker looks up each block after projecting.
        std::vector<FastPointBlock> blocks((ys.size() + FastPointBlock::capacity - 1) /
                                           FastPointBlock::capacity);
        std::vector<uint32_t> counts;
        for (size_t r = 0, b = 0; r < ys.size(); r += FastPointBlock::capacity, ++b) {
            counts.push_back(
                static_cast<uint32_t>(std::min<size_t>(FastPointBlock::capacity, ys.size() - r)));
            kernels->project(k, ys[ys.size() / 3], ys.data() + r, counts.back(), blocks[b]);
        }
        alignas(32) int32_t first[FastPointBlock::capacity], second[FastPointBlock::capacity];
        report(kernels->name, "lookup", uint64_t{columns} * ys.size(), [&] {
            uint64_t slow = 0;
            for (uint32_t c = 0; c < columns; ++c)
                for (size_t b = 0; b < blocks.size(); ++b)
                    slow += static_cast<uint64_t>(
                        std::popcount(kernels->lookPixels(column.data(), row.data(), reach,
                                                          blocks[b], counts[b], first, second)) +
                        first[c % counts[b]]);
            return slow;
        });
    }
}

}  // namespace
}  // namespace tolvenik

int main() {
    tolvenik::run();
}
