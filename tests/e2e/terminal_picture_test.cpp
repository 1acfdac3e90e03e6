// The picture inside the terminal, in a pseudo-terminal read back through libvterm: the way of
// drawing the terminal's answers choose, the answers kept apart from the keys, the ends by
// signal, a slow reader and a resize.
#include "tests/support/terminal_picture.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cctype>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <filesystem>
#include <map>
#include <set>

#include "app/graphics_phase.h"
#include "graphics/graphics_screen.h"
#include "tests/support/deadline.h"
#include "tests/support/drawn_picture.h"
#include "tests/support/png_read.h"
#include "tests/support/pty_session.h"
#include "tests/support/recording_display.h"
#include "tests/support/scene_setup.h"

namespace tolvenik {
namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
const int timeoutMs = ::tolvenik::testing::patientMs(30000);

using ::tolvenik::testing::Drawn;
using ::tolvenik::testing::drawnWith;
using ::tolvenik::testing::hasSixel;
using ::tolvenik::testing::queriedImageId;
using ::tolvenik::testing::sequenceWith;
using ::tolvenik::testing::shownCells;
using ::tolvenik::testing::startProgram;
using ::tolvenik::testing::terminalOptions;

// A line whose picture comes in many frames: a dense mesh natively; where the program is emulated
// (every instruction translated, on a loaded machine) a much coarser one takes as long.
std::string manyFrames(const char* natively) {
#ifdef TOLVENIK_EMULATED
    (void)natively;
    return "25,30,0.4,0.4\r";
#else
    return natively;
#endif
}

size_t typeAndAnswer(PtySession& s, const std::string& line, const std::string& replies) {
    return ::tolvenik::testing::typeAndAnswer(s, line, replies, timeoutMs);
}

bool waitForBell(PtySession& s) {
    return ::tolvenik::testing::waitForBell(s, timeoutMs);
}

const char* name(Drawn d) {
    return ::tolvenik::testing::drawnName(d);
}

struct AnswersAndWay {
    const char* name;
    const char* args;
    const char* replies;
    Drawn want;
    // Kitty graphics: later frames edit the image (a=f) rather than send it whole.
    bool edits = false;
};

// The row's name, for gtest's and ctest's listings.
void PrintTo(const AnswersAndWay& c, std::ostream* out) {
    *out << c.name;
}

class TheAnswersChoose : public ::testing::TestWithParam<AnswersAndWay> {};

TEST_P(TheAnswersChoose, KittySixelOrBlocks) {
    const AnswersAndWay& c = GetParam();
    PtySession s = startProgram(c.args, terminalOptions());
    const std::string before = s.foundModes();
    const size_t queriesEnd = typeAndAnswer(s, manyFrames("25,30,0.05,0.05\r"), c.replies);
    const auto answered = Clock::now();
    ASSERT_TRUE(s.waitFor(
        [&](const PtySession& t) { return drawnWith(t.rawOutput(), queriesEnd) != Drawn::nothing; },
        timeoutMs));
    const auto firstFrame = Clock::now();
    EXPECT_LT(std::chrono::duration_cast<std::chrono::milliseconds>(firstFrame - answered).count(),
              ::tolvenik::testing::patientMs(2500))
        << "the wait for answers is about a second at most";
    // Each frame asks for the device attributes again; answered, the next frame follows.
    size_t answeredUpTo = queriesEnd;
    const auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
    while (s.running() && s.bells() == 0 && Clock::now() < deadline) {
        s.pump(20);
        for (size_t at = s.rawOutput().find("\x1b[c", answeredUpTo); at != std::string::npos;
             at = s.rawOutput().find("\x1b[c", answeredUpTo)) {
            s.send("\x1b[?62;22c");
            answeredUpTo = at + 3;
        }
    }
    ASSERT_TRUE(waitForBell(s));
    EXPECT_EQ(name(drawnWith(s.rawOutput(), queriesEnd)), std::string(name(c.want)));
    if (c.want == Drawn::kitty) {
        const std::string_view frames = std::string_view(s.rawOutput()).substr(queriesEnd);
        EXPECT_EQ(sequenceWith(frames, "\x1b_G", "a=f"), c.edits);
        EXPECT_TRUE(sequenceWith(frames.substr(frames.find("a=T") + 3), "\x1b_G", "a="))
            << "more than one frame";
    }
    s.send("x");
    EXPECT_EQ(s.waitExit(timeoutMs), 0);
    EXPECT_EQ(s.ttyModes(), before);
    EXPECT_TRUE(s.cursorVisible());
}

INSTANTIATE_TEST_SUITE_P(
    TerminalPicture, TheAnswersChoose,
    ::testing::Values(
        // Kitty graphics from a terminal not known to apply edits: whole images only.
        AnswersAndWay{"Kitty", "--view terminal", "\x1b_Gi={id};OK\x1b\\\x1b[?62;22c",
                      Drawn::kitty},
        // The answers to the mode questions of the start, late, just before these: the wait
        // goes on to the last device attributes asked for.
        AnswersAndWay{
            "KittyAfterLateModeAnswers", "--view terminal",
            "\x1b[?25;1$y\x1b[?7;1$y\x1bP1$r2 q\x1b\\\x1b[?62;22c\x1b_Gi={id};OK\x1b\\\x1b[?62;22c",
            Drawn::kitty},
        AnswersAndWay{"Sixel", "--view terminal", "\x1b[6;20;10t\x1b[?62;4;22c", Drawn::sixel},
        // Both, from kitty itself (its version answer): kitty, with edits.
        AnswersAndWay{"KittyItselfBeforeSixel", "--view terminal",
                      "\x1b_Gi={id};OK\x1b\\\x1bP>|kitty(0.26.5)\x1b\\\x1b[?62;4;22c", Drawn::kitty,
                      true},
        // Both, from a terminal that is not kitty: sixel, which it names.
        AnswersAndWay{"KonsoleSixel", "--view terminal",
                      "\x1b_Gi={id};OK\x1b\\\x1bP>|Konsole 22.12.3\x1b\\\x1b[?62;1;4c",
                      Drawn::sixel},
        AnswersAndWay{"KittyAnswerAndSixelNoVersion", "--view terminal",
                      "\x1b_Gi={id};OK\x1b\\\x1b[?62;4;22c", Drawn::sixel},
        AnswersAndWay{"KittyRefused", "--view terminal",
                      "\x1b_Gi={id};ENOTSUPPORTED:x\x1b\\\x1b[?62;22c", Drawn::blocks},
        // A terminal that answers nothing waits its second, then gets blocks.
        AnswersAndWay{"NoAnswer", "--view terminal", "", Drawn::blocks},
        AnswersAndWay{"NoDesktopDisplay", "", "", Drawn::blocks},
        // Asked for by name, whatever the answers.
        AnswersAndWay{"SixelByName", "--view sixel", "\x1b_Gi={id};OK\x1b\\\x1b[?62;22c",
                      Drawn::sixel},
        AnswersAndWay{"KittyByName", "--view kitty", "\x1b[?62;4;22c", Drawn::kitty},
        AnswersAndWay{"KittyItselfByName", "--view kitty", "\x1bP>|kitty(0.35.2)\x1b\\\x1b[?62;22c",
                      Drawn::kitty, true}),
    [](const ::testing::TestParamInfo<AnswersAndWay>& info) {
        return std::string(info.param.name);
    });

// A `tmux` of the tests' own, first on PATH: where it is run as the program runs it (the pane id
// one argument), it answers with $TOLVENIK_TMUX_ANSWER, as tmux answers display-message -p.
struct FakeTmux {
    fs::path dir = fs::temp_directory_path() / ("tolvenik-fake-tmux-" + std::to_string(getpid()));
    static constexpr const char* pane = "%7 x";
    FakeTmux() {
        fs::create_directories(dir);
        std::FILE* f = std::fopen((dir / "tmux").c_str(), "w");
        std::fputs(
            "#!/bin/sh\n"
            "[ \"$#\" = 5 ] && [ \"$1\" = display-message ] && [ \"$2\" = -p ] && "
            "[ \"$3\" = -t ] && [ \"$4\" = \"%7 x\" ] || exit 1\n"
            "printf '%s\\n' \"$TOLVENIK_TMUX_ANSWER\"\n",
            f);
        std::fclose(f);
        fs::permissions(dir / "tmux", fs::perms::owner_all);
    }
    ~FakeTmux() { fs::remove_all(dir); }
    // The environment of a program in a tmux pane that this tmux describes with `answer`.
    std::map<std::string, std::string> env(const std::string& answer) const {
        return {{"TMUX", "/tmp/tmux-0/default,1,0"},
                {"TMUX_PANE", pane},
                {"PATH", dir.string() + ":/usr/bin:/bin"},
                {"TOLVENIK_TMUX_ANSWER", answer}};
    }
};

// The right pane of a split, 80 columns from the left, two rows below the top, shown.
constexpr const char* shownPane = "80 2 80 25 1 1 1 0 1 0 0 on bottom 9 20";

// No questions where they cannot help: blocks need none, the Linux console answers none. Inside
// tmux they go to tmux as they are, unless a graphics protocol is asked for by name and tmux
// passes it through to a pane it shows: then they are wrapped for tmux to pass through.
struct AskedCase {
    const char* name;
    const char* args;
    std::map<std::string, std::string> env;
    const char* tmuxAnswer;  // inside the tests' own tmux, which describes the pane so; or none
    const char* asked;       // "": nothing
};

// The row's name, for gtest's and ctest's listings.
void PrintTo(const AskedCase& c, std::ostream* out) {
    *out << c.name;
}

class WhatIsAsked : public ::testing::TestWithParam<AskedCase> {};

TEST_P(WhatIsAsked, AndHow) {
    const AskedCase& c = GetParam();
    const FakeTmux tmux;
    std::map<std::string, std::string> env = c.env;
    if (c.tmuxAnswer != nullptr) env.merge(tmux.env(c.tmuxAnswer));
    PtySession::Options options = terminalOptions(0, env);
    PtySession s = startProgram(c.args, options);
    ASSERT_TRUE(s.waitForText(13, "A,B,DX,DY ?", timeoutMs));
    s.send("25,30,5,5\r");
    ASSERT_TRUE(waitForBell(s));
    const std::string& raw = s.rawOutput();
    if (*c.asked == 0) {
        // The frames' own pacing asks for the device attributes; nothing else is asked.
        EXPECT_EQ(raw.find("\x1b[>0q"), std::string::npos);
        EXPECT_EQ(raw.find("\x1b[16t"), std::string::npos);
        EXPECT_EQ(raw.find("\x1b_G"), std::string::npos);
        EXPECT_EQ(drawnWith(raw), Drawn::blocks);
    } else {
        EXPECT_NE(raw.find(c.asked), std::string::npos);
        EXPECT_EQ(raw.find("\x1bPtmux;") != std::string::npos,
                  std::string(c.asked).starts_with("\x1bPtmux;"));
    }
    s.send("x");
    EXPECT_EQ(s.waitExit(timeoutMs), 0);
}

INSTANTIATE_TEST_SUITE_P(
    TerminalPicture, WhatIsAsked,
    ::testing::Values(
        AskedCase{"Blocks", "--view blocks", {}, nullptr, ""},
        AskedCase{"LinuxConsole", "--view terminal", {{"TERM", "linux"}}, nullptr, ""},
        AskedCase{"InsideTmux",
                  "--view terminal",
                  {{"TMUX", "/tmp/tmux-0/default,1,0"}},
                  nullptr,
                  "\x1b[c"},
        AskedCase{"KittyThroughTmux", "--view kitty", {}, shownPane, "\x1bPtmux;\x1b\x1b[c\x1b\\"},
        AskedCase{"Sixel", "--view sixel", {}, nullptr, "\x1b[c"}),
    [](const ::testing::TestParamInfo<AskedCase>& info) { return std::string(info.param.name); });

// Inside tmux the image passes through to the terminal outside, placed in the program's pane
// there: the frames' cursor moves are moved by the pane's place tmux tells (a status line at the
// top moving it down), and the end deletes the image there before the main screen comes back. Where
// tmux does not pass it through or cannot say where the pane is, one line says so and the picture
// comes in blocks.
struct PaneCase {
    const char* name;
    const char* answer;
    int row, column;  // the pane's first cell outside, 1-based; 0: blocks
    const char* notice;
};

// The row's name, for gtest's and ctest's listings.
void PrintTo(const PaneCase& c, std::ostream* out) {
    *out << c.name;
}

class InsideTmux : public ::testing::TestWithParam<PaneCase> {};

TEST_P(InsideTmux, TheImageIsPlacedInTheProgramsPane) {
    const PaneCase& c = GetParam();
    const FakeTmux tmux;
    PtySession s = startProgram("--view kitty", terminalOptions(0, tmux.env(c.answer)));
    ASSERT_TRUE(s.waitForText(13, "A,B,DX,DY ?", timeoutMs));
    s.send("25,30,5,5\r");
    ASSERT_TRUE(waitForBell(s));
    s.send("x");
    EXPECT_EQ(s.waitExit(timeoutMs), 0);
    const std::string& raw = s.rawOutput();
    if (c.row == 0) {
        EXPECT_EQ(raw.find("\x1bPtmux;"), std::string::npos);
        EXPECT_EQ(drawnWith(raw), Drawn::blocks);
        EXPECT_NE(raw.find(c.notice), std::string::npos) << raw;
        return;
    }
    // ESC doubled inside the passthrough.
    auto cup = [](int row, int column) {
        return "\x1b\x1b[" + std::to_string(row) + ";" + std::to_string(column) + "H";
    };
    const size_t image = raw.find("\x1bPtmux;" + cup(c.row, c.column) + "\x1b\x1b_Ga=T");
    EXPECT_NE(image, std::string::npos) << "the image at the pane's first cell outside";
    // The image deleted outside, after an ST for an image cut off, before the main screen
    // is back.
    const size_t leave = raw.rfind("\x1b[?1049l");
    ASSERT_NE(leave, std::string::npos);
    const size_t deleted = raw.rfind("\x1bPtmux;\x1b\x1b\\\x1b\x1b_Ga=d,d=I,", leave);
    EXPECT_NE(deleted, std::string::npos);
    EXPECT_GT(deleted, image);
    EXPECT_EQ(raw.find("tolvenik: no kitty picture"), std::string::npos);
}

INSTANTIATE_TEST_SUITE_P(
    TerminalPicture, InsideTmux,
    ::testing::Values(
        PaneCase{"Shown", shownPane, 3, 81, ""},
        PaneCase{"BelowAStatusLine", "80 2 80 25 1 1 1 0 1 0 0 2 top 9 20", 5, 81, ""},
        PaneCase{"NoPassthrough", "80 2 80 25 0 1 1 0 1 0 0 on bottom 9 20", 0, 0,
                 "tolvenik: no kitty picture through tmux (its allow-passthrough is off): it is "
                 "shown in blocks"},
        PaneCase{"NotShown", "80 2 80 25 1 1 1 1 0 0 0 on bottom 9 20", 0, 0,
                 "tolvenik: no kitty picture through tmux (no terminal shows the pane): it is "
                 "shown in blocks"},
        PaneCase{"NoAnswer", "", 0, 0,
                 "tolvenik: no kitty picture through tmux (tmux did not tell where the pane is): "
                 "it is shown in blocks"}),
    [](const ::testing::TestParamInfo<PaneCase>& info) { return std::string(info.param.name); });

// The picture the program must show for a typed line, drawn in-process.
AttributeRaster expectedRaster(Single a, Single b, Single dx, Single dy) {
    return ::tolvenik::testing::drawnScreen(a, b, dx, dy).raster;
}

// Replies that arrive between keys, and late ones during the final wait, never become keys.
// Keys are never taken for replies: ESC P or ESC _ typed with a line right after them (Alt-P, a
// paste) leave the line whole, as nothing is asked then. Replies asked for are never keys, late
// ones included: answers that come after the program has stopped waiting for them, split by the
// link, do not end the final wait (the version reply as keys would read as Alt-P).
TEST(TerminalPicture, RepliesAskedForNeverBecomeKeysAndKeysNeverReplies) {
    const fs::path file =
        fs::temp_directory_path() / ("tolvenik-replies-" + std::to_string(getpid()) + ".png");
    PtySession s = startProgram("--view terminal --picture " + file.string(), terminalOptions());
    ASSERT_TRUE(s.waitForText(13, "A,B,DX,DY ?", timeoutMs));
    s.send("25,3\x1bP0,5\x1b_,5");  // each introducer and the keys after it within 50 ms
    ASSERT_TRUE(s.waitForText(13, "A,B,DX,DY ? 25,30,5,5", timeoutMs)) << s.screenText();
    EXPECT_EQ(s.rowText(13), "A,B,DX,DY ? 25,30,5,5");
    EXPECT_EQ(s.bells(), 1) << "Alt-P refused; ESC _ is no key of the line";
    const int refusals = s.bells();
    s.send("\r");
    ASSERT_TRUE(s.waitFor([&](const PtySession& t) { return t.bells() > refusals; }, timeoutMs));
    ASSERT_NE(s.rawOutput().find("\x1b[c"), std::string::npos) << "the queries were sent";
    const std::string replies =
        "\x1bP>|term(1)\x1b\\\x1b_Gi=1;OK\x1b\\\x1b[6;16;8t\x1b[?2;0;800;600S\x1b[?62;4;22c";
    s.send(replies.substr(0, 7));  // a reply split by the link
    s.pump(20);
    s.send(replies.substr(7));
    s.pump(500);
    EXPECT_TRUE(s.running()) << "a late reply is no key";
    s.send("x");
    EXPECT_EQ(s.waitExit(timeoutMs), 0);
    auto png = readPng(file.string());
    fs::remove(file);
    ASSERT_TRUE(png);
    const AttributeRaster want = expectedRaster(25, 30, 5, 5);
    ASSERT_EQ(png->indices.size(), want.pixels.size());
    EXPECT_TRUE(std::equal(want.pixels.begin(), want.pixels.end(), png->indices.begin()))
        << "the picture of the line 25,30,5,5";
}

// A signal while a frame is being written (the reader is slow, so the program waits in the
// middle of a write): the image is ended and removed, the dialogue is back and the terminal's
// modes are as found.
struct FrameAndSignal {
    const char* name;
    const char* replies;
    Drawn drawn;
    int sig;  // 0: Ctrl-C typed
};

// The row's name, for gtest's and ctest's listings.
void PrintTo(const FrameAndSignal& c, std::ostream* out) {
    *out << c.name;
}

class SignalsInTheMiddleOfAFrame : public ::testing::TestWithParam<FrameAndSignal> {};

TEST_P(SignalsInTheMiddleOfAFrame, LeaveNoPicture) {
    const FrameAndSignal& c = GetParam();
    PtySession::Options options = terminalOptions(30000, {{"COLORTERM", "truecolor"}});
    PtySession s = startProgram("--view terminal", options);
    const std::string before = s.foundModes();
    const size_t queriesEnd = typeAndAnswer(s, "25,30,1,1\r", c.replies);
    ASSERT_TRUE(s.waitFor(
        [&](const PtySession& t) { return drawnWith(t.rawOutput(), queriesEnd) == c.drawn; },
        timeoutMs));
    if (c.sig != 0) {
        kill(s.pid(), c.sig);
        ASSERT_EQ(s.waitExit(timeoutMs), 128 + c.sig);
        EXPECT_EQ(s.rowText(13), "A,B,DX,DY ? 25,30,1,1") << s.screenText();
    } else {
        s.send("\x03");
        ASSERT_EQ(s.waitExit(timeoutMs), 0);
        EXPECT_EQ(s.screenText().find_first_not_of(" \n"), std::string::npos)
            << "the text screen, blank after the picture's mode: " << s.screenText();
    }
    EXPECT_EQ(s.ttyModes(), before);
    EXPECT_TRUE(s.cursorVisible());
    EXPECT_EQ(s.screenText().find("\u2580"), std::string::npos) << s.screenText();
    const std::string& raw = s.rawOutput();
    const size_t left = raw.rfind("\x1b[?1049l");
    ASSERT_NE(left, std::string::npos);
    EXPECT_GT(left, raw.rfind("\x1b[?1049h"));
    if (c.drawn == Drawn::sixel) {
        EXPECT_GT(raw.rfind("\x1b\\"), raw.rfind("\x1bP")) << "the image is ended";
    }
    if (c.drawn == Drawn::kitty) {
        const std::string id = queriedImageId(raw);
        EXPECT_GT(raw.rfind("\x1b_Ga=d,d=I,q=2,i=" + id + "\x1b\\"), raw.rfind("a=T"))
            << "the image is deleted";
    }
}

INSTANTIATE_TEST_SUITE_P(
    TerminalPicture, SignalsInTheMiddleOfAFrame,
    ::testing::Values(
        FrameAndSignal{"BlocksTERM", "\x1b[?62;22c", Drawn::blocks, SIGTERM},
        FrameAndSignal{"BlocksHUP", "\x1b[?62;22c", Drawn::blocks, SIGHUP},
        FrameAndSignal{"SixelTERM", "\x1b[6;16;8t\x1b[?62;4;22c", Drawn::sixel, SIGTERM},
        FrameAndSignal{"SixelINT", "\x1b[6;16;8t\x1b[?62;4;22c", Drawn::sixel, SIGINT},
        FrameAndSignal{"KittyQUIT", "\x1b_Gi={id};OK\x1b\\\x1b[?62;22c", Drawn::kitty, SIGQUIT},
        // Ctrl-C is a key here (the terminal's signal characters are off): typed while a frame
        // is written, it ends the final wait, and the run ends as after any key.
        FrameAndSignal{"SixelCtrlC", "\x1b[6;16;8t\x1b[?62;4;22c", Drawn::sixel, 0}),
    [](const ::testing::TestParamInfo<FrameAndSignal>& info) {
        return std::string(info.param.name);
    });

struct DrawnRun {
    std::vector<std::string> cells;
    bool imageEnded = false;  // the last sixel image, if any, has its terminator
    int drawingMs = 0;        // from the line's Enter to the bell
};

DrawnRun drawIn(const char* view, int readBytesPerSecond, int rows, int columns,
                const char* line = "25,30,0.5,0.5\r") {
    PtySession::Options options = terminalOptions(readBytesPerSecond, {{"COLORTERM", "truecolor"}});
    options.rows = rows;
    options.columns = columns;
    PtySession s({programPath, "--view", view}, options);
    EXPECT_TRUE(s.waitForText(13, "A,B,DX,DY ?", timeoutMs));
    s.send(line);
    const auto start = Clock::now();
    EXPECT_TRUE(waitForBell(s));
    DrawnRun run;
    run.drawingMs = static_cast<int>(
        std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count());
    s.pump(300);
    run.cells = shownCells(s);
    run.imageEnded = s.rawOutput().rfind("\x1bP") == std::string::npos ||
                     s.rawOutput().rfind("\x1b\\") > s.rawOutput().rfind("\x1bP");
    s.send("x");
    EXPECT_EQ(s.waitExit(timeoutMs), 0);
    return run;
}

// A terminal read at about 100 KB/s ends up showing the same whole picture as a fast one, and
// the drawing takes little longer.
class ASlowReader : public ::testing::TestWithParam<const char*> {};

TEST_P(ASlowReader, GetsTheWholePictureWithoutWaitingForEveryFrame) {
    const char* view = GetParam();
    const DrawnRun fast = drawIn(view, 0, 60, 200);
    const DrawnRun slow = drawIn(view, 100000, 60, 200);
    EXPECT_EQ(slow.cells, fast.cells);
    EXPECT_TRUE(slow.imageEnded);
    EXPECT_LT(slow.drawingMs, fast.drawingMs + 3000) << "fast " << fast.drawingMs;
}

INSTANTIATE_TEST_SUITE_P(TerminalPicture, ASlowReader, ::testing::Values("blocks", "sixel"),
                         [](const ::testing::TestParamInfo<const char*>& info) {
                             return std::string(info.param);
                         });

// Through a link that takes the bytes long before the terminal shows them (a few KB a second
// behind a large buffer), frames wait for the terminal's answer to the one before, so none is
// left queued: a key pressed as the drawing ends brings the screen back within about a second
// of the one frame that may be on its way.
TEST(TerminalPicture, ASlowLinkQueuesNoFrames) {
    const char* line = "25,30,0.1,0.1\r";
    auto ms = [](auto d) {
        return static_cast<long long>(
            std::chrono::duration_cast<std::chrono::milliseconds>(d).count());
    };
    // How long the drawing takes, from a run that shows nothing.
    long long drawingMs = 0;
    {
        PtySession h({programPath, "--headless"});
        ASSERT_TRUE(h.waitForText(13, "A,B,DX,DY ?", timeoutMs));
        h.send(line);
        const auto start = Clock::now();
        ASSERT_TRUE(waitForBell(h));
        drawingMs = ms(Clock::now() - start);
        h.send("x");
        EXPECT_EQ(h.waitExit(timeoutMs), 0);
    }
    PtySession::Options options = terminalOptions(4000, {{"COLORTERM", "truecolor"}});
    options.emulatorAnswers = true;
    PtySession s({programPath, "--view", "blocks"}, options);
    ASSERT_TRUE(s.waitForText(13, "A,B,DX,DY ?", timeoutMs));
    s.send(line);
    const auto entered = Clock::now();
    s.pump(static_cast<int>(drawingMs) + 500);
    s.send("x");
    const auto key = Clock::now();
    ASSERT_TRUE(s.waitFor([](const PtySession& t) { return !t.alternateScreen() && t.bells() > 0; },
                          timeoutMs));
    const auto back = Clock::now();
    EXPECT_EQ(s.waitExit(timeoutMs), 0);
    // At most the one frame in flight when the key came was still on its way: the largest
    // frame's time on the link, and a second.
    const std::string& raw = s.rawOutput();
    size_t largest = 0;
    for (size_t at = raw.find("\x1b[?1049h"), next = 0; at != std::string::npos; at = next) {
        next = raw.find("\x1b[c", at + 1);
        if (next == std::string::npos) break;
        largest = std::max(largest, next - at);
    }
    // The second and the frame's time on the link, longer where the program is emulated (its
    // own steps are slow there too).
    const long long bound = ::tolvenik::testing::patientMs(
        1000 + static_cast<int>(static_cast<long long>(largest) * 1000 / 4000));
    EXPECT_LT(ms(back - key), bound) << "the drawing took " << drawingMs << " ms, the key came at "
                                     << ms(key - entered) << " ms; largest frame " << largest;
}

// Resized while the picture is shown, the terminal gets the picture drawn for its new size: the
// same screen as a run started at that size.
TEST(TerminalPicture, AResizedTerminalGetsThePictureAgain) {
    const DrawnRun atNewSize = drawIn("blocks", 0, 30, 100);
    PtySession::Options options = terminalOptions(0, {{"COLORTERM", "truecolor"}});
    PtySession s({programPath, "--view", "blocks"}, options);
    ASSERT_TRUE(s.waitForText(13, "A,B,DX,DY ?", timeoutMs));
    s.send("25,30,0.5,0.5\r");
    ASSERT_TRUE(waitForBell(s));
    s.resize(30, 100);
    s.pump(1000);
    EXPECT_EQ(shownCells(s), atNewSize.cells);
    s.send("x");
    EXPECT_EQ(s.waitExit(timeoutMs), 0);
}

bool stopped(int pid) {
    std::FILE* f = std::fopen(("/proc/" + std::to_string(pid) + "/stat").c_str(), "r");
    if (!f) return false;
    char state = 0;
    const bool read = std::fscanf(f, "%*d (%*[^)]) %c", &state) == 1;
    std::fclose(f);
    return read && state == 'T';
}

// Whether every string (ESC P, ESC _) started in `raw` is ended (ESC \) before the next starts.
bool everyStringEnded(const std::string& raw) {
    const size_t lastStart =
        std::max(raw.rfind("\x1bP") == std::string::npos ? 0 : raw.rfind("\x1bP") + 1,
                 raw.rfind("\x1b_") == std::string::npos ? 0 : raw.rfind("\x1b_") + 1);
    return lastStart == 0 || raw.find("\x1b\\", lastStart) != std::string::npos;
}

// A terminal that stops reading for three seconds (an ssh link that pauses), then reads again:
// what could not be written meanwhile is given up, not the terminal. Once it reads again, the
// newest picture comes, whole (a new view of explore too), and the end leaves the alternate
// screen with every image ended, so that what the shell writes next is shown.
TEST(TerminalPicture, AfterATerminalStoppedReadingTheNewestPictureAndTheEndGetThrough) {
    const struct {
        const char* view;
        bool explore;
    } cases[] = {{"blocks", false}, {"sixel", false}, {"kitty", false},
                 {"blocks", true},  {"sixel", true},  {"kitty", true}};
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.view) + (c.explore ? " explore" : ""));
        PtySession::Options options = terminalOptions(0, {{"COLORTERM", "truecolor"}});
        options.emulatorAnswers = true;  // as xterm answers the device attributes
        PtySession s({"/bin/sh", "-c",
                      std::string(programPath) + " --view " + c.view +
                          (c.explore ? " --explore" : "") + "; echo the shell again"},
                     options);
        ASSERT_TRUE(s.waitForText(13, "A,B,DX,DY ?", timeoutMs));
        if (c.explore) {
            s.send("25,30,5,5\r");
            ASSERT_TRUE(s.waitForText(25, "A=25 B=30 DX=5 DY=5", timeoutMs)) << s.screenText();
        } else {
            s.send(manyFrames("25,30,0.03,0.03\r"));  // frames for a second or more
            ASSERT_TRUE(
                s.waitFor([](const PtySession& t) { return t.alternateScreen(); }, timeoutMs));
        }
        s.stallReading(true);
        s.fillOutputQueue();              // the program's next write waits
        if (c.explore) s.send("\x1b[C");  // Right: a new view while nothing is read
        s.waitExit(3000);                 // the pause of the link
        ASSERT_TRUE(s.running());
        s.stallReading(false);
        if (c.explore) {
            EXPECT_TRUE(s.waitForText(25, "A=30 B=30 DX=5 DY=5", timeoutMs)) << s.rowText(25);
            s.send("q");
        } else {
            EXPECT_TRUE(s.waitFor([](const PtySession& t) { return t.bells() > 0; }, 2 * timeoutMs))
                << "the end of the drawing is told";
            s.send("x");
        }
        ASSERT_TRUE(s.waitExit(timeoutMs).has_value());
        EXPECT_FALSE(s.alternateScreen());
        EXPECT_TRUE(s.cursorVisible());
        EXPECT_TRUE(everyStringEnded(s.rawOutput()));
        EXPECT_NE(s.screenText().find("the shell again"), std::string::npos) << s.screenText();
    }
}

// Stopped and continued while the terminal reads nothing: the write after the resume is
// bounded in time like every other, so the run goes on (a key ends it) with the terminal stalled.
TEST(TerminalPicture, AResumeWhileTheTerminalReadsNothingHoldsNothingUp) {
    PtySession::Options options = terminalOptions(0, {{"COLORTERM", "truecolor"}});
    options.emulatorAnswers = true;
    PtySession s({programPath, "--view", "blocks"}, options);
    ASSERT_TRUE(s.waitForText(13, "A,B,DX,DY ?", timeoutMs));
    s.send("25,30,5,5\r");
    ASSERT_TRUE(waitForBell(s));
    s.stallReading(true);
    s.fillOutputQueue();
    kill(s.pid(), SIGTSTP);
    ASSERT_TRUE(s.waitFor([&](const PtySession&) { return stopped(s.pid()); }, timeoutMs));
    kill(s.pid(), SIGCONT);
    s.send("x");
    EXPECT_TRUE(s.waitExit(15000).has_value()) << "still running, the terminal still stalled";
    s.stallReading(false);
    if (s.running()) {
        kill(s.pid(), SIGKILL);
        s.waitExit(timeoutMs);
    }
}

// The width and height of each sixel image in `text` from `from` on, as its raster attributes
// ("1;1;W;H) declare them.
std::vector<std::pair<int, int>> sixelSizes(std::string_view text, size_t from) {
    std::vector<std::pair<int, int>> sizes;
    for (size_t at = text.find("\x1bP", from); at != std::string_view::npos;
         at = text.find("\x1bP", at + 1)) {
        const size_t q = text.find('q', at);
        if (q == std::string_view::npos || q > at + 16) continue;
        int pan = 0, pad = 0, width = 0, height = 0;
        if (q + 1 < text.size() && text[q + 1] == '"' &&
            std::sscanf(std::string(text.substr(q + 2, 40)).c_str(), "%d;%d;%d;%d", &pan, &pad,
                        &width, &height) == 4)
            sizes.emplace_back(width, height);
    }
    return sizes;
}

// The cell size is asked again after a resize (a font made larger changes the cells and the
// terminal's size in cells together): the frames until the answer are whole pictures, and
// after it the picture is laid out on the new cells; here cells of 16 x 32 pixels let the
// picture be shown twice its size (1600 x 1216 pixels), which the first 8 x 16 on the new
// 100 x 40 cells (800 x 608) did not.
TEST(TerminalPicture, AfterAResizeTheCellSizeIsAskedAgain) {
    PtySession::Options options = terminalOptions();
    options.rows = 25;
    options.columns = 80;
    PtySession s = startProgram("--view sixel --scale 2", options);
    size_t answeredUpTo = typeAndAnswer(s, manyFrames("25,30,0.05,0.05\r"),
                                        "\x1b[6;16;8t\x1b[4;400;640t\x1b[?62;4;22c");
    // Every frame's device attributes request answered, as a terminal does.
    const auto answerFrames = [&] {
        for (size_t at = s.rawOutput().find("\x1b[c", answeredUpTo); at != std::string::npos;
             at = s.rawOutput().find("\x1b[c", answeredUpTo)) {
            s.send("\x1b[?62;4;22c");
            answeredUpTo = at + 3;
        }
    };
    ASSERT_TRUE(s.waitFor([](const PtySession& t) { return hasSixel(t.rawOutput()); }, timeoutMs));
    // 24 rows less one free below of 16 pixels: 368 high, so 490 wide (4:3).
    ASSERT_FALSE(sixelSizes(s.rawOutput(), 0).empty());
    EXPECT_EQ(sixelSizes(s.rawOutput(), 0).front().first, 490) << "the first cells hold less";
    const size_t resized = s.rawOutput().size();
    s.resize(40, 100);
    const auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
    size_t asked = std::string::npos;
    while (asked == std::string::npos && s.running() && Clock::now() < deadline) {
        s.pump(20);
        answerFrames();
        asked = s.rawOutput().find("\x1b[16t", resized);
    }
    ASSERT_NE(asked, std::string::npos) << "the cell size asked after the resize";
    s.send("\x1b[6;32;16t");
    const size_t answered = s.rawOutput().size();
    while (s.running() && s.bells() == 0 && Clock::now() < deadline) {
        s.pump(20);
        answerFrames();
    }
    ASSERT_TRUE(waitForBell(s));
    s.pump(300);
    // The whole picture on the new cells, twice its size, then parts of it as it grows.
    const auto sizes = sixelSizes(s.rawOutput(), answered);
    ASSERT_FALSE(sizes.empty());
    EXPECT_NE(std::find(sizes.begin(), sizes.end(), std::make_pair(1280, 960)), sizes.end());
    EXPECT_EQ(sizes.back().first, 1280);
    s.send("x");
    EXPECT_EQ(s.waitExit(timeoutMs), 0);
}

// Answers that come slowly (a byte every 100 ms, as over a slow link) are never part of the
// typed line.
TEST(TerminalPicture, SlowAnswersNeverReachTheLine) {
    PtySession s = startProgram("--headless", terminalOptions());
    ASSERT_TRUE(s.waitForText(13, "A,B,DX,DY ?", timeoutMs));
    ASSERT_TRUE(s.waitFor(
        [](const PtySession& t) { return t.rawOutput().find("\x1b[c") != std::string::npos; },
        timeoutMs))
        << "the mode questions were asked";
    for (const char c : std::string("\x1b[?25;1$y\x1b[?7;1$y\x1bP1$r2 q\x1b\\\x1b[?62;22c")) {
        s.send(std::string(1, c));
        s.pump(100);
    }
    s.send("25,30,5,5\r");
    ASSERT_TRUE(waitForBell(s)) << s.screenText();
    EXPECT_EQ(s.rowText(13), "A,B,DX,DY ? 25,30,5,5") << s.screenText();
    EXPECT_EQ(s.screenText().find("Redo"), std::string::npos) << s.screenText();
    s.send("x");
    EXPECT_EQ(s.waitExit(timeoutMs), 0);
}

// The blocks' colours as the terminal names them: 24-bit where COLORTERM says so, 256 where
// TERM does, else the 16.
TEST(TerminalPicture, TheBlocksTakeTheColoursTheTerminalNames) {
    const struct {
        std::map<std::string, std::string> env;
        const char* introducer;  // of the foreground colours
    } cases[] = {
        {{{"TERM", "xterm-256color"}}, "\x1b[38;5;"},
        {{{"TERM", "xterm-256color"}, {"COLORTERM", "truecolor"}}, "\x1b[38;2;"},
        {{{"TERM", "xterm"}}, "\x1b[9"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.introducer + 1);
        PtySession s({programPath, "--view", "blocks"}, terminalOptions(0, c.env));
        ASSERT_TRUE(s.waitForText(13, "A,B,DX,DY ?", timeoutMs));
        s.send("25,30,5,5\r");
        ASSERT_TRUE(waitForBell(s));
        const std::string& raw = s.rawOutput();
        const size_t picture = raw.find("\u2580");
        ASSERT_NE(picture, std::string::npos);
        const std::string_view frames = std::string_view(raw).substr(raw.rfind("\x1b[?1049h"));
        EXPECT_NE(frames.find(c.introducer), std::string::npos);
        for (const char* other : {"\x1b[38;5;", "\x1b[38;2;"}) {
            if (std::string_view(other) != c.introducer) {
                EXPECT_EQ(frames.find(other), std::string::npos) << other + 1;
            }
        }
        s.send("x");
        EXPECT_EQ(s.waitExit(timeoutMs), 0);
    }
}

// Stopped (SIGTSTP, as a shell's job control sends it, or SIGSTOP) during the dialogue, the
// drawing and the final wait, then continued: while it is stopped the terminal is as found (its
// modes, the main screen, the cursor shown); after, the run goes on where it was, the line
// editor takes keys and Enter accepts, and the screen ends as that of a run never stopped.
enum class Stage { dialogue, drawing, finalWait };

struct StageAndStop {
    const char* name;
    Stage stage;
    int sig;
};

// The row's name, for gtest's and ctest's listings.
void PrintTo(const StageAndStop& c, std::ostream* out) {
    *out << c.name;
}

class StopAndContinue : public ::testing::TestWithParam<StageAndStop> {};

TEST_P(StopAndContinue, AtEveryStage) {
    const char* line = "25,30,0.1,0.1\r";
    const DrawnRun unstopped = drawIn("blocks", 0, 25, 80, line);
    const StageAndStop& c = GetParam();
    PtySession s = startProgram("--view blocks", terminalOptions(0, {{"COLORTERM", "truecolor"}}));
    const std::string found = s.foundModes();
    ASSERT_TRUE(s.waitForText(13, "A,B,DX,DY ?", timeoutMs));
    auto stopAndContinue = [&] {
        kill(s.pid(), c.sig);
        ASSERT_TRUE(s.waitFor([](const PtySession& t) { return stopped(t.pid()); }, timeoutMs));
        if (c.sig == SIGTSTP) {
            // What the program wrote before it stopped.
            s.waitFor([](const PtySession& t) { return !t.alternateScreen() && t.cursorVisible(); },
                      timeoutMs);
            EXPECT_EQ(s.ttyModes(), found);
            EXPECT_FALSE(s.alternateScreen());
            EXPECT_TRUE(s.cursorVisible());
        }
        kill(s.pid(), SIGCONT);
    };
    if (c.stage == Stage::dialogue) {
        s.send("25,30");
        ASSERT_TRUE(s.waitForText(13, "A,B,DX,DY ? 25,30", timeoutMs));
        stopAndContinue();
        s.pump(300);
        EXPECT_EQ(s.rowText(13), "A,B,DX,DY ? 25,30") << "the dialogue is drawn again";
        s.send(",0.1,0.1\r");
    } else {
        s.send(line);
    }
    if (c.stage == Stage::drawing) {
        ASSERT_TRUE(s.waitFor(
            [](const PtySession& t) {
                return t.bells() > 0 || drawnWith(t.rawOutput()) == Drawn::blocks;
            },
            timeoutMs));
        EXPECT_EQ(s.bells(), 0) << "stopped while the picture was drawn";
        stopAndContinue();
    }
    ASSERT_TRUE(waitForBell(s));
    if (c.stage == Stage::finalWait) stopAndContinue();
    s.waitFor([&](const PtySession& t) { return shownCells(t) == unstopped.cells; }, timeoutMs);
    EXPECT_TRUE(s.alternateScreen());
    EXPECT_EQ(shownCells(s), unstopped.cells) << "the whole picture, drawn again";
    s.send("x");
    EXPECT_EQ(s.waitExit(timeoutMs), 0);
    EXPECT_EQ(s.ttyModes(), found);
}

INSTANTIATE_TEST_SUITE_P(TerminalPicture, StopAndContinue,
                         ::testing::Values(StageAndStop{"DialogueTSTP", Stage::dialogue, SIGTSTP},
                                           StageAndStop{"DrawingTSTP", Stage::drawing, SIGTSTP},
                                           StageAndStop{"FinalWaitTSTP", Stage::finalWait, SIGTSTP},
                                           StageAndStop{"FinalWaitSTOP", Stage::finalWait,
                                                        SIGSTOP}),
                         [](const ::testing::TestParamInfo<StageAndStop>& info) {
                             return std::string(info.param.name);
                         });

// The glasses' colours reach the terminal as they reach the window: with red-cyan glasses the
// first view is cyan and the overlap white, and no pure blue or purple is left.
TEST(TerminalPicture, TheGlassesColoursReachTheTerminal) {
    PtySession::Options options = terminalOptions(0, {{"COLORTERM", "truecolor"}});
    PtySession s({programPath, "--view", "blocks", "--glasses", "red-cyan"}, options);
    ASSERT_TRUE(s.waitForText(13, "A,B,DX,DY ?", timeoutMs));
    s.send("25,30,5,5\r");
    ASSERT_TRUE(waitForBell(s));
    s.pump(300);
    // The direct colours sent (SGR 38;2 and 48;2).
    std::set<uint32_t> colours;
    const std::string& raw = s.rawOutput();
    for (const char* introducer : {"\x1b[38;2;", "\x1b[48;2;"}) {
        for (size_t at = raw.find(introducer); at != std::string::npos;
             at = raw.find(introducer, at + 1)) {
            unsigned r = 0, g = 0, b = 0;
            char end = 0;
            if (std::sscanf(raw.c_str() + at + 7, "%u;%u;%u%c", &r, &g, &b, &end) == 4 &&
                end == 'm')
                colours.insert(r << 16 | g << 8 | b);
        }
    }
    // Each half cell is a mean of red (255, 0, 0), cyan (0, 255, 255), white and black: green
    // and blue always equal. Pure blue or purple anywhere would make blue the larger.
    bool reddish = false, cyanish = false;
    for (uint32_t c : colours) {
        const unsigned r = c >> 16, g = (c >> 8) & 0xFF, b = c & 0xFF;
        EXPECT_EQ(g, b) << std::hex << c;
        reddish = reddish || (r > 0 && g == 0);
        cyanish = cyanish || (r == 0 && g > 0);
    }
    EXPECT_TRUE(reddish) << "red cells";
    EXPECT_TRUE(cyanish) << "cyan cells";
    s.send("x");
    EXPECT_EQ(s.waitExit(timeoutMs), 0);
}

// A terminal with TERM=dumb is talked to as redirected streams are: not one escape sequence,
// no picture, the report and one line saying why.
TEST(TerminalPicture, ADumbTerminalGetsNoEscapeSequenceAndNoPicture) {
    PtySession s({programPath}, terminalOptions(0, {{"TERM", "dumb"}}));
    s.send("25,30,5,5\r");
    EXPECT_EQ(s.waitExit(timeoutMs), 0);
    const std::string& raw = s.rawOutput();
    EXPECT_EQ(raw.find('\x1b'), std::string::npos) << raw;
    EXPECT_NE(raw.find("Illegal function call in module TOLVENIK"), std::string::npos) << raw;
    EXPECT_NE(raw.find("tolvenik: no display for the picture (a terminal with TERM=dumb shows "
                       "none); try --view none"),
              std::string::npos)
        << raw;
}

TEST(TerminalPicture, WithoutATerminalOutputItIsIllegalFunctionCallWithAHint) {
    for (const char* view : {"terminal", "kitty", "sixel", "blocks"}) {
        RunResult r = runRedirected({programPath, "--view", view}, "25,30,5,5\r");
        EXPECT_EQ(r.exitStatus, 0) << view;
        EXPECT_EQ(r.stderrBytes, "tolvenik: no display for the picture; try --view none\n") << view;
        EXPECT_NE(r.stdoutBytes.find("Illegal function call"), std::string::npos) << view;
    }
}

}  // namespace
}  // namespace tolvenik
