/*
 * Walks a counting loop once with its own test and step, keeping its length, last and ended values
 * and a sparse table of visited values, and checks whether a trace belongs to given loop
 * parameters.
 */
#include "render/loop_trace.h"

#include <bit>

#include "render/renderer.h"

namespace tolvenik {

LoopTrace traceLoop(Single start, Single limit, Single step, uint32_t markSpacing) {
    LoopTrace t;
    t.start = start;
    t.limit = limit;
    t.step = step;
    t.markSpacing = markSpacing;
    Single v = start;
    // Zero marks the first value at once; with a spacing of 4, indices 0, 4 and 8 are marked.
    uint32_t untilMark = 0;
    while (countingLoopGoesOn(v, limit, step)) {
        if (untilMark == 0) {
            t.marks.push_back(v);
            untilMark = markSpacing;
        }
        --untilMark;
        t.last = v;
        ++t.length;
        if (!advanceCountingLoop(v, step)) break;
    }
    t.ended = v;
    return t;
}

bool sameLoop(const LoopTrace& t, Single start, Single limit, Single step) {
    // Comparing bits keeps 0 and -0 apart and lets a NaN match itself.
    auto bits = [](Single s) { return std::bit_cast<uint32_t>(s); };
    return bits(t.start) == bits(start) && bits(t.limit) == bits(limit) &&
           bits(t.step) == bits(step);
}

}  // namespace tolvenik
