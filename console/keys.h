// A key as the console layer sees it: a character code, or 0 and the PC scan code of a key that
// gives no character. Which key gives which code is in the PC key table, console/pc_keys.h.
#pragma once

#include <cstdint>

namespace tolvenik {

struct Key {
    uint8_t code = 0;  // 1..255: the key's character
    uint8_t scan = 0;  // with code 0: the scan code; {0, 0} is Ctrl-Break
    // Shift was held. The PC key table gives some keys the same code with Shift as without (the
    // cursor block); this tells them apart where it matters. Not part of the key's identity.
    bool shift = false;
    friend bool operator==(const Key& a, const Key& b) {
        return a.code == b.code && a.scan == b.scan;
    }
};

inline constexpr Key charKey(uint8_t c) {
    return Key{c, 0};
}
inline constexpr Key scanKey(uint8_t s) {
    return Key{0, s};
}
inline constexpr Key ctrlBreakKey{0, 0};
// A complete key press that has no code here: a terminal sequence outside the key table, a key
// with a modifier that gives nothing, a character beyond ASCII. It ends a wait for any key
// press and does nothing else.
inline constexpr Key keyWithoutCode{0, 0xFF};

// Scan codes of the keys without a character that the console layer acts on.
namespace scan {
inline constexpr uint8_t ctrl2 = 3, shiftTab = 15;
inline constexpr uint8_t altQ = 16, altP = 25, altA = 30, altL = 38, altZ = 44, altM = 50;
inline constexpr uint8_t f1 = 59, f10 = 68;
inline constexpr uint8_t home = 71, up = 72, pageUp = 73, left = 75, right = 77, end = 79,
                         down = 80, pageDown = 81, insert = 82, del = 83;
inline constexpr uint8_t shiftF1 = 84, ctrlF1 = 94, altF1 = 104;
inline constexpr uint8_t ctrlPrintScreen = 114, ctrlLeft = 115, ctrlRight = 116, ctrlEnd = 117,
                         ctrlPageDown = 118, ctrlHome = 119;
inline constexpr uint8_t alt1 = 120, alt0 = 129, altMinus = 130, altEquals = 131;
inline constexpr uint8_t ctrlPageUp = 132, f11 = 133, f12 = 134, shiftF11 = 135, shiftF12 = 136,
                         ctrlF11 = 137, ctrlF12 = 138, altF11 = 139, altF12 = 140;
}  // namespace scan

}  // namespace tolvenik
