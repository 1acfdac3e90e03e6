/*
 * Encodes in one pass: whole groups of three bytes first, then the one or two left over, padded to
 * four characters.
 */
#include "terminal/base64.h"

#include <cstdint>

namespace tolvenik {

std::string base64Encode(std::string_view bytes) {
    static constexpr char digits[] =
        "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string out;
    // Rounded up to whole groups: 4 bytes give (4 + 2) / 3 * 4 = 8 characters.
    out.reserve((bytes.size() + 2) / 3 * 4);
    size_t i = 0;
    for (; i + 3 <= bytes.size(); i += 3) {
        // Through uint8_t because char may be signed, making bytes from 0x80 up negative.
        const uint32_t v = uint32_t{static_cast<uint8_t>(bytes[i])} << 16 |
                           uint32_t{static_cast<uint8_t>(bytes[i + 1])} << 8 |
                           uint32_t{static_cast<uint8_t>(bytes[i + 2])};
        out += digits[v >> 18];
        out += digits[(v >> 12) & 0x3F];
        out += digits[(v >> 6) & 0x3F];
        out += digits[v & 0x3F];
    }
    const size_t rest = bytes.size() - i;
    if (rest > 0) {
        // Absent bytes count as zero: a lone 0x4D gives digits 19 and 16, so "TQ==".
        uint32_t v = uint32_t{static_cast<uint8_t>(bytes[i])} << 16;
        if (rest == 2) v |= uint32_t{static_cast<uint8_t>(bytes[i + 1])} << 8;
        out += digits[v >> 18];
        out += digits[(v >> 12) & 0x3F];
        out += rest == 2 ? digits[(v >> 6) & 0x3F] : '=';
        out += '=';
    }
    return out;
}

}  // namespace tolvenik
