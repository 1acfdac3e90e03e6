/*
 * Turns UTF-8 text into code page 437 bytes one character at a time: ASCII is filtered directly,
 * and longer sequences go through an iconv descriptor held for the object's lifetime.
 */
#include "platform/display/cp437_text.h"

#include <iconv.h>

#include <algorithm>
#include <cstring>

namespace tolvenik {

Cp437Text::Cp437Text() {
    iconv_t converter = iconv_open("CP437", "UTF-8");
    // iconv_open reports failure as -1; it is kept as null, so a plain null test serves the
    // destructor and convertOne.
    converter_ = converter == reinterpret_cast<iconv_t>(-1) ? nullptr : converter;
}

Cp437Text::~Cp437Text() {
    if (converter_) iconv_close(static_cast<iconv_t>(converter_));
}

std::string Cp437Text::fromUtf8(const char* utf8) {
    std::string characters;
    const auto* bytes = reinterpret_cast<const unsigned char*>(utf8);
    while (*bytes) {
        if (*bytes < 0x80) {
            if (*bytes >= 0x20 && *bytes != 0x7F) characters += static_cast<char>(*bytes);
            ++bytes;
            continue;
        }
        size_t length = (*bytes & 0xE0) == 0xC0 ? 2 : (*bytes & 0xF0) == 0xE0 ? 3 : 4;
        // A sequence cut short by the end of the text must not carry the scan past the terminator.
        length = std::min(length, std::strlen(reinterpret_cast<const char*>(bytes)));
        char converted = 0;
        if (convertOne(bytes, length, converted)) characters += converted;
        bytes += length;
    }
    return characters;
}

bool Cp437Text::convertOne(const unsigned char* bytes, size_t length, char& out) {
    if (!converter_) return false;
    char in[4];
    std::memcpy(in, bytes, length);
    char buffer[4];
    char* inPointer = in;
    char* outPointer = buffer;
    size_t inLeft = length, outLeft = sizeof buffer;
    auto converter = static_cast<iconv_t>(converter_);
    // Exactly one output byte counts as success: é (C3 A9) gives the single byte 0x82.
    const bool converted =
        iconv(converter, &inPointer, &inLeft, &outPointer, &outLeft) != size_t(-1) &&
        outPointer == buffer + 1;
    iconv(converter, nullptr, nullptr, nullptr, nullptr);  // back to the initial state
    if (converted) out = buffer[0];
    return converted;
}

}  // namespace tolvenik
