// Terminal key bytes through the key decoder into the line editor, one line after another until
// the keys run out. The first four bytes choose the console: rows, columns, and the row and
// column where the first line starts (every size from 1 column and 2 rows on); the byte 0xFF
// stands for a pause (the decoder's timeout, and the end of a burst of keys typed together). When
// the keys have run out, Ctrl-C ends the run. Checks after every line:
// - a line of at most 255 characters, each one an ordinary character of the key table;
// - the line handed out is the one the editor returned (Enter) or broke off (Ctrl-C);
// - the text cursor inside the print area, the cursor hidden again;
// - the cells from the line's start show the line's text: after a break the cursor stands just
//   after the line's end; after Enter it stands somewhere from the line's start to its end; a
//   cell scrolled away above the print area is not shown, and a cursor whose cell has gone
//   stands on the top row, in that cell's column.
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <string>
#include <string_view>
#include <vector>

#include "console/line_editor.h"
#include "console/text_screen.h"
#include "runtime/errors.h"
#include "terminal/key_decoder.h"
#include "tests/support/scripted_console.h"

namespace {

using namespace tolvenik;

// Says which check failed, for the one reading the crash report.
[[noreturn]] void fail(const char* what) {
    std::fprintf(stderr, "line editor fuzz: %s\n", what);
    std::abort();
}

constexpr uint8_t pauseByte = 0xFF;
constexpr uint8_t backgroundGlyph = 0xB0;  // a code no key can type
constexpr size_t maximumLength = 255;

bool isOrdinary(uint8_t c) {
    if (c >= 32 && c <= 126) return true;
    switch (c) {
        case 1:
        case 4:
        case 15:
        case 16:
        case 17:
        case 19:
        case 22:
        case 23:
        case 24:
        case 25:
        case 26:
            return true;
        default:
            return false;
    }
}

// Whether the visible cells from linear cell `start` (0 = row 1, column 1) show `text`; cells
// scrolled off above the print area are gone and not compared.
bool showsText(const TextScreen& screen, long start, std::string_view text) {
    const long columns = screen.columns;
    for (size_t i = 0; i < text.size(); ++i) {
        const long cell = start + static_cast<long>(i);
        const long row = (cell >= 0 ? cell / columns : (cell - columns + 1) / columns) + 1;
        if (row < screen.printTop) continue;
        if (row > screen.printBottom) return false;
        const long column = cell - (row - 1) * columns + 1;
        if (screen.at(static_cast<uint16_t>(row), static_cast<uint16_t>(column)).code !=
            static_cast<uint8_t>(text[i]))
            return false;
    }
    return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 4) return 0;
    // Consoles of every size from 1 column and 2 rows (a print area of one row) on. On one too
    // small for the line, its start scrolls away above the print area; the cells still shown
    // are checked.
    const auto rows = static_cast<uint16_t>(2 + data[0] % 60);
    const auto columns = static_cast<uint16_t>(1 + data[1] % 300);
    TextScreen screen;
    setTextGeometry(screen, rows, columns);
    for (TextCell& cell : screen.cells) cell.code = backgroundGlyph;
    screen.cursorRow = static_cast<uint16_t>(screen.printTop + data[2] % screen.printBottom);
    screen.cursorColumn = static_cast<uint16_t>(1 + data[3] % (screen.columns + 1));
    // The line goes out once more, as typed, when output is not the console: that tells the
    // line a break cut off.
    screen.redirected = true;

    // Keys in bursts; after the last burst the script types Ctrl-C, so the editor never waits
    // for ever (waiting again after that is a fault, and so is a key taken with none waiting).
    testing::ScriptedConsole platform;
    platform.breakAtEnd = true;
    KeyDecoder decoder;
    testing::Burst burst;
    auto endBurst = [&] {
        if (decoder.escapePending()) decoder.timeout();
        while (decoder.hasKey()) burst.push_back(decoder.takeKey());
        if (!burst.empty()) platform.bursts.push_back(std::move(burst));
        burst.clear();
    };
    for (size_t i = 4; i < size; ++i) {
        if (data[i] == pauseByte) {
            endBurst();
            continue;
        }
        decoder.feed(data[i]);
        while (decoder.hasKey()) burst.push_back(decoder.takeKey());
    }
    endBurst();

    KeySource keys(platform);
    for (;;) {
        platform.output.clear();
        screen.pendingOutput.clear();
        std::string line;
        bool broken = false;
        try {
            line = editLine(screen, platform, keys);
        } catch (const BreakEnd&) {
            broken = true;
        }
        const std::string sent = platform.output + screen.pendingOutput;
        if (broken) {
            line = sent;
        } else if (sent != line) {
            fail("the line sent is not the line returned");
        }

        if (line.size() > maximumLength) fail("a line longer than 255");
        for (char c : line)
            if (!isOrdinary(static_cast<uint8_t>(c))) fail("a character that is no ordinary one");
        if (screen.cursorShape != CursorShape::hidden) fail("the cursor left shown");
        if (screen.cursorRow < screen.printTop || screen.cursorRow > screen.printBottom ||
            screen.cursorColumn < 1 || screen.cursorColumn > screen.columns)
            fail("the cursor outside the print area");

        // Where the line may start, given the cursor: the cursor stands on the cell of an index
        // of the line (after a break: just after its end) or, when that cell has scrolled away
        // above the print area, on a cell of the top row in that cell's column. The visible
        // cells from the start show the line.
        const long cursor = (screen.cursorRow - 1L) * screen.columns + (screen.cursorColumn - 1);
        const long length = static_cast<long>(line.size());
        const bool onTopRow = screen.cursorRow == screen.printTop;
        const long rowsAbove = onTopRow ? length / screen.columns + 2 : 0;
        bool found = false;
        for (long above = 0; above <= rowsAbove && !found; ++above) {
            const long first = broken ? length : 0;
            for (long k = first; k <= length && !found; ++k)
                found = showsText(screen, cursor - above * screen.columns - k, line);
        }
        if (!found)
            fail(broken ? "a broken-off line not shown before the cursor"
                        : "the accepted line not shown around the cursor");
        if (broken) break;

        // The next line starts below, as after an input line.
        lineEnd(screen);
        if (platform.allKeysTaken() && platform.breakTyped)
            fail("the editor went on after the break");
    }
    return 0;
}
