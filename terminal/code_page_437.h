// Code page 437, the PC character set, as Unicode: one table for the text shown in the terminal and
// the text typed in the picture window.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace tolvenik {

// The Unicode code point of a code page 437 character, with its glyphs for 0-31 and 127.
char32_t cp437CodePoint(uint8_t code);
// The code page 437 byte beyond ASCII (0x80-0xFF) whose character `cp` is; nothing for any other.
std::optional<uint8_t> cp437Byte(char32_t cp);
// The characters of the UTF-8 text `utf8` in code page 437, in order: printable ASCII as it is,
// control characters dropped, a character beyond ASCII as its code page 437 byte, or dropped when
// the code page has none for it (or the bytes are no UTF-8 character).
std::string cp437FromUtf8(const char* utf8);

}  // namespace tolvenik
