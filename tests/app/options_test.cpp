/*
 * Feeds argument lists to parseOptions and checks either the fields it fills or the error line it
 * returns, then checks the help and version switches and their texts. Each table row is parsed
 * afresh, so rows share no state and can be added in any order.
 */
#include "app/options.h"

#include <gtest/gtest.h>

namespace tolvenik {
namespace {

struct OptionCase {
    std::vector<std::string> args;
    bool ok;
    bool headless;
    std::string picture;
    int scale;
    std::string errorNames;  // a word the error line must contain
};

TEST(Options, Table) {
    // Rows without --scale expect 0, the value for a scale not given; a typed 0 is refused, as is
    // 9, while 8 passes. In failing rows the headless, picture and scale columns are not checked.
    const std::vector<OptionCase> cases = {
        {{}, true, false, "", 0, ""},
        {{"--headless"}, true, true, "", 0, ""},
        {{"--picture", "out.png"}, true, false, "out.png", 0, ""},
        {{"--picture=out.png", "--headless"}, true, true, "out.png", 0, ""},
        {{"--scale", "3"}, true, false, "", 3, ""},
        {{"--scale=8"}, true, false, "", 8, ""},
        {{"--scale", "0"}, false, false, "", 0, "--scale"},
        {{"--scale", "9"}, false, false, "", 0, "--scale"},
        {{"--scale", "2x"}, false, false, "", 0, "--scale"},
        {{"--scale"}, false, false, "", 0, "--scale"},
        {{"--picture"}, false, false, "", 0, "--picture"},
        {{"--frobnicate"}, false, false, "", 0, "--frobnicate"},
        {{"extra"}, false, false, "", 0, "extra"},
        {{"--headless=yes"}, false, false, "", 0, "--headless"},
    };
    for (const auto& c : cases) {
        std::string label = ::testing::PrintToString(c.args);
        ParsedOptions p = parseOptions(c.args);
        // An empty error string is the sign of success, and it decides which checks mean anything.
        EXPECT_EQ(p.error.empty(), c.ok) << label << ": " << p.error;
        if (c.ok) {
            EXPECT_EQ(p.options.headless, c.headless) << label;
            EXPECT_EQ(p.options.picturePath, c.picture) << label;
            EXPECT_EQ(p.options.scale, c.scale) << label;
        } else {
            EXPECT_NE(p.error.find(c.errorNames), std::string::npos) << label << ": " << p.error;
            EXPECT_NE(p.error.find("--help"), std::string::npos) << label;
            EXPECT_EQ(p.error.find('\n'), std::string::npos) << "one line: " << label;
        }
    }
}

TEST(Options, HelpAndVersion) {
    EXPECT_TRUE(parseOptions({"--help"}).options.help);
    EXPECT_TRUE(parseOptions({"--version"}).options.version);
    EXPECT_NE(usageText().find("--picture FILE"), std::string::npos);
    // rfind from position 0 can match only at the start, so this is a prefix test.
    EXPECT_EQ(versionText().rfind("tolvenik ", 0), 0u);
}

}  // namespace
}  // namespace tolvenik
