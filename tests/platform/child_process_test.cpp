// A child waited for with a deadline: its output and status where it ends in time, killed where
// it hangs, whether or not it has closed its output.
#include "platform/machine/child_process.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <string>

namespace tolvenik {
namespace {

// Runs `script` under /bin/sh with its standard output on a pipe, and waits for it.
ChildEnd runShell(const char* script, size_t limit, std::chrono::milliseconds wait) {
    int out[2];
    EXPECT_EQ(pipe2(out, O_CLOEXEC), 0);
    const pid_t child = fork();
    if (child == 0) {
        dup2(out[1], STDOUT_FILENO);
        execl("/bin/sh", "sh", "-c", script, static_cast<char*>(nullptr));
        _exit(127);
    }
    close(out[1]);
    ChildEnd end = awaitChild(child, out[0], limit, wait);
    // Whatever happened, the child is gone: nothing left to reap.
    EXPECT_EQ(waitpid(child, nullptr, WNOHANG), -1);
    return end;
}

struct Case {
    const char* label;
    const char* script;
    size_t limit;
    int waitMs;  // generous where the child ends, short where it must be killed
    ChildEnd::How how;
    int exitStatus;  // where it exited
    const char* output;
    bool overflowed;
};

class ChildRows : public testing::TestWithParam<Case> {};

TEST_P(ChildRows, EndAsTheyShould) {
    const Case& c = GetParam();
    const ChildEnd end = runShell(c.script, c.limit, std::chrono::milliseconds(c.waitMs));
    EXPECT_EQ(end.how, c.how);
    if (c.how == ChildEnd::How::exited) {
        ASSERT_TRUE(WIFEXITED(end.status));
        EXPECT_EQ(WEXITSTATUS(end.status), c.exitStatus);
    }
    EXPECT_EQ(end.output, c.output);
    EXPECT_EQ(end.overflowed, c.overflowed);
}

const Case cases[] = {
    {"answers", "printf 'one two'", 64, 30000, ChildEnd::How::exited, 0, "one two", false},
    {"fails", "printf 'no'; exit 3", 64, 30000, ChildEnd::How::exited, 3, "no", false},
    // More than the limit: the first bytes kept, the rest read so that the child can end.
    {"overflows", "printf '0123456789'", 4, 30000, ChildEnd::How::exited, 0, "0123", true},
    {"hangs", "printf 'a'; exec sleep 60", 64, 300, ChildEnd::How::killed, 0, "a", false},
    // Its output closed, then hanging: killed all the same.
    {"closes and hangs", "printf 'b'; exec >&-; exec sleep 60", 64, 300, ChildEnd::How::killed, 0,
     "b", false},
};

INSTANTIATE_TEST_SUITE_P(Children, ChildRows, testing::ValuesIn(cases),
                         [](const testing::TestParamInfo<Case>& info) {
                             std::string name;
                             for (const char* c = info.param.label; *c; ++c)
                                 if (*c != ' ') name += *c;
                             return name;
                         });

}  // namespace
}  // namespace tolvenik
