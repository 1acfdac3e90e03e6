/*
 * Pushes a mebibyte through real pipes with writeAll and checks both what arrives and what is
 * returned: 0 on success, otherwise the error number, with errno left as it was. In the tests that
 * expect success, a reader thread empties the pipe while the test thread writes. The write end
 * must then be closed before the join, since only end of file stops the reader. The last test has
 * no reader and provokes one failure after another.
 */
#include "platform/terminal/write_all.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <pthread.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <csignal>
#include <string>
#include <thread>

namespace tolvenik {
namespace {

// Many times a pipe's capacity, so that every write loop has to go round more than once.
std::string manyBytes() {
    std::string bytes(1 << 20, '\0');
    // The multiplier alone would repeat every 256 bytes and hide swapped blocks; i / 977 shifts
    // the pattern, so byte 977 is 244 instead of 243.
    for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<char>(i * 131 + i / 977);
    return bytes;
}

// Owns both ends. -1 marks an end as closed or never opened, so closing early and again in the
// destructor is harmless.
struct Pipe {
    int read = -1, write = -1;
    Pipe() {
        int fds[2];
        if (pipe(fds) == 0) read = fds[0], write = fds[1];
    }
    ~Pipe() {
        closeRead();
        closeWrite();
    }
    void closeRead() {
        if (read >= 0) close(read);
        read = -1;
    }
    void closeWrite() {
        if (write >= 0) close(write);
        write = -1;
    }
};

// Reads `fd` to its end in a thread of its own; between reads, `betweenReads` runs.
template <class Between>
std::thread drain(int fd, std::string& into, Between betweenReads) {
    // `into` is captured by reference: it must outlive the thread and be read only after the join.
    return std::thread([fd, &into, betweenReads] {
        char chunk[4096];
        for (;;) {
            betweenReads();
            const ssize_t n = read(fd, chunk, sizeof chunk);
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) return;
            into.append(chunk, static_cast<size_t>(n));
        }
    });
}

TEST(WriteAll, EveryByteArrivesInOrderThroughAPipeThatWouldBlock) {
    const std::string bytes = manyBytes();
    Pipe p;
    ASSERT_GE(p.write, 0);
    ASSERT_EQ(fcntl(p.write, F_SETFL, fcntl(p.write, F_GETFL) | O_NONBLOCK), 0);
    std::string received;
    std::thread reader =
        drain(p.read, received, [] { std::this_thread::sleep_for(std::chrono::microseconds(50)); });
    // An arbitrary value that a successful call must leave in place, even though the full pipe
    // makes writes fail with EAGAIN on the way.
    errno = 4321;
    EXPECT_EQ(writeAll(p.write, bytes.data(), bytes.size(), 5000), 0);
    EXPECT_EQ(errno, 4321);
    p.closeWrite();
    reader.join();
    EXPECT_TRUE(received == bytes) << received.size() << " of " << bytes.size() << " bytes";
}

void onInterrupt(int) {}

TEST(WriteAll, WritesInterruptedBySignalsAreResumed) {
    struct sigaction interrupt {
    }, before{};
    interrupt.sa_handler = onInterrupt;  // no SA_RESTART: a blocked write returns early
    sigemptyset(&interrupt.sa_mask);
    ASSERT_EQ(sigaction(SIGUSR1, &interrupt, &before), 0);

    const std::string bytes = manyBytes();
    Pipe p;
    ASSERT_GE(p.write, 0);
    const pthread_t writer = pthread_self();
    std::atomic<bool> writing{true};
    std::string received;
    std::thread reader = drain(p.read, received, [&] {
        if (writing) pthread_kill(writer, SIGUSR1);
    });
    const int result = writeAll(p.write, bytes.data(), bytes.size(), 5000);
    writing = false;
    p.closeWrite();
    reader.join();
    // Restored only after the join: a late SIGUSR1 under the default action would end the process.
    sigaction(SIGUSR1, &before, nullptr);
    EXPECT_EQ(result, 0);
    EXPECT_TRUE(received == bytes) << received.size() << " of " << bytes.size() << " bytes";
}

TEST(WriteAll, ReportsWhyItStopped) {
    const std::string bytes = manyBytes();
    errno = 4321;

    // Every write to this device fails with ENOSPC.
    int full = open("/dev/full", O_WRONLY | O_CLOEXEC);
    ASSERT_GE(full, 0);
    EXPECT_EQ(writeAll(full, bytes.data(), bytes.size(), 100), ENOSPC);
    close(full);

    // Nobody reads: the pipe fills and, after the wait, the write gives up.
    Pipe unread;
    ASSERT_EQ(fcntl(unread.write, F_SETFL, fcntl(unread.write, F_GETFL) | O_NONBLOCK), 0);
    EXPECT_EQ(writeAll(unread.write, bytes.data(), bytes.size(), 20), ETIMEDOUT);

    Pipe closed;
    closed.closeRead();
    // By default SIGPIPE would end the process before EPIPE could be returned.
    void (*before)(int) = signal(SIGPIPE, SIG_IGN);
    EXPECT_EQ(writeAll(closed.write, bytes.data(), bytes.size(), 100), EPIPE);
    signal(SIGPIPE, before);

    EXPECT_EQ(writeAll(-1, bytes.data(), 1, 100), EBADF);
    EXPECT_EQ(errno, 4321);
}

}  // namespace
}  // namespace tolvenik
