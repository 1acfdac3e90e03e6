// The values the renderers' counting loops visit, traced once with the loops' own test and step,
// and a pass over the grid planned from them.
#pragma once

#include <cstdint>
#include <vector>

#include "runtime/numeric.h"

namespace tolvenik {

// The values one counting loop visits.
struct LoopTrace {
    Single start = 0, limit = 0, step = 0;
    uint64_t length = 0;
    Single last = 0;   // the last value visited
    Single ended = 0;  // the variable once the loop has ended
    uint32_t markSpacing = 1;
    std::vector<Single> marks;  // marks[k]: the value at index k * markSpacing
};

// Runs the loop from start towards limit by step (countingLoopGoesOn, advanceCountingLoop),
// marking every markSpacing-th value.
LoopTrace traceLoop(Single start, Single limit, Single step, uint32_t markSpacing);

// Whether t traces the loop with exactly these start, limit and step (bit for bit).
bool sameLoop(const LoopTrace& t, Single start, Single limit, Single step);

// One pass over the grid: its x values, and the y values every column visits.
struct PassPlan {
    LoopTrace xs, ys;
    uint64_t points() const { return xs.length * ys.length; }
};

}  // namespace tolvenik
