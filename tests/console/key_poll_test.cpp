/*
 * Checks pollKey, which returns the next key as a short string or an empty one when nothing usable
 * waits, and the two small helpers stringsEqual and beep. The flag passed to pollKey chooses the
 * source: true reads the fake's waiting keys, false its redirected bytes.
 */
#include "console/key_poll.h"

#include <gtest/gtest.h>

#include "runtime/errors.h"
#include "tests/support/scripted_console.h"

namespace tolvenik {
namespace {

TEST(KeyPoll, KeyTexts) {
    // A key without a character becomes two bytes, NUL and the scan code. The length 2 is spelled
    // out because a string built from the bare literal would stop at the NUL.
    struct Case {
        Key key;
        std::string text;
    } cases[] = {
        {charKey('a'), "a"},
        {charKey('A'), "A"},
        {charKey(13), "\r"},
        {charKey(3), "\x03"},
        {charKey(27), "\x1b"},
        {scanKey(59), std::string("\0\x3b", 2)},   // F1
        {scanKey(72), std::string("\0\x48", 2)},   // Up
        {scanKey(45), std::string("\0\x2d", 2)},   // Alt-X
        {scanKey(140), std::string("\0\x8c", 2)},  // Alt-F12
        {scanKey(3), std::string("\0\x03", 2)},    // Ctrl-2
        {scanKey(15), std::string("\0\x0f", 2)},   // Shift-Tab
        {scanKey(132), std::string("\0\x84", 2)},  // Ctrl-PgUp
    };
    for (const auto& c : cases) {
        testing::ScriptedConsole p;
        p.waiting = {c.key};
        EXPECT_EQ(pollKey(p, true), c.text) << int(c.key.code) << "/" << int(c.key.scan);
        EXPECT_TRUE(p.waiting.empty());
    }
}

TEST(KeyPoll, EmptyWhenNothingWaitsAndDroppedKeysSkipped) {
    testing::ScriptedConsole p;
    EXPECT_TRUE(stringsEqual(pollKey(p, true), ""));
    EXPECT_EQ(p.waits, 1);  // it waited briefly instead of spinning

    // Ctrl-Break and keys outside the table are dropped; the next key is returned.
    p.waiting = {ctrlBreakKey, scanKey(141), scanKey(12), keyWithoutCode, charKey('q')};
    EXPECT_EQ(pollKey(p, true), "q");
    p.waiting = {ctrlBreakKey};
    // A dropped key alone gives the same empty answer as no key.
    EXPECT_EQ(pollKey(p, true), "");
}

TEST(KeyPoll, TwoKeysWaitingLeavesTheSecond) {
    testing::ScriptedConsole p;
    p.waiting = {charKey('x'), charKey('y')};
    EXPECT_EQ(pollKey(p, true), "x");
    ASSERT_EQ(p.waiting.size(), 1u);
    EXPECT_EQ(p.waiting.front(), charKey('y'));
}

TEST(KeyPoll, RedirectedInputTakesOneCharacterAndItsEndEndsTheRun) {
    testing::ScriptedConsole p;
    p.input = "\nz";
    // The byte arrives unchanged here, whereas RedirectedInput turns a line feed into code 13.
    EXPECT_EQ(pollKey(p, false), "\n");
    EXPECT_EQ(pollKey(p, false), "z");
    // At the end of the input the poll throws instead of returning empty, so a loop waiting for a
    // key cannot run forever.
    EXPECT_THROW(pollKey(p, false), ProgramEnd);
}

TEST(KeyPoll, StringsEqualAndBeep) {
    EXPECT_TRUE(stringsEqual("", ""));
    EXPECT_FALSE(stringsEqual("a", ""));
    // A string holding one NUL has length 1 and so differs from the empty one.
    EXPECT_FALSE(stringsEqual(std::string("\0", 1), ""));
    testing::ScriptedConsole p;
    TextScreen s;
    s.cursorRow = 5, s.cursorColumn = 7;
    beep(s, p);
    EXPECT_EQ(p.bells, 1u);
    // The bell sounds through the console and must not move the cursor.
    EXPECT_EQ(s.cursorRow, 5);
    EXPECT_EQ(s.cursorColumn, 7);
}

}  // namespace
}  // namespace tolvenik
