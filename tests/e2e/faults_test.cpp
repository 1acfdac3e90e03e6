// Faults from outside the program: full or closed outputs, signals at every stage, the display
// going away, odd terminal sizes, hostile input. In each, no crash, no hang, the terminal back.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>
#include <string_view>
#include <thread>

#include "tests/support/deadline.h"
#include "tests/support/pty_session.h"
#include "tests/support/x_server.h"

namespace tolvenik {
namespace {

namespace fs = std::filesystem;
const int timeoutMs = ::tolvenik::testing::patientMs(20000);
// Lines answered between the two looks at the memory of an endless redirected run.
constexpr std::uintmax_t answeredBytes = 16 * 1024 * 1024;
using ::tolvenik::testing::pollUntil;

std::string shellQuote(const std::string& s) {
    return "'" + s + "'";
}

// The program started through a shell; `redirections` are shell redirections for the program.
PtySession startInTerminal(const std::string& args, const std::string& redirections = "",
                           PtySession::Options options = {}) {
    return PtySession(
        {"/bin/sh", "-c", "exec " + shellQuote(programPath) + " " + args + " " + redirections},
        options);
}

std::string readFile(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// Waits until the picture window is on the X server, taking in the terminal's output meanwhile.
bool windowShown(PtySession& s, const ::tolvenik::testing::XServer& x) {
    return pollUntil([&] { return !x.run("xwininfo -name TOLVENIK 2>/dev/null").empty(); },
                     timeoutMs, [&] { s.pump(100); });
}

TEST(Faults, FullOrClosedStandardOutput) {
    // Output to a full disk: the run still reads its line and draws, and at the end one line
    // says that the dialogue was lost, with status 1.
    const std::string lost =
        "tolvenik: the dialogue could not be written to standard output: No space left on "
        "device\n";
    RunResult full = runRedirected(
        {"/bin/sh", "-c", shellQuote(programPath) + " --headless > /dev/full"}, "25,30,5,5\r");
    EXPECT_EQ(full.exitStatus, 1);
    EXPECT_EQ(full.stderrBytes, lost);
    EXPECT_FALSE(full.timedOut);

    // A pipe closed by its reader after a few bytes.
    RunResult closed = runRedirected(
        {"/bin/sh", "-c",
         shellQuote(programPath) + " --headless | head -c 5 > /dev/null; echo ${PIPESTATUS:-done}"},
        "25,30,5,5\r");
    EXPECT_FALSE(closed.timedOut);
    EXPECT_EQ(closed.exitStatus, 0);

    // On a terminal for input, with output full: the terminal's modes come back.
    PtySession s = startInTerminal("--headless", "> /dev/full");
    std::string before = s.foundModes();
    ASSERT_TRUE(s.waitFor([&](const PtySession& t) { return t.ttyModes() != before; }, timeoutMs));
    s.send("25,30,5,5\r");
    s.pump(500);
    s.send("q");
    EXPECT_EQ(s.waitExit(timeoutMs), 1);
    EXPECT_EQ(s.ttyModes(), before);
    EXPECT_NE(s.rawOutput().find(lost.substr(0, lost.size() - 1)), std::string::npos)
        << s.screenText();
}

enum class Stage { dialogue, drawing, finalWait };

struct StageAndSignal {
    Stage stage;
    int sig;
};

std::string stageAndSignalName(const ::testing::TestParamInfo<StageAndSignal>& info) {
    static const char* const stages[] = {"Dialogue", "Drawing", "FinalWait"};
    return stages[static_cast<int>(info.param.stage)] + std::string(sigabbrev_np(info.param.sig));
}

// The row's name, for gtest's and ctest's listings.
void PrintTo(const StageAndSignal& c, std::ostream* out) {
    *out << stageAndSignalName(::testing::TestParamInfo<StageAndSignal>(c, 0));
}

class SignalsAtEveryStage : public ::testing::TestWithParam<StageAndSignal> {};

TEST_P(SignalsAtEveryStage, PutTheTerminalBack) {
    const auto [stage, sig] = GetParam();
    PtySession s = startInTerminal("--headless");
    const std::string before = s.foundModes();
    ASSERT_TRUE(s.waitForText(13, "A,B,DX,DY ?", timeoutMs));
    if (stage == Stage::drawing) {
        s.send("25,30,0.01,0.01\r");  // some seconds of drawing
        s.pump(300);
        ASSERT_EQ(s.bells(), 0) << "still drawing";
    } else if (stage == Stage::finalWait) {
        s.send("25,30,5,5\r");
        ASSERT_TRUE(s.waitFor([](const PtySession& t) { return t.bells() > 0; }, timeoutMs));
    }
    kill(s.pid(), sig);
    EXPECT_EQ(s.waitExit(timeoutMs), 128 + sig);
    EXPECT_EQ(s.ttyModes(), before);
    EXPECT_TRUE(s.cursorVisible());
}

INSTANTIATE_TEST_SUITE_P(Faults, SignalsAtEveryStage,
                         ::testing::Values(StageAndSignal{Stage::dialogue, SIGTERM},
                                           StageAndSignal{Stage::dialogue, SIGHUP},
                                           StageAndSignal{Stage::drawing, SIGTERM},
                                           StageAndSignal{Stage::drawing, SIGHUP},
                                           StageAndSignal{Stage::finalWait, SIGTERM},
                                           StageAndSignal{Stage::finalWait, SIGHUP}),
                         stageAndSignalName);

TEST(Faults, SignalDuringDrawingTakesTheWindowAway) {
    ::tolvenik::testing::XServer x;
    if (!x.running()) GTEST_SKIP() << x.failure();
    PtySession s = startInTerminal(
        "--scale 1", "",
        PtySession::Options{25, 80, {{"DISPLAY", x.display()}}, {"WAYLAND_DISPLAY"}});
    ASSERT_TRUE(s.waitForText(13, "A,B,DX,DY ?", timeoutMs));
    s.send("25,30,0.05,0.05\r");
    ASSERT_TRUE(windowShown(s, x));
    kill(s.pid(), SIGTERM);
    EXPECT_EQ(s.waitExit(timeoutMs), 128 + SIGTERM);
    EXPECT_EQ(x.run("xwininfo -name TOLVENIK 2>/dev/null"), "") << "the window is gone";
}

// A stack limit too small for a run is refused in one line before anything is shown; one that
// suffices, however small, runs as ever.
TEST(Faults, AStackLimitTooSmallIsRefusedInOneLine) {
#if defined(__SANITIZE_ADDRESS__)
    GTEST_SKIP() << "AddressSanitizer's own frames need more stack than the limits tried";
#endif
#ifdef TOLVENIK_EMULATED
    GTEST_SKIP() << "the emulator runs on the limited stack itself";
#endif
    // Below about 20 KiB the dynamic loader and the libraries' start, before main, may already
    // run off the stack: nothing of the program's own can answer there.
    const struct {
        int kib;
        int status;
        const char* said;
    } cases[] = {
        {20, 1, "tolvenik: the stack limit (ulimit -s) is 20 KiB: a run needs at least 128 KiB\n"},
        {127, 1,
         "tolvenik: the stack limit (ulimit -s) is 127 KiB: a run needs at least 128 KiB\n"},
        {128, 0, ""},
    };
    for (const auto& c : cases) {
        const RunResult r = runRedirected({"/bin/sh", "-c",
                                           "ulimit -s " + std::to_string(c.kib) + " && exec " +
                                               shellQuote(programPath) + " --headless"},
                                          "25,30,5,5\r");
        EXPECT_EQ(r.exitStatus, c.status) << c.kib;
        EXPECT_EQ(r.stderrBytes, c.said) << c.kib;
        EXPECT_EQ(r.stdoutBytes.empty(), c.status != 0) << c.kib;
    }
}

// Under a descriptor limit that leaves the window too few, one line says so and the picture is
// shown in the terminal; nothing the libraries say reaches the dialogue.
TEST(Faults, TooFewFileDescriptorsForTheWindow) {
    ::tolvenik::testing::XServer x;
    if (!x.running()) GTEST_SKIP() << x.failure();
    std::vector<int> limits = {12};
#if !defined(__SANITIZE_ADDRESS__) && !defined(TOLVENIK_EMULATED)
    // A sanitizer's run-time and an emulator take descriptors of their own before the run.
    limits.push_back(5);
#endif
    for (const int limit : limits) {
        SCOPED_TRACE(::testing::Message() << "ulimit -n " << limit);
        PtySession s({"/bin/sh", "-c",
                      "ulimit -n " + std::to_string(limit) + " && exec " + shellQuote(programPath) +
                          " --scale 1"},
                     PtySession::Options{25, 80, {{"DISPLAY", x.display()}}, {"WAYLAND_DISPLAY"}});
        ASSERT_TRUE(s.waitForText(13, "A,B,DX,DY ?", timeoutMs)) << s.screenText();
        s.send("25,30,5,5\r");
        ASSERT_TRUE(s.waitFor([](const PtySession& t) { return t.bells() > 0; }, timeoutMs))
            << s.screenText();
        EXPECT_TRUE(s.alternateScreen()) << "the picture in the terminal";
        s.send("x");
        EXPECT_EQ(s.waitExit(timeoutMs), 0);
        const std::string said =
            "tolvenik: no window for the picture (too few file descriptors are free: a window "
            "needs 16, the limit (ulimit -n) leaves ";
        const std::string out = s.rawOutput();
        const size_t at = out.find(said);
        ASSERT_NE(at, std::string::npos) << out.substr(out.rfind("\x1b[?1049l") + 1);
        EXPECT_NE(out.find("): it is shown in the terminal", at), std::string::npos);
        EXPECT_EQ(out.find("XDG_RUNTIME_DIR"), std::string::npos);
        EXPECT_EQ(out.find("desktop display"), std::string::npos);
        EXPECT_EQ(x.run("xwininfo -name TOLVENIK 2>/dev/null"), "") << "no window was made";
    }
}

TEST(Faults, DisplayGoingAwayEndsTheRunWithOneLine) {
    ::tolvenik::testing::XServer x;
    if (!x.running()) GTEST_SKIP() << x.failure();
    fs::path err = fs::temp_directory_path() / ("tolvenik-err-" + std::to_string(getpid()));
    PtySession s = startInTerminal(
        "--scale 1", "2>" + shellQuote(err.string()),
        PtySession::Options{25, 80, {{"DISPLAY", x.display()}}, {"WAYLAND_DISPLAY"}});
    std::string before = s.foundModes();
    ASSERT_TRUE(s.waitForText(13, "A,B,DX,DY ?", timeoutMs));
    s.send("25,30,0.01,0.01\r");  // billions of points: still drawing half a second on
    ASSERT_TRUE(windowShown(s, x));
    s.pump(500);  // the window is open and the drawing under way
    ASSERT_EQ(s.bells(), 0);
    x.stop();
    std::optional<int> status = s.waitExit(timeoutMs);
    ASSERT_TRUE(status.has_value()) << "it must not hang";
    EXPECT_EQ(*status, 1);
    EXPECT_EQ(s.ttyModes(), before);
    std::string message = readFile(err);
    fs::remove(err);
    EXPECT_EQ(std::count(message.begin(), message.end(), '\n'), 1) << message;
    EXPECT_EQ(message.rfind("tolvenik: ", 0), 0u) << "[" << message << "]";
}

TEST(Faults, SmallTerminalAndResizeDuringTheDialogue) {
    PtySession s = startInTerminal("--headless", "", PtySession::Options{10, 30, {}, {}});
    ASSERT_TRUE(s.waitFor(
        [](const PtySession& t) { return t.screenText().find("A,B,DX,DY ?") != std::string::npos; },
        timeoutMs))
        << s.screenText();
    // The grid took the terminal's size: the page wrapped at 30 columns and scrolled.
    std::string small = s.screenText();
    s.resize(25, 80);
    s.send("1");  // something to show after the resize
    ASSERT_TRUE(s.waitFor(
        [](const PtySession& t) {
            return t.screenText().find("A,B,DX,DY ? 1") != std::string::npos;
        },
        timeoutMs))
        << s.screenText();
    // Drawn again: the same 30 x 10 grid in the corner, nothing else on the larger screen.
    for (int row = 1; row <= 10; ++row) EXPECT_LE(s.rowText(row).size(), 30u) << row;
    for (int row = 11; row <= 25; ++row) EXPECT_EQ(s.rowText(row), "") << row;
    s.resize(5, 12);
    s.pump(300);
    s.send("\x03");
    s.pump(500);
    s.send("x");
    EXPECT_EQ(s.waitExit(timeoutMs), 0) << s.screenText();
}

TEST(Faults, FiveMegabyteLineEndsAsInputPastEnd) {
    std::string line(5 * 1024 * 1024, '7');
    RunResult r = runRedirected({programPath, "--headless"}, line, {}, 60000);
    EXPECT_FALSE(r.timedOut);
    EXPECT_EQ(r.exitStatus, 0);
    EXPECT_LT(r.stdoutBytes.size(), 10000u) << "the line is held at 255 characters";
    EXPECT_NE(r.stdoutBytes.find(std::string(255, '7') + "\r\nInput past end of file"),
              std::string::npos);

    // The same line ended by Enter, then a good line: refused, then the picture.
    RunResult redo =
        runRedirected({programPath, "--headless"}, line + "\r25,30,600,600\r", {}, 60000);
    EXPECT_FALSE(redo.timedOut);
    EXPECT_EQ(redo.exitStatus, 0);
    EXPECT_NE(redo.stdoutBytes.find("Redo from start"), std::string::npos);
}

TEST(Faults, RandomBytesOnStandardInput) {
    std::mt19937 random(20261224);
    for (int round = 0; round < 8; ++round) {
        std::string bytes(64 * 1024, '\0');
        for (char& c : bytes) c = static_cast<char>(random());
        RunResult r = runRedirected({programPath, "--headless"}, bytes, {}, 60000);
        EXPECT_FALSE(r.timedOut) << round;
        EXPECT_TRUE(r.exitStatus == 0) << round << ": " << r.exitStatus;
    }
}

// Every signal whose default action ends a process, sent at each stage of a run that shows the
// picture inside the terminal (its text dialogue, its drawing, its final wait): the terminal's
// modes as found, the cursor shown, the alternate screen left, and the process ended by that very
// signal (so that its parent sees it).
struct EndingSignal {
    const char* name;
    int number;
};

class EndsBySignal : public ::testing::TestWithParam<EndingSignal> {};

TEST_P(EndsBySignal, AtEveryStageWithTheTerminalPutBack) {
    const int sig = GetParam().number;
#ifdef TOLVENIK_EMULATED
    // qemu-user keeps the highest real-time signals for itself and cannot pass them on.
    if (sig == SIGRTMAX) GTEST_SKIP() << "SIGRTMAX is the emulator's own";
#endif
    enum Stage { dialogue, drawing, finalWait };
    for (Stage stage : {dialogue, drawing, finalWait}) {
        SCOPED_TRACE("stage " + std::to_string(stage));
        // No core files from the signals that would leave one.
        PtySession s(
            {"/bin/sh", "-c", "ulimit -c 0; exec " + shellQuote(programPath) + " --view blocks"});
        const std::string before = s.foundModes();
        ASSERT_TRUE(s.waitForText(13, "A,B,DX,DY ?", timeoutMs));
        if (stage == drawing) {
            s.send("25,30,0.01,0.01\r");  // some seconds of drawing
            ASSERT_TRUE(
                s.waitFor([](const PtySession& t) { return t.alternateScreen(); }, timeoutMs));
            s.pump(200);
            ASSERT_EQ(s.bells(), 0) << "still drawing";
        } else if (stage == finalWait) {
            s.send("25,30,5,5\r");
            ASSERT_TRUE(s.waitFor([](const PtySession& t) { return t.bells() > 0; }, timeoutMs));
            ASSERT_TRUE(s.alternateScreen());
        }
        kill(s.pid(), sig);
        EXPECT_EQ(s.waitExit(timeoutMs), 128 + sig);
        EXPECT_EQ(s.endingSignal(), sig) << "ended by the signal itself";
        EXPECT_EQ(s.ttyModes(), before);
        EXPECT_TRUE(s.cursorVisible());
        EXPECT_FALSE(s.alternateScreen());
    }
}

INSTANTIATE_TEST_SUITE_P(
    Signals, EndsBySignal,
    ::testing::Values(EndingSignal{"TERM", SIGTERM}, EndingSignal{"HUP", SIGHUP},
                      EndingSignal{"INT", SIGINT}, EndingSignal{"QUIT", SIGQUIT},
                      EndingSignal{"USR1", SIGUSR1}, EndingSignal{"USR2", SIGUSR2},
                      EndingSignal{"ALRM", SIGALRM}, EndingSignal{"XCPU", SIGXCPU},
                      EndingSignal{"XFSZ", SIGXFSZ}, EndingSignal{"VTALRM", SIGVTALRM},
                      EndingSignal{"PROF", SIGPROF}, EndingSignal{"IO", SIGIO},
                      EndingSignal{"PWR", SIGPWR}, EndingSignal{"SYS", SIGSYS},
                      EndingSignal{"TRAP", SIGTRAP}, EndingSignal{"STKFLT", SIGSTKFLT},
                      EndingSignal{"RTMIN", SIGRTMIN}, EndingSignal{"RTMAX", SIGRTMAX},
                      // Crash signals, here sent from outside.
                      EndingSignal{"SEGV", SIGSEGV}, EndingSignal{"ABRT", SIGABRT}),
    [](const auto& p) { return std::string(p.param.name); });

// A signal ignored when the run starts (nohup, a shell's trap '') stays ignored.
TEST(Faults, AnInheritedIgnoreIsKept) {
    PtySession s({"/bin/sh", "-c", "trap '' HUP; exec " + shellQuote(programPath) + " --headless"});
    const std::string before = s.foundModes();
    ASSERT_TRUE(s.waitForText(13, "A,B,DX,DY ?", timeoutMs));
    kill(s.pid(), SIGHUP);
    s.pump(300);
    ASSERT_TRUE(s.running()) << "SIGHUP was ignored at start";
    s.send("25,30,5,5\r");
    ASSERT_TRUE(s.waitFor([](const PtySession& t) { return t.bells() > 0; }, timeoutMs));
    s.send("q");
    EXPECT_EQ(s.waitExit(timeoutMs), 0);
    EXPECT_EQ(s.ttyModes(), before);
}

// A terminal that stops reading while the picture is drawn in it: the program's writes and the
// reset in the signal handler are bounded, so a signal still ends the run at once.
class ATerminalThatStopsReading : public ::testing::TestWithParam<int> {};

TEST_P(ATerminalThatStopsReading, DoesNotHoldASignalUp) {
    const int sig = GetParam();
    PtySession s = startInTerminal("--view blocks");
    const std::string before = s.foundModes();
    ASSERT_TRUE(s.waitForText(13, "A,B,DX,DY ?", timeoutMs));
    s.send("25,30,0.01,0.01\r");  // frames for some seconds
    ASSERT_TRUE(s.waitFor([](const PtySession& t) { return t.alternateScreen(); }, timeoutMs));
    s.stallReading(true);
    s.fillOutputQueue();  // the program's next write would block
    s.waitExit(300);
    ASSERT_TRUE(s.running());
    const auto start = std::chrono::steady_clock::now();
    kill(s.pid(), sig);
    EXPECT_EQ(s.waitExit(5000), 128 + sig) << "ends within a few seconds";
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));
    EXPECT_EQ(s.ttyModes(), before);
    if (s.running()) kill(s.pid(), SIGKILL);
}

INSTANTIATE_TEST_SUITE_P(Faults, ATerminalThatStopsReading,
                         ::testing::Values(SIGTERM, SIGHUP, SIGINT),
                         [](const ::testing::TestParamInfo<int>& info) {
                             return std::string(sigabbrev_np(info.param));
                         });

// A terminal size no terminal has (the kernel told 65535 x 65535): the run goes on, on a grid of
// a size it can hold, and ends normally with the terminal as found.
TEST(Faults, AHugeTerminalSizeIsSurvived) {
    PtySession s = startInTerminal("--headless");
    const std::string before = s.foundModes();
    ASSERT_TRUE(s.waitForText(13, "A,B,DX,DY ?", timeoutMs));
    s.setKernelSize(65535, 65535);
    s.send("2");
    s.pump(1000);
    ASSERT_TRUE(s.running());
    s.setKernelSize(25, 80);
    s.send("5,30,5,5\r");
    ASSERT_TRUE(
        s.waitFor([](const PtySession& t) { return t.bells() > 0 || !t.running(); }, timeoutMs));
    s.send("q");
    EXPECT_EQ(s.waitExit(timeoutMs), 0);
    EXPECT_EQ(s.ttyModes(), before);
}

// The program with standard input from `input` and standard output into `output` (descriptors
// of the caller's, left open there); its pid. A sanitizer's quarantine of freed memory is kept
// small, so that the memory the process holds is what it uses.
pid_t spawnProgram(const std::vector<std::string>& args, int input, int output) {
    const char* sanitizer = std::getenv("ASAN_OPTIONS");
    std::string asan = std::string("ASAN_OPTIONS=") + (sanitizer ? sanitizer : "") +
                       ":quarantine_size_mb=1:thread_local_quarantine_size_kb=64";
    std::vector<char*> env;
    for (char** e = environ; *e; ++e)
        if (std::string_view(*e).rfind("ASAN_OPTIONS=", 0) != 0) env.push_back(*e);
    env.push_back(asan.data());
    env.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, input, STDIN_FILENO);
    posix_spawn_file_actions_adddup2(&actions, output, STDOUT_FILENO);
    std::vector<std::string> argv{programPath};
    argv.insert(argv.end(), args.begin(), args.end());
    std::vector<char*> pointers;
    for (std::string& a : argv) pointers.push_back(a.data());
    pointers.push_back(nullptr);
    pid_t pid = -1;
    posix_spawn(&pid, programPath, &actions, nullptr, pointers.data(), env.data());
    posix_spawn_file_actions_destroy(&actions);
    return pid;
}

long residentKilobytes(pid_t pid) {
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    std::string line;
    while (std::getline(status, line))
        if (line.rfind("VmRSS:", 0) == 0) return std::stol(line.substr(6));
    return -1;
}

// Endless lines that are no four numbers, output to a file: every "Redo from start" goes out as
// it is made, and the memory the run holds does not grow with them.
TEST(Faults, EndlessRedirectedInputIsAnsweredAsItComesInBoundedMemory) {
    const fs::path out = fs::temp_directory_path() / ("tolvenik-yes-" + std::to_string(getpid()));
    // The writer below learns of the end as EPIPE.
    struct sigaction ignore {
    }, previous{};
    ignore.sa_handler = SIG_IGN;
    sigaction(SIGPIPE, &ignore, &previous);
    int lines[2];
    ASSERT_EQ(pipe2(lines, O_CLOEXEC), 0);
    const int file = open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    ASSERT_GE(file, 0);
    const pid_t program = spawnProgram({"--headless"}, lines[0], file);
    close(lines[0]);
    close(file);
    ASSERT_GT(program, 0);
    std::atomic<bool> stop{false};
    std::thread yes([&] {
        const std::string chunk = [] {
            std::string c;
            for (int i = 0; i < 2048; ++i) c += "y\n";
            return c;
        }();
        while (!stop && write(lines[1], chunk.data(), chunk.size()) > 0) {
        }
    });
    // The memory once the run is answering lines, and again after some hundred thousand more
    // lines answered (each answer some 36 bytes of the file).
    const auto fileReaches = [&](std::uintmax_t size, int deadlineMs) {
        return pollUntil(
            [&] {
                std::error_code error;
                const std::uintmax_t now = fs::file_size(out, error);
                return !error && now >= size;
            },
            deadlineMs, [] { std::this_thread::sleep_for(std::chrono::milliseconds(10)); });
    };
    EXPECT_TRUE(fileReaches(64 * 1024, timeoutMs)) << "written as it is produced";
    const long memoryBefore = residentKilobytes(program);
    const auto sizeBefore = fs::file_size(out);
    // Megabytes of answers: a sanitizer's build on a loaded machine takes its time over them.
    EXPECT_TRUE(fileReaches(sizeBefore + answeredBytes, 4 * timeoutMs)) << "still written";
    const long memoryAfter = residentKilobytes(program);
    const auto sizeAfter = fs::file_size(out);
    kill(program, SIGKILL);
    int status = 0;
    waitpid(program, &status, 0);
    stop = true;
    yes.join();
    close(lines[1]);
    sigaction(SIGPIPE, &previous, nullptr);
    const std::string text = readFile(out);
    fs::remove(out);
    EXPECT_GT(sizeBefore, 0u) << "written as it is produced";
    EXPECT_GE(sizeAfter, sizeBefore + answeredBytes) << "still written";
    ASSERT_GT(memoryBefore, 0);
    EXPECT_LT(memoryAfter - memoryBefore, 16 * 1024) << memoryBefore << " kB, then " << memoryAfter;
    EXPECT_NE(text.find("A,B,DX,DY ? y\r\n\r\nRedo from start\r\nA,B,DX,DY ? y\r\n"),
              std::string::npos)
        << text.substr(0, 2000);
}

// Standard input a pipe set not to block, its line coming half a second late: the prompt has
// gone out before it (output is written before a read that waits), and the run waits for the
// line instead of taking the empty pipe for its end.
TEST(Faults, NonBlockingStandardInputIsWaitedFor) {
    int lines[2], output[2];
    ASSERT_EQ(pipe2(lines, O_CLOEXEC), 0);
    ASSERT_EQ(pipe2(output, O_CLOEXEC), 0);
    fcntl(lines[0], F_SETFL, fcntl(lines[0], F_GETFL) | O_NONBLOCK);
    const pid_t program = spawnProgram({"--headless"}, lines[0], output[1]);
    close(lines[0]);
    close(output[1]);
    ASSERT_GT(program, 0);
    std::string text;
    // Reads the output for `milliseconds`, or until it holds `until`.
    auto readFor = [&](int milliseconds, std::string_view until = {}) {
        const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(milliseconds);
        while (std::chrono::steady_clock::now() < end &&
               (until.empty() || text.find(until) == std::string::npos)) {
            pollfd p{output[0], POLLIN, 0};
            if (poll(&p, 1, 50) <= 0) continue;
            char buffer[4096];
            const ssize_t n = read(output[0], buffer, sizeof buffer);
            if (n <= 0) return;
            text.append(buffer, static_cast<size_t>(n));
        }
    };
    // Read until the prompt has come (or for long), and half a second more without a line.
    readFor(timeoutMs, "A,B,DX,DY ? ");
    EXPECT_NE(text.find("A,B,DX,DY ? "), std::string::npos) << "the prompt before the line";
    readFor(500);
    const std::string line = "25,30,5,5\r";
    ASSERT_EQ(write(lines[1], line.data(), line.size()), static_cast<ssize_t>(line.size()));
    close(lines[1]);
    readFor(timeoutMs / 2);
    int status = 0;
    ASSERT_EQ(waitpid(program, &status, 0), program);
    close(output[0]);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    EXPECT_EQ(text.find("Input past end of file"), std::string::npos) << text;
    EXPECT_NE(text.find("A,B,DX,DY ? 25,30,5,5\r\n"), std::string::npos) << text;
}

}  // namespace
}  // namespace tolvenik
