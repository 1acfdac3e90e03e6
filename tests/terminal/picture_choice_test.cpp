// The way into the terminal chosen from its facts: what is passed through tmux, what is asked,
// which protocol and colours, whether frames wait for answers.
#include "terminal/picture_choice.h"

#include <gtest/gtest.h>

#include <cctype>
#include <optional>
#include <string>

namespace tolvenik {
namespace {

using P = PictureProtocol;
using C = BlockColours;

// The answers a terminal gave, in a few letters: k kitty OK, s sixel named in the device
// attributes, d device attributes at all; the version text apart.
TerminalAnswers answered(std::string_view letters, std::string version = {}) {
    TerminalAnswers a;
    a.kittyGraphics = letters.find('k') != std::string_view::npos;
    a.sixel = letters.find('s') != std::string_view::npos;
    a.deviceAttributes = letters.find('d') != std::string_view::npos;
    a.version = std::move(version);
    return a;
}

struct Row {
    const char* label;
    std::optional<P> asked;
    const char* term;
    const char* colourTerm;
    bool tmux;
    bool input;
    TerminalAnswers answers;
    // wanted
    bool passthrough;
    bool asks;
    PictureChoice choice;
};

class PictureChoiceRows : public testing::TestWithParam<Row> {};

TEST_P(PictureChoiceRows, FollowTheTerminalsFacts) {
    const Row& r = GetParam();
    TerminalFacts facts;
    facts.term = r.term;
    facts.colourTerm = r.colourTerm;
    facts.insideTmux = r.tmux;
    facts.inputIsTerminal = r.input;
    facts.answers = r.answers;
    EXPECT_EQ(wantsTmuxPassthrough(r.asked, facts), r.passthrough);
    EXPECT_EQ(asksTerminal(r.asked, facts), r.asks);
    const PictureChoice got = choosePicture(r.asked, facts);
    EXPECT_EQ(got.protocol, r.choice.protocol);
    EXPECT_EQ(got.colours, r.choice.colours);
    EXPECT_EQ(got.pacedByAnswers, r.choice.pacedByAnswers);
    if (got.protocol == P::kitty) {
        EXPECT_EQ(got.kittyUpdates, r.choice.kittyUpdates);
    }
}

const Row rows[] = {
    // The best the terminal answers to: kitty itself (by its version) before sixel before kitty
    // graphics of whole images from another terminal before blocks.
    {"kitty itself",
     std::nullopt,
     "xterm-kitty",
     "truecolor",
     false,
     true,
     answered("ksd", "kitty(0.26.5)"),
     false,
     true,
     {P::kitty, C::direct24, true, KittyUpdates::edits}},
    {"kitty by its other version form",
     std::nullopt,
     "xterm-kitty",
     "",
     false,
     true,
     answered("kd", "kitty 0.40"),
     false,
     true,
     {P::kitty, C::ansi16, true, KittyUpdates::edits}},
    {"a kitty answer and sixel from another terminal",
     std::nullopt,
     "xterm-256color",
     "truecolor",
     false,
     true,
     answered("ksd", "Konsole 22.12.3"),
     false,
     true,
     {P::sixel, C::direct24, true}},
    {"a version that only starts like kitty",
     std::nullopt,
     "xterm",
     "",
     false,
     true,
     answered("kd", "kittyish 1"),
     false,
     true,
     {P::kitty, C::ansi16, true, KittyUpdates::whole}},
    {"kitty answered",
     std::nullopt,
     "xterm-kitty",
     "truecolor",
     false,
     true,
     answered("kd"),
     false,
     true,
     {P::kitty, C::direct24, true, KittyUpdates::whole}},
    {"kitty and sixel",
     std::nullopt,
     "xterm",
     "",
     false,
     true,
     answered("ksd"),
     false,
     true,
     {P::sixel, C::ansi16, true}},
    {"sixel in the attributes",
     std::nullopt,
     "xterm",
     "",
     false,
     true,
     answered("sd"),
     false,
     true,
     {P::sixel, C::ansi16, true}},
    {"neither",
     std::nullopt,
     "xterm-256color",
     "24bit",
     false,
     true,
     answered("d"),
     false,
     true,
     {P::blocks, C::direct24, true}},
    // Asked and silent: frames go by time alone.
    {"silent",
     std::nullopt,
     "xterm",
     "",
     false,
     true,
     answered(""),
     false,
     true,
     {P::blocks, C::ansi16, false}},
    // Nothing can be read back: nothing asked, frames by time.
    {"no input",
     std::nullopt,
     "xterm",
     "",
     false,
     false,
     answered(""),
     false,
     false,
     {P::blocks, C::ansi16, false}},
    // The Linux console knows no question and shows blocks, whatever came back.
    {"linux console",
     std::nullopt,
     "linux",
     "",
     false,
     true,
     answered("ksd"),
     false,
     false,
     {P::blocks, C::ansi16, true}},
    // Named on the command line: that protocol, whatever the answers.
    {"kitty named",
     P::kitty,
     "xterm",
     "",
     false,
     true,
     answered("sd"),
     false,
     true,
     {P::kitty, C::ansi16, true}},
    {"sixel named",
     P::sixel,
     "xterm",
     "",
     false,
     true,
     answered(""),
     false,
     true,
     {P::sixel, C::ansi16, false}},
    {"sixel named, linux",
     P::sixel,
     "linux",
     "",
     false,
     true,
     answered(""),
     false,
     false,
     {P::sixel, C::ansi16, true}},
    // Blocks are never asked about, and are paced where answers can come.
    {"blocks named",
     P::blocks,
     "xterm",
     "",
     false,
     true,
     answered(""),
     false,
     false,
     {P::blocks, C::ansi16, true}},
    // Inside tmux: graphics by name pass through; 24-bit colour, which tmux brings down itself.
    {"tmux, sixel named",
     P::sixel,
     "screen",
     "",
     true,
     true,
     answered("d"),
     true,
     true,
     {P::sixel, C::direct24, true}},
    {"tmux, blocks named",
     P::blocks,
     "screen",
     "",
     true,
     true,
     answered(""),
     false,
     false,
     {P::blocks, C::direct24, true}},
    {"tmux, best",
     std::nullopt,
     "tmux-256color",
     "",
     true,
     true,
     answered("d"),
     false,
     true,
     {P::blocks, C::direct24, true}},
    // tmux known by its version where TMUX is not passed on (sudo, ssh inside it).
    {"tmux by version",
     std::nullopt,
     "screen",
     "",
     false,
     true,
     answered("d", "tmux 3.3a"),
     false,
     true,
     {P::blocks, C::direct24, true}},
    {"other version",
     std::nullopt,
     "screen",
     "",
     false,
     true,
     answered("d", "xterm(379)"),
     false,
     true,
     {P::blocks, C::ansi16, true}},
    // 256 colours where TERM names them and nothing says 24-bit.
    {"256 colours",
     std::nullopt,
     "xterm-256color",
     "",
     false,
     true,
     answered("d"),
     false,
     true,
     {P::blocks, C::ansi256, true}},
    {"256 colours by another name",
     P::blocks,
     "screen-256color",
     "",
     false,
     true,
     answered(""),
     false,
     false,
     {P::blocks, C::ansi256, true}},
    // Only the two names of 24-bit colour count.
    {"colourterm yes",
     std::nullopt,
     "xterm",
     "yes",
     false,
     true,
     answered("d"),
     false,
     true,
     {P::blocks, C::ansi16, true}},
};

INSTANTIATE_TEST_SUITE_P(Terminals, PictureChoiceRows, testing::ValuesIn(rows),
                         [](const testing::TestParamInfo<Row>& info) {
                             std::string name;
                             for (const char* c = info.param.label; *c; ++c)
                                 if (std::isalnum(static_cast<unsigned char>(*c))) name += *c;
                             return name;
                         });

}  // namespace
}  // namespace tolvenik
