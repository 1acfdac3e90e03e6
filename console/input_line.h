// The numeric input line: a prompt, one edited line, its numbers split at commas and converted,
// and "Redo from start" until the line holds exactly the requested numbers.
#pragma once

#include <span>
#include <string>
#include <string_view>

#include "console/console_port.h"
#include "console/key_source.h"
#include "console/text_screen.h"
#include "runtime/numeric.h"

namespace tolvenik {

struct InputRequest {
    std::string_view prompt;  // written unchanged
    bool noQuestionMark;      // false: "? " follows the prompt
    bool stayOnLine;          // false: a line end follows the accepted line
    int itemCount;            // Single items, one per target
};

// Asks until a valid line has been typed, then stores its values into the targets, in order.
// No target changes before a whole line is accepted. Conversion errors of the typed numbers are
// answered on the screen and the line is asked for again; a break or the end of redirected
// input ends the run inside the line editor. The lines are typed on the keys of `keys`. The
// accepted line itself goes to `acceptedLine` when given.
void inputNumbers(TextScreen& screen, ConsolePort& console, KeySource& keys,
                  const InputRequest& request, std::span<Single*> targets,
                  std::string* acceptedLine = nullptr);

}  // namespace tolvenik
