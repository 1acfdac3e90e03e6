// How the picture is shown inside a terminal, decided from what is known of that terminal: its
// environment as the program found it and what it answered. Pure: the facts are read elsewhere,
// once.
#pragma once

#include <optional>
#include <string>

#include "terminal/picture_encoder.h"
#include "terminal/terminal_replies.h"

namespace tolvenik {

enum class PictureProtocol : uint8_t { kitty, sixel, blocks };

// What is known of the terminal: a plain value.
struct TerminalFacts {
    std::string term;              // TERM
    std::string colourTerm;        // COLORTERM
    bool insideTmux = false;       // TMUX is set
    bool inputIsTerminal = false;  // its answers can be read
    TerminalAnswers answers;       // as far as they came; nothing where nothing was asked
    bool linuxConsole() const { return term == "linux"; }
};

// `asked`: the protocol named on the command line; nullopt: the best the terminal shows.

// Inside tmux a protocol named on the command line passes through to the terminal outside, where
// tmux tells where the pane is and that it shows it; blocks need no passthrough.
bool wantsTmuxPassthrough(std::optional<PictureProtocol> asked, const TerminalFacts& facts);
// Whether the terminal is asked about itself: replies come back on standard input, so only with
// a terminal there; and never for blocks or by the Linux console, which knows none of the
// questions.
bool asksTerminal(std::optional<PictureProtocol> asked, const TerminalFacts& facts);

struct PictureChoice {
    PictureProtocol protocol = PictureProtocol::blocks;
    BlockColours colours = BlockColours::ansi16;  // for blocks
    // Frames are paced by the terminal's answers: only where they can come, and not where the
    // terminal was asked and kept silent.
    bool pacedByAnswers = false;
    // For kitty graphics: edits only where the terminal is kitty itself (its version answer);
    // other terminals that answer the kitty query may drop edits, and get whole images.
    KittyUpdates kittyUpdates = KittyUpdates::whole;
    bool operator==(const PictureChoice&) const = default;
};
// Whether the terminal is kitty itself, by its version answer.
bool kittyAppliesEdits(const TerminalAnswers& answers);

// With `facts.answers` as they came after the questions (if asksTerminal said to ask). The best
// a terminal shows: kitty graphics from kitty itself; else sixel where the device attributes
// name it; else kitty graphics (whole images) where the kitty query was answered; else blocks,
// in 24-bit colour where COLORTERM (or tmux) says so, in 256 where TERM does, else in the 16.
PictureChoice choosePicture(std::optional<PictureProtocol> asked, const TerminalFacts& facts);

}  // namespace tolvenik
