/*
 * Checks how redirected bytes become keys and how KeySource offers the keyboard and redirected
 * input through the same calls. RedirectedInput turns the different line ends into code 13 and
 * reports the end of the stream as an empty optional. The last test runs whole streams through
 * editLine, where that end appears as error 62.
 */
#include "console/key_source.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "console/line_editor.h"
#include "runtime/errors.h"
#include "tests/support/scripted_console.h"

namespace tolvenik {
namespace {

using testing::ScriptedConsole;

// Comparing texts instead of key vectors makes a failed check readable.
std::string show(const std::vector<Key>& keys) {
    return testing::keysText(keys);
}

// Every key a redirected input gives, up to its end.
std::vector<Key> keysOfInput(RedirectedInput& input) {
    std::vector<Key> keys;
    while (const std::optional<Key> key = input.nextKey()) keys.push_back(*key);
    return keys;
}

struct ByteCase {
    const char* name;
    std::string bytes;
    std::vector<Key> keys;
};

// CR ends a line; LF ends one too unless it directly follows the CR that ended the line before;
// NUL bytes are no keys; every other byte is the key with its code.
TEST(RedirectedInput, BytesAsKeys) {
    const Key cr = charKey(13);
    // The pair CR LF gives one key, but "\r\r\n" gives two: the first CR ends a line, the second
    // ends another, and the LF belongs to the second. Anything in between breaks the pair, even a
    // NUL that gives no key itself.
    const ByteCase cases[] = {
        {"cr", "a\r", {charKey('a'), cr}},
        {"crLf", "a\r\nb", {charKey('a'), cr, charKey('b')}},
        {"lf", "a\nb", {charKey('a'), cr, charKey('b')}},
        {"lfLf", "\n\n", {cr, cr}},
        {"crCr", "\r\r", {cr, cr}},
        {"crCrLf", "\r\r\n", {cr, cr}},
        {"crLfLf", "\r\n\n", {cr, cr}},
        {"lfCr", "\n\r", {cr, cr}},
        {"lfNotRightAfterCr", "\rx\n", {cr, charKey('x'), cr}},
        {"nul", std::string("a\0b", 3), {charKey('a'), charKey('b')}},
        {"nulBetweenCrAndLf", std::string("\r\0\n", 3), {cr, cr}},
        {"otherBytes",
         "\x03\x1b\b\x7f\xff",
         {charKey(3), charKey(27), charKey(8), charKey(127), charKey(255)}},
        {"endOfInput", "", {}},
    };
    for (const ByteCase& c : cases) {
        ScriptedConsole console;
        console.input = c.bytes;
        RedirectedInput input(console);
        EXPECT_EQ(show(keysOfInput(input)), show(c.keys)) << c.name;
        // Asking again after the end must give the end again.
        EXPECT_EQ(input.nextKey(), std::nullopt) << c.name << ": stays ended";
    }
}

// The line end memory belongs to one reader: a fresh one remembers nothing of another's.
TEST(RedirectedInput, EachReaderHasItsOwnLineEnds) {
    ScriptedConsole console;
    console.input = "1\r\n";
    RedirectedInput first(console);
    EXPECT_EQ(first.nextKey(), charKey('1'));
    EXPECT_EQ(first.nextKey(), charKey(13));
    // Both readers draw on the same console input, so this one starts at the LF that the first
    // left unread.
    RedirectedInput second(console);
    EXPECT_EQ(second.nextKey(), charKey(13));  // the LF, no longer right after a CR it read
    EXPECT_EQ(second.nextKey(), std::nullopt);
}

TEST(KeySource, TheKeyboardTellsWhatIsWaiting) {
    ScriptedConsole console;
    console.waiting = {charKey('a')};
    // This key is not waiting yet; it arrives only through waitForKey, which is why keyWaiting is
    // false in between.
    console.add({scanKey(72)});
    KeySource keys(console);
    EXPECT_TRUE(keys.fromKeyboard());
    ASSERT_TRUE(keys.keyWaiting());
    EXPECT_EQ(keys.takeKey(), charKey('a'));
    EXPECT_FALSE(keys.keyWaiting());
    keys.waitForKey();
    ASSERT_TRUE(keys.keyWaiting());
    EXPECT_EQ(keys.takeKey(), scanKey(72));
}

TEST(KeySource, RedirectedInputAlwaysCountsAsWaiting) {
    ScriptedConsole console;
    console.input = "z";
    RedirectedInput input(console);
    KeySource keys(input);
    EXPECT_FALSE(keys.fromKeyboard());
    EXPECT_TRUE(keys.keyWaiting());
    EXPECT_EQ(keys.takeKey(), charKey('z'));
    // The stream is already used up here. The end can be noticed only by taking a key, so a caller
    // that trusts keyWaiting must still handle an empty result.
    EXPECT_TRUE(keys.keyWaiting());
    EXPECT_EQ(keys.takeKey(), std::nullopt);
    // Redirected input never needs the console's wait.
    EXPECT_EQ(console.waits, 0);
}

// Redirected input: the lines a stream gives, until its end raises error 62.
struct StreamCase {
    const char* name;
    std::string input;
    std::vector<std::string> lines;
};

TEST(RedirectedInput, TheLinesOfAStream) {
    // Editing keys work in a stream too: "13", a backspace and "2" give "12". Text without a line
    // end is not returned as a line, so "12" alone yields none.
    const StreamCase cases[] = {
        {"crlf", "12\r\n34\r\n", {"12", "34"}},
        {"lf", "12\n34\n", {"12", "34"}},
        {"cr", "12\r34\r", {"12", "34"}},
        {"mixed", "12\r\n34\n56\r", {"12", "34", "56"}},
        {"emptyLfLines", "12\n\n34\n", {"12", "", "34"}},
        {"emptyCrLines", "12\r\r", {"12", ""}},
        {"emptyCrlfLines", "12\r\n\r\n", {"12", ""}},
        {"lfCr", "12\n\r", {"12", ""}},
        {"leadingLf", "\n5\n", {"", "5"}},
        {"editingCharacters",
         "13\b2\r\x1b"
         "9\r",
         {"12", "9"}},
        {"noLineEnd", "12", {}},
        {"nulIgnored",
         std::string("1\0"
                     "2\n",
                     4),
         {"12"}},
    };
    for (const StreamCase& c : cases) {
        TextScreen screen;
        ScriptedConsole console;
        console.input = c.input;
        RedirectedInput input(console);
        KeySource keys(input);
        std::vector<std::string> lines;
        // Stays 0 if no error comes, which fails the check for 62 below.
        uint16_t number = 0;
        try {
            // The longest case has three lines, so ten rounds always reach the end of the input,
            // while the limit keeps a missing error from looping forever. Lines gathered before
            // the throw are kept for the comparison.
            for (int i = 0; i < 10; ++i) lines.push_back(editLine(screen, console, keys));
        } catch (const RunTimeError& e) {
            number = e.number;
        }
        EXPECT_EQ(lines, c.lines) << c.name;
        EXPECT_EQ(number, 62) << c.name;
    }
}

}  // namespace
}  // namespace tolvenik
