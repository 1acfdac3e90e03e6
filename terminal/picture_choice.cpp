/*
 * Decides from the environment and the terminal's replies which protocol, colours, update mode and
 * pacing the picture gets. The tests for passthrough and for asking read no answers, so they can
 * run before the terminal has replied. choosePicture then repeats the asking test to tell a silent
 * terminal from one never asked.
 */
#include "terminal/picture_choice.h"

namespace tolvenik {

bool wantsTmuxPassthrough(std::optional<PictureProtocol> asked, const TerminalFacts& facts) {
    return facts.insideTmux && asked && *asked != PictureProtocol::blocks;
}

bool asksTerminal(std::optional<PictureProtocol> asked, const TerminalFacts& facts) {
    // With no protocol named, the empty optional compares unequal to blocks, so the terminal is
    // asked.
    return asked != PictureProtocol::blocks && facts.inputIsTerminal && !facts.linuxConsole();
}

bool kittyAppliesEdits(const TerminalAnswers& answers) {
    // The character after the name keeps out longer names that merely begin with "kitty".
    return answers.version.starts_with("kitty(") || answers.version.starts_with("kitty ");
}

PictureChoice choosePicture(std::optional<PictureProtocol> asked, const TerminalFacts& facts) {
    const TerminalAnswers& answers = facts.answers;
    PictureChoice choice;
    // A named protocol wins even when the answers do not report it.
    if (asked)
        choice.protocol = *asked;
    else if (facts.linuxConsole())
        choice.protocol = PictureProtocol::blocks;
    else
        choice.protocol = answers.kittyGraphics && kittyAppliesEdits(answers)
                              ? PictureProtocol::kitty
                          : answers.sixel         ? PictureProtocol::sixel
                          : answers.kittyGraphics ? PictureProtocol::kitty
                                                  : PictureProtocol::blocks;
    choice.kittyUpdates = kittyAppliesEdits(answers) ? KittyUpdates::edits : KittyUpdates::whole;
    // tmux takes 24-bit colour from its programs whatever the terminal outside it shows, and
    // brings it down to what that terminal has; it passes no COLORTERM.
    const bool insideTmux = facts.insideTmux || answers.version.starts_with("tmux ");
    const bool direct =
        facts.colourTerm == "truecolor" || facts.colourTerm == "24bit" || insideTmux;
    const bool colours256 = facts.term.ends_with("256color");
    choice.colours = direct       ? BlockColours::direct24
                     : colours256 ? BlockColours::ansi256
                                  : BlockColours::ansi16;
    // With blocks named and a terminal on input nothing was asked, so missing device attributes do
    // not turn pacing off.
    choice.pacedByAnswers =
        facts.inputIsTerminal && !(asksTerminal(asked, facts) && !answers.deviceAttributes);
    return choice;
}

}  // namespace tolvenik
