#include "runtime/name_text.h"

#include <gtest/gtest.h>

#include <string>

namespace tolvenik {
namespace {

struct NameCase {
    std::string name;
    std::string shown;
};

class NameText : public ::testing::TestWithParam<NameCase> {};

TEST_P(NameText, ShowsTheNameOnOneLineWithoutControls) {
    EXPECT_EQ(nameText(GetParam().name), GetParam().shown);
}

using namespace std::string_literals;

INSTANTIATE_TEST_SUITE_P(
    Names, NameText,
    ::testing::Values(
        // Printable names as they are, quotes and backslashes included.
        NameCase{"ripple.png", "ripple.png"}, NameCase{"a b/\xc3\xb1.png", "a b/\xc3\xb1.png"},
        NameCase{"it's a\\b", "it's a\\b"},
        NameCase{"\xe2\x82\xac\xf0\x9f\x98\x80", "\xe2\x82\xac\xf0\x9f\x98\x80"}, NameCase{"", ""},
        // The C escapes by letter, the rest in octal; in a quoted name \ and ' are escaped.
        NameCase{"a\nb.png", "$'a\\nb.png'"}, NameCase{"\x1b[2J.png", "$'\\033[2J.png'"},
        NameCase{"tab\there\r", "$'tab\\there\\r'"}, NameCase{"x\x7f", "$'x\\177'"},
        NameCase{"\a\b\v\f", "$'\\a\\b\\v\\f'"}, NameCase{"a\0b"s, "$'a\\000b'"},
        NameCase{"it's\\\n", "$'it\\'s\\\\\\n'"},
        // A C1 control's encoding (CSI), and bytes that begin no valid character: a lone
        // high byte, an overlong form, a surrogate, a character cut short.
        NameCase{"\xc2\x9b"
                 "31m",
                 "$'\\302\\23331m'"},
        NameCase{"\xff.png", "$'\\377.png'"}, NameCase{"\xc0\xaf", "$'\\300\\257'"},
        NameCase{"\xed\xa0\x80", "$'\\355\\240\\200'"}, NameCase{"a\xe2\x82", "$'a\\342\\202'"},
        NameCase{"\xc3\xb1\n", "$'\xc3\xb1\\n'"}));

}  // namespace
}  // namespace tolvenik
