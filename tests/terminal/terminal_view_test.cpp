// The terminal view's bytes, fed into a real terminal emulator (libvterm) and compared with the
// model they came from.
#include "terminal/terminal_view.h"

#include <gtest/gtest.h>
#include <vterm.h>

#include <array>
#include <random>
#include <string>

namespace tolvenik {
namespace {

// Wraps one libvterm instance and speaks in the model's coordinates: rows and columns count from 1
// here and from 0 in libvterm, and the conversion happens only in cell() and cursor().
class Emulator {
  public:
    // The callbacks go in before the reset because the reset reports the cursor properties;
    // registered later, they would miss those first values. UTF-8 is switched on before any bytes
    // arrive, otherwise multi-byte glyphs would be read as separate characters.
    Emulator(int rows, int columns) : rows_(rows), columns_(columns) {
        vt_ = vterm_new(rows, columns);
        vterm_set_utf8(vt_, 1);
        screen_ = vterm_obtain_screen(vt_);
        // Static because libvterm keeps the pointer rather than a copy of the table, so it has to
        // outlive the constructor. The one slot filled is the one for terminal property changes.
        static const VTermScreenCallbacks callbacks = {
            nullptr, nullptr, nullptr, &Emulator::onProperty, nullptr, nullptr, nullptr, nullptr};
        vterm_screen_set_callbacks(screen_, &callbacks, this);
        vterm_screen_reset(screen_, 1);
    }
    // The screen belongs to the VTerm and goes with it, so screen_ needs no release of its own.
    ~Emulator() { vterm_free(vt_); }
    // A copy would free the same VTerm twice, and libvterm would go on reporting properties to the
    // object whose address it was given.
    Emulator(const Emulator&) = delete;
    Emulator& operator=(const Emulator&) = delete;

    // Pen, modes and cursor carry over from one call to the next, as in a real terminal.
    // onProperty runs inside this call, so cursorVisible and cursorShape are up to date when it
    // returns.
    void feed(const std::string& bytes) { vterm_input_write(vt_, bytes.data(), bytes.size()); }
    void resize(int rows, int columns) {
        rows_ = rows;
        columns_ = columns;
        vterm_set_size(vt_, rows, columns);
    }

    // For a position outside the screen libvterm leaves the cell untouched, so the zeroed one
    // comes back and codePoint() reads it as a space.
    VTermScreenCell cell(int row, int column) const {
        VTermScreenCell c{};
        vterm_screen_get_cell(screen_, VTermPos{row - 1, column - 1}, &c);
        return c;
    }
    // An erased or never written cell holds 0, a written blank holds U+0020. Both look the same to
    // a user, so the view may clear an area either way without failing a comparison.
    char32_t codePoint(int row, int column) const {
        const char32_t cp = cell(row, column).chars[0];
        return cp == 0 ? U' ' : cp;
    }
    // After a character in the last column libvterm keeps the cursor there with the wrap pending,
    // so on 80 columns this gives 80, not 81.
    std::pair<int, int> cursor() const {
        VTermPos pos{};
        vterm_state_get_cursorpos(vterm_obtain_state(vt_), &pos);
        return {pos.row + 1, pos.col + 1};
    }
    int rows() const { return rows_; }
    int columns() const { return columns_; }

    bool cursorVisible = true;
    int cursorShape = VTERM_PROP_CURSORSHAPE_BLOCK;

  private:
    // A C callback has no object, so the Emulator comes in through the user pointer set in the
    // constructor. Returning 1 accepts the change; with 0 libvterm would not store the new
    // property value.
    static int onProperty(VTermProp prop, VTermValue* value, void* user) {
        auto* self = static_cast<Emulator*>(user);
        if (prop == VTERM_PROP_CURSORVISIBLE) self->cursorVisible = value->boolean;
        if (prop == VTERM_PROP_CURSORSHAPE) self->cursorShape = value->number;
        return 1;
    }

    int rows_, columns_;
    VTerm* vt_;
    VTermScreen* screen_;
};

// The terminal's colour index for a PC colour number: the PC counts blue = 1, red = 4, the ANSI
// colours red = 1, blue = 4; bright colours are 8 higher in both.
int ansiIndex(int pcColour) {
    // Swaps bits 0 and 2 and keeps the brightness bit apart: PC 14 (yellow) is 6 + 8, order[6] is
    // 3, so the result is 11; PC 1 (blue) gives 4.
    constexpr std::array<int, 8> order = {0, 4, 2, 6, 1, 5, 3, 7};
    return order[pcColour & 7] + (pcColour & 8);
}

// Foreground and background as palette indexes, -1 for the terminal's default. An RGB colour
// becomes -2, which expectedColours never returns, so it always counts as a mismatch. The default
// is tested first because it is a flag carried beside the colour's type.
std::pair<int, int> colours(const VTermScreenCell& c) {
    const int fg = VTERM_COLOR_IS_DEFAULT_FG(&c.fg) ? -1
                   : VTERM_COLOR_IS_INDEXED(&c.fg)  ? c.fg.indexed.idx
                                                    : -2;
    const int bg = VTERM_COLOR_IS_DEFAULT_BG(&c.bg) ? -1
                   : VTERM_COLOR_IS_INDEXED(&c.bg)  ? c.bg.indexed.idx
                                                    : -2;
    return {fg, bg};
}

// Attribute 7 stands for the terminal's own colours, not for light grey on black. Any other value
// is explicit in both halves: 0x0C gives {9, 0}, with a real black background. The high four bits
// are all colour, so bit 7 means a bright background, not blinking.
std::pair<int, int> expectedColours(uint8_t attribute) {
    if (attribute == 7) return {-1, -1};
    return {ansiIndex(attribute & 15), ansiIndex(attribute >> 4)};
}

// lowerHalf is shown as a block. hidden would give a block too, so callers compare shapes only
// while the cursor is visible.
int expectedShape(CursorShape shape) {
    return shape == CursorShape::underline ? VTERM_PROP_CURSORSHAPE_UNDERLINE
                                           : VTERM_PROP_CURSORSHAPE_BLOCK;
}

// Every visible cell, the cursor and its shape agree with the model.
void expectSame(const Emulator& emulator, const TextScreen& screen, const std::string& context) {
    // Walks the emulator's grid, not the model's, so cells beyond the model are checked as well:
    // they have to look like a default TextCell. The checks are not fatal, so a caller that loops
    // has to look at HasFailure() itself.
    int mismatches = 0;
    for (int row = 1; row <= emulator.rows(); ++row) {
        for (int column = 1; column <= emulator.columns(); ++column) {
            // Also keeps screen.at() from being called outside the model's grid when the terminal
            // is the larger one.
            const bool inModel = row <= screen.rows && column <= screen.columns;
            const TextCell want = inModel ? screen.at(row, column) : TextCell{};
            const char32_t got = emulator.codePoint(row, column);
            const auto gotColours = colours(emulator.cell(row, column));
            if (got != TerminalView::codePoint(want.code) ||
                gotColours != expectedColours(want.attribute)) {
                // One shifted row can spoil a whole screen, so only the first five mismatches are
                // printed.
                if (++mismatches <= 5) {
                    ADD_FAILURE() << context << ": cell " << row << "," << column << " code "
                                  << int(want.code) << " attr " << int(want.attribute)
                                  << " shows U+" << std::hex << uint32_t(got) << std::dec
                                  << " colours " << gotColours.first << "/" << gotColours.second;
                }
            }
        }
    }
    // The model's column may be one past the last, which a terminal cannot show: 81 of 80 is
    // expected at 80. A cursor outside a smaller terminal is expected at its edge, so row 24 on 20
    // rows becomes 20.
    const int row = std::min<int>(screen.cursorRow, emulator.rows());
    const int column = std::min<int>({screen.cursorColumn, screen.columns, emulator.columns()});
    EXPECT_EQ(emulator.cursor(), std::make_pair(row, column)) << context;
    EXPECT_EQ(emulator.cursorVisible, screen.cursorShape != CursorShape::hidden) << context;
    if (screen.cursorShape != CursorShape::hidden) {
        EXPECT_EQ(emulator.cursorShape, expectedShape(screen.cursorShape)) << context;
    }
}

TextScreen textModeScreen() {
    TextScreen screen;
    setTextGeometry(screen, 25, 80);
    return screen;
}

// One view and one emulator live through all the steps, and each update is only the difference
// from the last. An error in what the view believes is on screen therefore stays and shows up in a
// comparison. The fixed seed repeats the same session on the same standard library.
TEST(TerminalView, RandomSessionStaysInLineWithModel) {
    std::mt19937 random(20240611);
    TextScreen screen = textModeScreen();
    TerminalView view(true, 25, 80);
    Emulator emulator(25, 80);
    const std::array<uint8_t, 5> attributes = {7, 7, 0x1E, 0x4F, 0x0C};
    for (int step = 0; step < 400; ++step) {
        const int op = std::uniform_int_distribution<int>(0, 9)(random);
        screen.textAttribute = attributes[random() % attributes.size()];
        if (op <= 4) {
            // Lengths from 0 to 120 cover the empty string and text longer than an 80-column row.
            // The bytes take all 256 values, control codes included.
            std::string text(std::uniform_int_distribution<int>(0, 120)(random), ' ');
            for (char& ch : text) ch = static_cast<char>(random() % 256);
            if (op <= 2) {
                writeText(screen, text);
            } else {
                printLine(screen, text);
            }
        } else if (op == 5) {
            lineEnd(screen);
        } else if (op == 6) {
            const std::array<int16_t, 4> options = {-1, 0, 1, 2};
            clearTextScreen(screen, options[random() % 4]);
        } else if (op == 7) {
            screen.keyLabelsOn = !screen.keyLabelsOn;
            drawKeyLabelRow(screen);
        } else if (op == 8) {
            screen.cursorShape = static_cast<CursorShape>(random() % 3);
        } else {
            // The column goes up to columns + 1, so the state just past a full row is drawn too.
            screen.cursorRow = 1 + random() % screen.rows;
            screen.cursorColumn = 1 + random() % (screen.columns + 1);
        }
        emulator.feed(view.update(screen));
        expectSame(emulator, screen, "step " + std::to_string(step));
        // Later steps would mostly repeat the same wrong cells and bury the step that caused them.
        if (HasFailure()) break;
    }
}

// Letter and colour both depend on the row, so a scroll by a single line would change every cell:
// row 1, column 1 holds 'C' with 0x1E below it, and row 2 starts with 'D'.
TEST(TerminalView, FullScreenIncludingBottomRightCellDoesNotScroll) {
    TextScreen screen = textModeScreen();
    for (uint16_t row = 1; row <= 25; ++row) {
        for (uint16_t column = 1; column <= 80; ++column) {
            screen.at(row, column) = TextCell{static_cast<uint8_t>('A' + (row + column) % 26),
                                              static_cast<uint8_t>(row % 2 ? 7 : 0x1E)};
        }
    }
    screen.cursorRow = 25;
    screen.cursorColumn = 81;
    TerminalView view(true, 25, 80);
    Emulator emulator(25, 80);
    emulator.feed(view.update(screen));
    expectSame(emulator, screen, "full");
    // Auto-wrap is on again afterwards.
    emulator.feed("\x1b[1;80HXY");
    // X fills column 80 and Y wraps to the next row. With auto-wrap off, Y would have replaced X
    // in column 80.
    EXPECT_EQ(emulator.codePoint(2, 1), U'Y');
}

// The first update paints the whole screen and has to come before the measurements; after it the
// view compares the model with what it last sent.
TEST(TerminalView, OneChangedCellGivesShortUpdate) {
    TextScreen screen = textModeScreen();
    writeText(screen, "Some text on the first row");
    TerminalView view(true, 25, 80);
    Emulator emulator(25, 80);
    emulator.feed(view.update(screen));
    EXPECT_EQ(view.update(screen), "");  // nothing changed: nothing sent

    screen.at(10, 20).code = 'Z';
    const std::string bytes = view.update(screen);
    // Positioning and letter take 9 bytes, which leaves at most 14 for putting the cursor back and
    // the like. A repainted row would not fit.
    EXPECT_LT(bytes.size(), 24u) << bytes;
    EXPECT_NE(bytes.find("\x1b[10;20HZ"), std::string::npos) << bytes;
    emulator.feed(bytes);
    expectSame(emulator, screen, "one cell");

    // A run of adjacent changed cells is one write after one positioning.
    screen.cursorRow = 7;
    screen.cursorColumn = 3;
    writeText(screen, "abcdef");
    const std::string run = view.update(screen);
    // The run takes 12 bytes. Positioning each of the six letters separately would take 42 and
    // break the limit below.
    EXPECT_NE(run.find("\x1b[7;3Habcdef"), std::string::npos) << run;
    EXPECT_LT(run.size(), 24u) << run;
    emulator.feed(run);
    expectSame(emulator, screen, "run");
}

// Codes 1 to 31 and 127 are pictures in this code page, although the same bytes would be control
// characters if sent raw.
TEST(TerminalView, CodePage437Glyphs) {
    struct Case {
        uint8_t code;
        char32_t expected;
    };
    const Case cases[] = {{1, U'\u263A'},   {2, U'\u263B'},   {7, U'\u2022'},   {8, U'\u25D8'},
                          {13, U'\u266A'},  {27, U'\u2190'},  {31, U'\u25BC'},  {127, U'\u2302'},
                          {128, U'\u00C7'}, {176, U'\u2591'}, {177, U'\u2592'}, {196, U'\u2500'},
                          {201, U'\u2554'}, {219, U'\u2588'}, {220, U'\u2584'}, {225, U'\u00DF'},
                          {227, U'\u03C0'}, {248, U'\u00B0'}, {254, U'\u25A0'}, {'A', U'A'},
                          {' ', U' '},      {'~', U'~'}};
    TextScreen screen = textModeScreen();
    uint16_t column = 1;
    for (const Case& c : cases) screen.at(3, column++).code = c.code;
    TerminalView view(true, 25, 80);
    Emulator emulator(25, 80);
    emulator.feed(view.update(screen));
    column = 1;
    for (const Case& c : cases) {
        // This check goes through the UTF-8 bytes and the emulator, the next one asks the mapping
        // directly; together they tell a wrong table entry from a wrong encoding.
        EXPECT_EQ(emulator.codePoint(3, column), c.expected) << "code " << int(c.code);
        EXPECT_EQ(TerminalView::codePoint(c.code), c.expected) << "code " << int(c.code);
        ++column;
    }
}

TEST(TerminalView, WithoutUtf8OnlyAsciiIsSent) {
    TextScreen screen = textModeScreen();
    for (int code = 0; code < 256; ++code) {
        // Lays the 256 codes out over rows 1 to 4: code 200 goes to row 3, column 41.
        screen.at(1 + code / 80, 1 + code % 80).code = static_cast<uint8_t>(code);
    }
    TerminalView view(false, 25, 80);
    const std::string bytes = view.update(screen);
    // The cast matters where char is signed: a byte such as 0xE2 would be negative there and pass
    // as less than 128.
    for (char ch : bytes) EXPECT_LT(static_cast<unsigned char>(ch), 128u);
    Emulator emulator(25, 80);
    emulator.feed(bytes);
    for (int code = 0; code < 256; ++code) {
        const char32_t shown = emulator.codePoint(1 + code / 80, 1 + code % 80);
        // Printable ASCII has to arrive unchanged. For the other codes any printable ASCII
        // substitute will do, a blank included.
        if (code >= 32 && code <= 126) {
            EXPECT_EQ(shown, static_cast<char32_t>(code));
        } else {
            EXPECT_TRUE(shown >= 32 && shown <= 126) << code;
        }
    }
}

// The expected pairs are written out rather than taken from expectedColours, so they do not depend
// on ansiIndex being right.
TEST(TerminalView, Colours) {
    struct Case {
        uint8_t attribute;
        int fg, bg;
    };
    // Yellow on blue, bright white on red, black on light grey, light red on black, default.
    const Case cases[] = {{0x1E, 11, 4}, {0x4F, 15, 1}, {0x70, 0, 7}, {0x0C, 9, 0}, {7, -1, -1}};
    TextScreen screen = textModeScreen();
    uint16_t column = 1;
    for (const Case& c : cases) screen.at(2, column++) = TextCell{'x', c.attribute};
    TerminalView view(true, 25, 80);
    Emulator emulator(25, 80);
    emulator.feed(view.update(screen));
    column = 1;
    for (const Case& c : cases) {
        // The increment is fine inside the macro, as EXPECT_EQ evaluates its arguments once.
        EXPECT_EQ(colours(emulator.cell(2, column++)), std::make_pair(c.fg, c.bg))
            << "attribute " << int(c.attribute);
    }
    // The pen is back to the default colours after the update.
    emulator.feed("q");
    // The cursor has moved one past the q, hence the column before it.
    EXPECT_EQ(colours(emulator.cell(emulator.cursor().first, emulator.cursor().second - 1)),
              std::make_pair(-1, -1));
}

TEST(TerminalView, CursorPositionAndShapes) {
    TextScreen screen = textModeScreen();
    TerminalView view(true, 25, 80);
    Emulator emulator(25, 80);
    struct Case {
        uint16_t row, column;
        CursorShape shape;
        int expectedColumn;
    };
    // The cases run in order on one view, and only the cursor changes between them, so each update
    // has to carry the move or the change of shape without any painted cell. Showing the cursor
    // again after the hidden case is part of this.
    const Case cases[] = {{5, 81, CursorShape::underline, 80},
                          {12, 40, CursorShape::lowerHalf, 40},
                          {12, 41, CursorShape::hidden, 41},
                          {1, 1, CursorShape::underline, 1},
                          {24, 80, CursorShape::lowerHalf, 80}};
    for (const Case& c : cases) {
        screen.cursorRow = c.row;
        screen.cursorColumn = c.column;
        screen.cursorShape = c.shape;
        emulator.feed(view.update(screen));
        EXPECT_EQ(emulator.cursor(), std::make_pair(int(c.row), c.expectedColumn));
        EXPECT_EQ(emulator.cursorVisible, c.shape != CursorShape::hidden);
        if (c.shape != CursorShape::hidden) {
            EXPECT_EQ(emulator.cursorShape, expectedShape(c.shape));
        }
    }
    emulator.feed(TerminalView::restoreSequence());
    EXPECT_TRUE(emulator.cursorVisible);
    EXPECT_EQ(emulator.cursorShape, VTERM_PROP_CURSORSHAPE_BLOCK);
}

// The shape is the same in both updates. If painting hides the cursor, the view has to show it
// again even though the model's cursor shape has not changed.
TEST(TerminalView, VisibleCursorComesBackAfterPainting) {
    TextScreen screen = textModeScreen();
    screen.cursorShape = CursorShape::underline;
    TerminalView view(true, 25, 80);
    Emulator emulator(25, 80);
    emulator.feed(view.update(screen));
    writeText(screen, "typed");
    emulator.feed(view.update(screen));
    expectSame(emulator, screen, "after typing");
}

TEST(TerminalView, ClipsToSmallerTerminalAndBlanksLargerOne) {
    TextScreen screen = textModeScreen();
    // With every model cell filled, a cell painted outside the clipped area or left out inside it
    // shows at once.
    for (TextCell& cell : screen.cells) cell.code = '#';
    screen.cursorRow = 24;
    screen.cursorColumn = 70;
    screen.cursorShape = CursorShape::underline;
    {
        TerminalView view(true, 20, 60);
        Emulator emulator(20, 60);
        emulator.feed(view.update(screen));
        expectSame(emulator, screen, "small terminal");
        EXPECT_EQ(emulator.cursor(), std::make_pair(20, 60));
    }
    {
        TerminalView view(true, 30, 100);
        Emulator emulator(30, 100);
        // Written before the view's first update, and outside the model both by row and by column.
        // A new view may not take the terminal for blank; it has to clear what it finds.
        emulator.feed("\x1b[28;90Hleftover");
        emulator.feed(view.update(screen));
        expectSame(emulator, screen, "large terminal");
    }
}

TEST(TerminalView, InvalidateRepaintsAfterResizeOrUnknownContents) {
    TextScreen screen = textModeScreen();
    printLine(screen, "first line");
    TerminalView view(true, 25, 80);
    Emulator emulator(25, 80);
    emulator.feed(view.update(screen));

    // These bytes go past the view, which still believes its last update is on screen. The model
    // has not changed, so without invalidate() the next update would be empty.
    emulator.feed("\x1b[2J\x1b[5;5Hsomething else");
    view.invalidate(25, 80);
    emulator.feed(view.update(screen));
    expectSame(emulator, screen, "after unknown contents");

    emulator.resize(30, 100);
    // Emulator, view and model all take their new size before the next update. The model stays at
    // 80 columns, so columns 81 to 100 have to come out blank.
    view.invalidate(30, 100);
    setTextGeometry(screen, 30, 80);
    writeText(screen, "graphics mode grid");
    emulator.feed(view.update(screen));
    expectSame(emulator, screen, "after resize");
}

TEST(TerminalView, ModelGridChangeClearsRowsNoLongerCovered) {
    TextScreen screen;
    setTextGeometry(screen, 30, 80);
    for (TextCell& cell : screen.cells) cell.code = '*';
    TerminalView view(true, 30, 80);
    Emulator emulator(30, 80);
    emulator.feed(view.update(screen));
    // The terminal keeps its size and invalidate() is not called, so the view itself has to notice
    // that rows 26 to 30, still full of stars, no longer belong to the model.
    setTextGeometry(screen, 25, 80);
    emulator.feed(view.update(screen));
    expectSame(emulator, screen, "25 rows on a 30-row terminal");
}

// In turn: default colours and attributes, cursor shown, the terminal's default cursor style,
// auto-wrap on. Each is searched for separately, so their order in the sequence is free.
TEST(TerminalView, RestoreSequence) {
    const std::string bytes = TerminalView::restoreSequence();
    EXPECT_NE(bytes.find("\x1b[0m"), std::string::npos);
    EXPECT_NE(bytes.find("\x1b[?25h"), std::string::npos);
    EXPECT_NE(bytes.find("\x1b[0 q"), std::string::npos);
    EXPECT_NE(bytes.find("\x1b[?7h"), std::string::npos);
}

// The modes the terminal told at the start come back as found, whatever the run did; the
// defaults only where it did not tell.
TEST(TerminalView, RestoreSequencePutsBackTheModesFound) {
    // The styles are DECSCUSR numbers: 4 is a steady underline, 6 a steady bar, and with none
    // found the default shows as libvterm's block.
    const struct {
        TerminalModes found;
        bool visible;
        int shape;  // VTERM_PROP_CURSORSHAPE_*
    } cases[] = {
        {{false, false, 4}, false, VTERM_PROP_CURSORSHAPE_UNDERLINE},
        {{true, std::nullopt, 6}, true, VTERM_PROP_CURSORSHAPE_BAR_LEFT},
        {{std::nullopt, true, std::nullopt}, true, VTERM_PROP_CURSORSHAPE_BLOCK},
    };
    for (const auto& c : cases) {
        Emulator emulator(3, 10);
        // What a run leaves: cursor hidden, an underline, auto-wrap off.
        emulator.feed("\x1b[?25l\x1b[4 q\x1b[?7l");
        emulator.feed("\x1b[?25h\x1b[2 q\x1b[?7h");
        emulator.feed(TerminalView::restoreSequence(c.found));
        EXPECT_EQ(emulator.cursorVisible, c.visible);
        EXPECT_EQ(emulator.cursorShape, c.shape);
        // Auto-wrap: a character past the last column goes to the next row only with it on.
        emulator.feed("\x1b[1;1H0123456789X");
        // The ten digits fill the row of ten columns. With auto-wrap the X starts row 2; without
        // it the X replaces the 9 and the cursor stays in row 1. A mode not found counts as on.
        EXPECT_EQ(emulator.cursor().first, c.found.autoWrap.value_or(true) ? 2 : 1);
    }
}

}  // namespace
}  // namespace tolvenik
