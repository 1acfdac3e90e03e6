/*
 * Makes a file name fit to stand in a one-line message. A first pass measures the name character
 * by character and gives it back unchanged when nothing needs escaping; otherwise a second pass
 * writes it out again, quoted. Both passes use the same measuring function, which must be given at
 * least one byte.
 */
#include "runtime/name_text.h"

#include <cstdint>

namespace tolvenik {

namespace {

// The length of the printable UTF-8 character at the start of `s`, 0 when it starts with a
// control, DEL, a C1 control's encoding or a byte that begins no valid character.
size_t printableLength(std::string_view s) {
    const auto byte = [&](size_t i) { return static_cast<uint8_t>(s[i]); };
    const uint8_t b = byte(0);
    if (b < 0x20 || b == 0x7F) return 0;
    if (b < 0x80) return 1;
    size_t length = 0;
    uint32_t code = 0;
    // 0xC0 and 0xC1 could begin only overlong forms, so they are refused below with stray
    // continuation bytes.
    if (b >= 0xC2 && b <= 0xDF) {
        length = 2;
        code = b & 0x1Fu;
    } else if (b >= 0xE0 && b <= 0xEF) {
        length = 3;
        code = b & 0x0Fu;
    } else if (b >= 0xF0 && b <= 0xF4) {
        length = 4;
        code = b & 0x07u;
    } else {
        return 0;
    }
    if (s.size() < length) return 0;
    for (size_t i = 1; i < length; ++i) {
        if ((byte(i) & 0xC0) != 0x80) return 0;
        code = code << 6 | (byte(i) & 0x3Fu);
    }
    // Refuses a code written longer than it need be: E0 80 AF decodes to 0x2F, below 0x800.
    const uint32_t shortest = length == 2 ? 0x80 : length == 3 ? 0x800 : 0x10000;
    if (code < shortest || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF)) return 0;
    if (code <= 0x9F) return 0;  // the C1 controls, which terminals may obey
    return length;
}

char letterOf(uint8_t b) {
    switch (b) {
        case '\a':
            return 'a';
        case '\b':
            return 'b';
        case '\t':
            return 't';
        case '\n':
            return 'n';
        case '\v':
            return 'v';
        case '\f':
            return 'f';
        case '\r':
            return 'r';
        default:
            return 0;
    }
}

}  // namespace

std::string nameText(std::string_view name) {
    bool plain = true;
    for (size_t at = 0; at < name.size() && plain;) {
        const size_t n = printableLength(name.substr(at));
        plain = n > 0;
        at += n;
    }
    if (plain) return std::string(name);
    std::string out = "$'";
    for (size_t at = 0; at < name.size();) {
        if (const size_t n = printableLength(name.substr(at))) {
            for (const char c : name.substr(at, n)) {
                if (c == '\\' || c == '\'') out.push_back('\\');
                out.push_back(c);
            }
            at += n;
            continue;
        }
        // Takes one byte only, so that the next is judged afresh: C2 9B becomes \302\233.
        const auto b = static_cast<uint8_t>(name[at++]);
        out.push_back('\\');
        if (const char letter = letterOf(b)) {
            out.push_back(letter);
        } else {
            // Three digits even for small values, so that a digit following in the name stays
            // apart: ESC then 1 gives \0331.
            out.push_back(static_cast<char>('0' + (b >> 6)));
            out.push_back(static_cast<char>('0' + ((b >> 3) & 7)));
            out.push_back(static_cast<char>('0' + (b & 7)));
        }
    }
    out.push_back('\'');
    return out;
}

}  // namespace tolvenik
