#include "platform/terminal/write_all.h"

#include <poll.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>

namespace tolvenik {

namespace {

long long nowMilliseconds() {
    struct timespec t {};
    clock_gettime(CLOCK_MONOTONIC, &t);
    return static_cast<long long>(t.tv_sec) * 1000 + t.tv_nsec / 1000000;
}

// Waits until `fd` takes more bytes; 0, or ETIMEDOUT when `waitMilliseconds` pass first. A
// signal during the wait resumes it with the time that is left.
int waitUntilWritable(int fd, int waitMilliseconds) {
    const long long deadline = nowMilliseconds() + waitMilliseconds;
    for (;;) {
        const long long left = deadline - nowMilliseconds();
        if (left <= 0) return ETIMEDOUT;
        struct pollfd p {
            fd, POLLOUT, 0
        };
        const int ready = poll(&p, 1, static_cast<int>(left));
        if (ready > 0) return 0;  // writable, or an error the next write reports
        if (ready == 0) return ETIMEDOUT;
        if (errno != EINTR) return errno;
    }
}

}  // namespace

int writeAll(int fd, const void* bytes, size_t length, int waitMilliseconds, size_t* written) {
    const int savedErrno = errno;
    const auto* next = static_cast<const char*>(bytes);
    int failure = 0;
    while (length > 0 && failure == 0) {
        const ssize_t n = write(fd, next, length);
        if (n > 0) {
            next += n;
            length -= static_cast<size_t>(n);
        } else if (n == 0) {
            failure = EIO;
        } else if (errno == EAGAIN || errno == EWOULDBLOCK) {
            failure = waitUntilWritable(fd, waitMilliseconds);
        } else if (errno != EINTR) {
            failure = errno;
        }
    }
    if (written) *written = static_cast<size_t>(next - static_cast<const char*>(bytes));
    errno = savedErrno;
    return failure;
}

}  // namespace tolvenik
