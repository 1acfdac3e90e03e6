// A file name as a message shows it: a name that holds control characters or bytes that are no
// text would split a one-line message or reach the terminal as its commands.
#pragma once

#include <string>
#include <string_view>

namespace tolvenik {

// The name as it is when every byte of it is printable text (UTF-8, without the C0 and C1
// controls and DEL); otherwise quoted as a shell's $'...' writes it, which reads back as the same
// bytes: \n, \t and the other C escapes by letter, \\ and \', every other such byte in octal
// (ESC as \033).
std::string nameText(std::string_view name);

}  // namespace tolvenik
