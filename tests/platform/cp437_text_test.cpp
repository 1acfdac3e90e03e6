#include "platform/display/cp437_text.h"

#include <gtest/gtest.h>

namespace tolvenik {
namespace {

TEST(Cp437Text, CharactersInThePcCharacterSet) {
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
        // Control characters and a sequence cut short give nothing.
        {"\t\r\x1B\x7F", ""},
        {"a\xC3", "a"},
    };
    Cp437Text text;
    for (const auto& c : cases) EXPECT_EQ(text.fromUtf8(c.utf8), c.expected) << c.utf8;
}

}  // namespace
}  // namespace tolvenik
