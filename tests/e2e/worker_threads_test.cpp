// The drawing's worker threads, as the process shows them: started while the dialogue waits for
// its line, one a usable processor, and no others started for the drawing.
#include <gtest/gtest.h>
#include <sched.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "tests/support/deadline.h"
#include "tests/support/process_threads.h"
#include "tests/support/pty_session.h"

namespace tolvenik {
namespace {

namespace fs = std::filesystem;
const int timeoutMs = ::tolvenik::testing::patientMs(30000);

using ::tolvenik::testing::threadsOf;

std::vector<int> allowedCpus() {
    cpu_set_t allowed;
    CPU_ZERO(&allowed);
    if (sched_getaffinity(0, sizeof allowed, &allowed) != 0) return {};
    std::vector<int> cpus;
    for (int c = 0; c < CPU_SETSIZE; ++c)
        if (CPU_ISSET(c, &allowed)) cpus.push_back(c);
    return cpus;
}

// On one processor, on two and on all: while the line is awaited the process comes to one
// thread a processor beside its own, and a fine mesh's drawing adds none.
TEST(WorkerThreads, StartedAtTheDialogueOneAProcessor) {
#ifdef TOLVENIK_EMULATED
    GTEST_SKIP() << "the emulator the program runs under starts threads of its own";
#endif
    const std::vector<int> cpus = allowedCpus();
    ASSERT_FALSE(cpus.empty());
    std::vector<size_t> counts{1, 2, cpus.size()};
    counts.erase(std::unique(counts.begin(), counts.end()), counts.end());
    for (size_t count : counts) {
        if (count > cpus.size()) continue;
        SCOPED_TRACE(::testing::Message() << count << " processors");
        std::string list;
        for (size_t i = 0; i < count; ++i) {
            if (i > 0) list += ',';
            list += std::to_string(cpus[i]);
        }
        const fs::path picture =
            fs::temp_directory_path() /
            ("tolvenik-threads-" + std::to_string(getpid()) + "-" + std::to_string(count) + ".png");
        fs::remove(picture);
        PtySession s(
            {"taskset", "-c", list, programPath, "--headless", "--picture", picture.string()});
        ASSERT_TRUE(s.waitForText(13, "A,B,DX,DY ?", timeoutMs)) << s.screenText();
        const int expected = 1 + static_cast<int>(count);
        int most = 0;
        ASSERT_TRUE(s.waitFor(
            [&](const PtySession& t) {
                const int n = threadsOf(t.pid());
                most = std::max(most, n);
                return n == expected;
            },
            timeoutMs))
            << "threads: " << threadsOf(s.pid());
        s.send("25,30,0.25,0.25\r");
        std::error_code ec;
        ASSERT_TRUE(s.waitFor(
            [&](const PtySession& t) {
                most = std::max(most, threadsOf(t.pid()));
                return fs::file_size(picture, ec) > 0 && !ec;
            },
            4 * timeoutMs))
            << s.screenText();
        EXPECT_EQ(most, expected);
        s.send("k");
        EXPECT_EQ(s.waitExit(timeoutMs), 0);
        fs::remove(picture);
    }
}

}  // namespace
}  // namespace tolvenik
