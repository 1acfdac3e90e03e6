// The process's limits that a run cannot go below.
#pragma once

#include <string>

namespace tolvenik {

// The smallest stack limit a run is started under: under a smaller one the deepest calls, the
// libraries' (the conversion of the typed numbers, the window's start), run off the stack and
// the process dies by SIGSEGV without a word; the worker threads get stacks of the limit's size
// too. Set well above the depth that runs in a window were seen to need.
inline constexpr unsigned long minimumStackKib = 128;

// "" when the stack limit (RLIMIT_STACK) is at least minimumStackKib, otherwise why not, in one
// line.
std::string stackLimitShortfall();

// Whether the process's address space is limited (RLIMIT_AS, ulimit -v): there the worker
// threads' stacks and allocator arenas, reserved before the display opens, could leave the
// display's libraries (and the child that tries them) without room, so the drawing starts its
// threads itself, after the display is open.
bool addressSpaceLimited();

// True when the address-space limit (ulimit -v, RLIMIT_AS) is finite and the most this process
// has had mapped so far (VmPeak) came within a quarter of it, or could not be read. Reads
// /proc/self/status into a buffer of its own: no allocation, as the heap may be spent.
bool addressSpaceNearlySpent();

}  // namespace tolvenik
