// The line editor of the input line: one line of up to 255 characters typed and edited at the
// text cursor, returned when Enter is pressed.
#pragma once

#include <string>

#include "console/console_port.h"
#include "console/text_screen.h"

namespace tolvenik {

// What redirected standard input carries over from one line to the next: whether the last line
// was ended by a carriage return, so that a line feed right after it belongs to that line end
// (CR LF is one line end) instead of ending an empty line.
struct RedirectedLineEnds {
    bool lastEndedByCarriageReturn = false;
};

// Edits one line and returns it when Enter is pressed. With inputIsConsole the keys come from
// the console's keyboard; otherwise the characters come from redirected standard input, each
// handled like the key with that code; its end before a line is accepted raises error 62.
// Ctrl-C and Ctrl-Break end the run through endByBreak.
// This form keeps the line ends of the process's one standard input itself.
std::string editLine(TextScreen& screen, ConsolePort& console, bool inputIsConsole);
std::string editLine(TextScreen& screen, ConsolePort& console, bool inputIsConsole,
                     RedirectedLineEnds& lineEnds);

}  // namespace tolvenik
