// What the picture encoder tests share: the PC palette, a terminal screen emulated by libvterm
// that counts the lines scrolled off its top, and cursor positions read from the bytes.
#pragma once

#include <vterm.h>

#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "graphics/raster.h"

namespace tolvenik::testing {

// The 16 PC colours, 6-bit components.
inline Palette pcPalette() {
    static constexpr uint8_t rgb[16][3] = {
        {0, 0, 0},    {0, 0, 42},   {0, 42, 0},   {0, 42, 42},  {42, 0, 0},   {42, 0, 42},
        {42, 21, 0},  {42, 42, 42}, {21, 21, 21}, {21, 21, 63}, {21, 63, 21}, {21, 63, 63},
        {63, 21, 21}, {63, 21, 63}, {63, 63, 21}, {63, 63, 63},
    };
    Palette palette;
    for (int a = 0; a < 16; ++a) {
        palette.entries[a] =
            static_cast<PaletteColour>(rgb[a][2] << 16 | rgb[a][1] << 8 | rgb[a][0]);
    }
    return palette;
}

// An 8-bit component of palette entry a: 0 red, 1 green, 2 blue.
inline int eightBit(const Palette& palette, int a, int component) {
    const PaletteColour c = palette.entries[a];
    const uint8_t six = component == 0 ? redOf(c) : component == 1 ? greenOf(c) : blueOf(c);
    return (six * 255 + 31) / 63;
}

class EmulatedScreen {
  public:
    EmulatedScreen(int rows, int columns) : rows_(rows), columns_(columns) {
        vt_ = vterm_new(rows, columns);
        vterm_set_utf8(vt_, 1);
        screen_ = vterm_obtain_screen(vt_);
        callbacks_.sb_pushline = [](int, const VTermScreenCell*, void* user) {
            ++static_cast<EmulatedScreen*>(user)->scrolledLines_;
            return 1;
        };
        vterm_screen_set_callbacks(screen_, &callbacks_, this);
        vterm_screen_reset(screen_, 1);
    }
    ~EmulatedScreen() { vterm_free(vt_); }
    EmulatedScreen(const EmulatedScreen&) = delete;
    EmulatedScreen& operator=(const EmulatedScreen&) = delete;

    void feed(std::string_view bytes) { vterm_input_write(vt_, bytes.data(), bytes.size()); }
    // The bytes without their APC strings (ESC _ ... ESC \\): this libvterm does not know them
    // and would print their payload, where a terminal consumes each whole.
    void feedWithoutApc(std::string_view bytes) {
        std::string rest;
        size_t at = 0;
        while (at < bytes.size()) {
            const size_t start = bytes.find("\x1b_", at);
            if (start == std::string_view::npos) {
                rest.append(bytes.substr(at));
                break;
            }
            rest.append(bytes.substr(at, start - at));
            const size_t end = bytes.find("\x1b\\", start);
            at = end == std::string_view::npos ? bytes.size() : end + 2;
        }
        feed(rest);
    }

    // Rows and columns from 1.
    VTermScreenCell cell(int row, int column) const {
        VTermScreenCell c{};
        vterm_screen_get_cell(screen_, VTermPos{row - 1, column - 1}, &c);
        return c;
    }
    char32_t glyph(int row, int column) const { return cell(row, column).chars[0]; }
    std::string rowText(int row) const {
        std::string text;
        for (int column = 1; column <= columns_; ++column) {
            const char32_t g = glyph(row, column);
            text += g == 0 ? ' ' : g < 0x80 ? static_cast<char>(g) : '?';
        }
        return text;
    }
    std::pair<int, int> cursor() const {
        VTermPos pos;
        vterm_state_get_cursorpos(vterm_obtain_state(vt_), &pos);
        return {pos.row + 1, pos.col + 1};
    }
    int scrolledLines() const { return scrolledLines_; }

  private:
    int rows_;
    int columns_;
    VTerm* vt_ = nullptr;
    VTermScreen* screen_ = nullptr;
    VTermScreenCallbacks callbacks_{};
    int scrolledLines_ = 0;
};

// Every CUP (ESC [ row ; column H) in the bytes, in order, outside escape strings (APC, DCS).
inline std::vector<std::pair<int, int>> cursorMoves(std::string_view bytes) {
    std::vector<std::pair<int, int>> moves;
    size_t i = 0;
    while (i < bytes.size()) {
        if (bytes[i] != '\x1b' || i + 1 >= bytes.size()) {
            ++i;
            continue;
        }
        const char kind = bytes[i + 1];
        if (kind == '_' || kind == 'P') {
            const size_t end = bytes.find("\x1b\\", i + 2);
            i = end == std::string_view::npos ? bytes.size() : end + 2;
            continue;
        }
        if (kind != '[') {
            i += 2;
            continue;
        }
        size_t j = i + 2;
        int numbers[2] = {0, 0};
        int n = 0;
        while (j < bytes.size() && ((bytes[j] >= '0' && bytes[j] <= '9') || bytes[j] == ';')) {
            if (bytes[j] == ';') {
                ++n;
            } else if (n < 2) {
                numbers[n] = numbers[n] * 10 + (bytes[j] - '0');
            }
            ++j;
        }
        if (j < bytes.size() && bytes[j] == 'H') moves.emplace_back(numbers[0], numbers[1]);
        i = j + 1;
    }
    return moves;
}

}  // namespace tolvenik::testing
