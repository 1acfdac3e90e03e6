// A row of the text screen as text, for comparing what a test sees with what it expects.
#pragma once

#include <cstdint>
#include <string>

#include "console/text_screen.h"

namespace tolvenik::testing {

// The characters of one row, trailing blanks kept.
inline std::string rowText(const TextScreen& screen, uint16_t row) {
    std::string s;
    for (uint16_t c = 1; c <= screen.columns; ++c)
        s.push_back(static_cast<char>(screen.at(row, c).code));
    return s;
}

// The characters of one row without the blanks at its end.
inline std::string rowTrimmed(const TextScreen& screen, uint16_t row) {
    std::string s = rowText(screen, row);
    s.erase(s.find_last_not_of(' ') + 1);
    return s;
}

}  // namespace tolvenik::testing
