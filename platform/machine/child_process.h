// A child process waited for with a deadline: its output read as it comes, its end awaited, and
// past the deadline the child killed, so that a child that hangs holds nothing up.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <cstddef>
#include <string>

namespace tolvenik {

struct ChildEnd {
    enum class How : unsigned char {
        exited,  // it ended by the deadline (status)
        killed,  // it had not ended, or not closed its output, by the deadline
        lost,    // it could not be waited for (no such child any more)
    };
    How how = How::lost;
    int status = 0;           // waitpid's status, where it exited
    std::string output;       // what it wrote, at most the limit
    bool overflowed = false;  // it wrote more than the limit (the rest was read and dropped)
};

// Reads `outputFd` (the read end of a pipe the child alone writes to) until its end, keeping at
// most `limit` bytes, and waits for `child` to end, both within `wait`; closes `outputFd`.
ChildEnd awaitChild(pid_t child, int outputFd, size_t limit, std::chrono::milliseconds wait);

}  // namespace tolvenik
