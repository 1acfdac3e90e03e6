// The key poll of the final wait, and the beep.
#pragma once

#include <string>
#include <string_view>

#include "console/console_port.h"
#include "console/text_screen.h"

namespace tolvenik {

// Whether a key without a character is one that the key poll reports (by its scan code): any
// scan code of the PC key table.
bool isReportedScanCode(uint8_t scan);

// The waiting key as a text: empty when none is waiting, one byte for a key with a character,
// 0 and the scan code for a reported key without one; other keys are dropped. When standard
// input is not the console, one character is taken from it, and its end ends the run normally.
std::string pollKey(ConsolePort& console, bool inputIsConsole);

bool stringsEqual(std::string_view a, std::string_view b);

// The alert sound, once.
void beep(TextScreen& screen, ConsolePort& console);

}  // namespace tolvenik
