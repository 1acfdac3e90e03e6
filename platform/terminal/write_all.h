// Writing a whole buffer to a file descriptor, as the terminal output, the terminal's reset in
// a signal handler and the picture file all need.
#pragma once

#include <cstddef>

namespace tolvenik {

// Writes all `length` bytes to `fd`: retries a write that a signal interrupted, and when `fd`
// would block, waits up to `waitMilliseconds` for it to take more (each time it blocks).
// Returns 0 once every byte is written, otherwise the reason it stopped: the errno of the
// failed write, ETIMEDOUT when the wait ran out, EIO when a write took nothing. `written`, where
// given, gets how many bytes went out.
//
// Async-signal-safe: it calls only write, poll and clock_gettime, allocates nothing and leaves
// errno as it found it, so a signal handler may call it.
int writeAll(int fd, const void* bytes, size_t length, int waitMilliseconds,
             size_t* written = nullptr);

}  // namespace tolvenik
