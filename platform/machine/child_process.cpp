/*
 * Reads a child's output to its end and then reaps the child, both against one deadline, so time
 * spent reading leaves less for reaping. A child that misses it is killed and then reaped by a
 * blocking wait.
 */
#include "platform/machine/child_process.h"

#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <thread>

namespace tolvenik {

namespace {

constexpr auto reapPoll = std::chrono::milliseconds(2);

// Never negative, which poll would take as no time limit; less than a millisecond left counts as
// 0.
int millisecondsUntil(std::chrono::steady_clock::time_point deadline) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    return left.count() > 0 ? static_cast<int>(left.count()) : 0;
}

}  // namespace

ChildEnd awaitChild(pid_t child, int outputFd, size_t limit, std::chrono::milliseconds wait) {
    const auto deadline = std::chrono::steady_clock::now() + wait;
    ChildEnd end;
    bool outputEnded = false;
    for (;;) {
        const int left = millisecondsUntil(deadline);
        if (left <= 0) break;
        pollfd p{outputFd, POLLIN, 0};
        const int ready = poll(&p, 1, left);
        if (ready < 0 && errno == EINTR) continue;
        if (ready <= 0) break;
        char buffer[512];
        const ssize_t n = read(outputFd, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            outputEnded = n == 0;
            break;
        }
        // Reading goes on past the limit so that the child does not block on a full pipe. With a
        // limit of 4096 and 4000 bytes held, a read of 512 keeps 96 and sets overflowed.
        const size_t kept = std::min(static_cast<size_t>(n), limit - end.output.size());
        end.output.append(buffer, kept);
        if (kept < static_cast<size_t>(n)) end.overflowed = true;
    }
    close(outputFd);
    // Reaped within the same deadline, else ended: a child that closed its output and hangs
    // holds nothing up either.
    pid_t reaped = 0;
    // Skipped when the output did not end, which leaves reaped at 0 and leads straight to the
    // kill.
    while (outputEnded) {
        reaped = waitpid(child, &end.status, WNOHANG);
        if (reaped < 0 && errno == EINTR) continue;
        if (reaped != 0 || millisecondsUntil(deadline) <= 0) break;
        std::this_thread::sleep_for(reapPoll);
    }
    if (reaped == child) {
        end.how = ChildEnd::How::exited;
        return end;
    }
    // No kill here: the number may by now belong to another process.
    if (reaped < 0 && errno == ECHILD) return end;  // lost
    kill(child, SIGKILL);
    int status = 0;
    while (waitpid(child, &status, 0) < 0 && errno == EINTR) {
    }
    end.how = ChildEnd::How::killed;
    return end;
}

}  // namespace tolvenik
