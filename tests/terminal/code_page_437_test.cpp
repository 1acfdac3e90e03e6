#include "terminal/code_page_437.h"

#include <gtest/gtest.h>

namespace tolvenik {
namespace {

TEST(Cp437Text, TypedCharactersInThePcCharacterSet) {
    const struct {
        const char* utf8;
        const char* expected;
    } cases[] = {
        {"a", "a"},
        {"Az~ ", "Az~ "},
        {"\xC3\xA9", "\x82"},                  // é
        {"\xC3\xBC", "\x81"},                  // ü
        {"\xC2\xA3", "\x9C"},                  // £
        {"\xC3\x87", "\x80"},                  // Ç
        {"\xC3\x9F", "\xE1"},                  // ß
        {"\xCE\xA3", "\xE4"},                  // Σ
        {"\xC2\xB0", "\xF8"},                  // °
        {"\xE2\x94\x80", "\xC4"},              // ─, three bytes of UTF-8
        {"x\xC3\xA9y\xC2\xBD", "x\x82y\xAB"},  // ½ among ASCII
        // Not in the code page: nothing, and the characters around it still come.
        {"\xE2\x82\xAC", ""},  // €
        {"a\xF0\x9F\x98\x80"
         "b",
         "ab"},            // an emoji, four bytes
        {"\xC5\x81", ""},  // Ł
        // The glyphs the code page shows for its control codes and 127 are typed as nothing:
        // those codes are no characters to type.
        {"\xE2\x98\xBA", ""},  // ☺, shown for 1
        {"\xE2\x8C\x82", ""},  // ⌂, shown for 127
        // An overlong form of é, and a lone continuation byte.
        {"\xC3\xA9\xE0\x83\xA9", "\x82"},
        {"a\x82", "a"},
        // Control characters and a sequence cut short give nothing.
        {"\t\r\x1B\x7F", ""},
        {"a\xC3", "a"},
    };
    for (const auto& c : cases) EXPECT_EQ(cp437FromUtf8(c.utf8), c.expected) << c.utf8;
}

// Each character beyond ASCII is the character of one byte alone.
TEST(Cp437Text, EveryByteBeyondAsciiComesBackFromItsCharacter) {
    for (int code = 0x80; code <= 0xFF; ++code)
        EXPECT_EQ(cp437Byte(cp437CodePoint(static_cast<uint8_t>(code))), code) << code;
    EXPECT_EQ(cp437Byte(U'A'), std::nullopt);
    EXPECT_EQ(cp437CodePoint(0x01), U'\u263A');
}

}  // namespace
}  // namespace tolvenik
