// The line editor of the input line: one line of up to 255 characters typed and edited at the
// text cursor, returned when Enter is pressed.
#pragma once

#include <string>

#include "console/console_port.h"
#include "console/key_source.h"
#include "console/text_screen.h"

namespace tolvenik {

// Edits one line and returns it when Enter is pressed. The keys come from `keys`: the console's
// keyboard, or redirected standard input, whose characters are each handled like the key with
// that code and whose end before a line is accepted raises error 62. Ctrl-C and Ctrl-Break end
// the run through endByBreak. The console shows the line while the editor waits for keys.
std::string editLine(TextScreen& screen, ConsolePort& console, KeySource& keys);

}  // namespace tolvenik
