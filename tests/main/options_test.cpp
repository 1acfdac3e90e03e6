/*
 * Feeds argument lists to parseOptions and compares what comes back: an error text that is empty
 * on success, and the options themselves. Each row is a call of its own, so rows must not
 * influence one another. One wide table checks the single fields and a fragment of each error, a
 * second compares whole error lines, and smaller tests cover the help and version texts, the view
 * and glasses values, and the rule that ties --explore to a display. Rows of a table share the
 * same source lines, so the loops print the arguments to tell which row failed.
 */
#include "main/options.h"

#include <gtest/gtest.h>

namespace tolvenik {
namespace {

// One row of the table below. The fields from headless to scale, and help and version, are
// compared only when ok is true; on a refused row they are mere fillers and errorNames is what
// counts. Rows that end after errorNames get false for help and version.
struct OptionCase {
    std::vector<std::string> args;
    bool ok;
    bool headless;
    std::string picture;
    // 0 is expected when no --scale was given. It cannot be mistaken for a typed value, because
    // --scale 0 is refused.
    int scale;
    std::string errorNames;  // a word the error line must contain
    bool help = false;
    bool version = false;
};

TEST(Options, Table) {
    // The scale rows fence in the range 1 to 8: 8 passes, 0 and 9 fail, and 2x fails although it
    // begins with a digit, so the whole word must be a number. With --scale 2 followed by
    // --scale=5 the result is 5: a later value replaces an earlier one.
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
        // The short forms, alone and in a group.
        {{"-h"}, true, false, "", 0, "", true, false},
        {{"-V"}, true, false, "", 0, "", false, true},
        {{"-hV", "--headless"}, true, true, "", 0, "", true, true},
        {{"-x"}, false, false, "", 0, "'-x'"},
        {{"-hx"}, false, false, "", 0, "'-x'"},
        // The error stops inside the group: the next row must start afresh, not at the 'h'.
        {{"--headless", "-xh"}, false, false, "", 0, "'-x'"},
        {{"-V"}, true, false, "", 0, "", false, true},
        // Long options shortened to a prefix that names one option only.
        {{"--vers"}, true, false, "", 0, "", false, true},
        {{"--head"}, true, true, "", 0, "", false, false},
        {{"--hea"}, true, true, "", 0, "", false, false},
        {{"--hel"}, true, false, "", 0, "", true, false},
        {{"--pic=a.png", "--sc", "4"}, true, false, "a.png", 4, ""},
        {{"--vers=x"}, false, false, "", 0, "'--version'"},
        {{"--sc"}, false, false, "", 0, "'--scale'"},
        // --h and --he could be --help or --headless.
        {{"--h"}, false, false, "", 0, "ambiguous"},
        {{"--he=1"}, false, false, "", 0, "ambiguous"},
        {{"--versions"}, false, false, "", 0, "--versions"},
        // A value in the next word is taken as it is, even when it looks like an option.
        {{"--picture", "-h"}, true, false, "-h", 0, "", false, false},
        {{"--scale", "-1"}, false, false, "", 0, "'-1'"},
        {{"--scale", "2", "--scale=5"}, true, false, "", 5, ""},
        {{"--picture="}, false, false, "", 0, "--picture"},
        {{"--picture", ""}, false, false, "", 0, "--picture"},
        {{"--scale="}, false, false, "", 0, "--scale"},
        {{"--help=1"}, false, false, "", 0, "--help"},
        {{"--frobnicate=3"}, false, false, "", 0, "--frobnicate"},
        // After "--" nothing is an option, and the program takes no other arguments.
        {{"--"}, true, false, "", 0, ""},
        {{"--headless", "--", "--scale=2"}, false, false, "", 0, "'--scale=2'"},
        {{"-"}, false, false, "", 0, "'-'"},
        {{"--headless", "extra", "--bogus"}, false, false, "", 0, "'extra'"},
    };
    for (const auto& c : cases) {
        std::string label = ::testing::PrintToString(c.args);
        ParsedOptions p = parseOptions(c.args);
        // Checks both directions: an accepted row must leave the error empty and a refused one
        // must fill it. The error is printed too, so an unexpected refusal shows its reason.
        EXPECT_EQ(p.error.empty(), c.ok) << label << ": " << p.error;
        if (c.ok) {
            // There is no separate headless field to compare: a row counts as headless when the
            // view ended up as none, whichever option led there.
            EXPECT_EQ(p.options.view == ViewMode::none, c.headless) << label;
            EXPECT_EQ(p.options.picturePath, c.picture) << label;
            EXPECT_EQ(p.options.scale, c.scale) << label;
            EXPECT_EQ(p.options.help, c.help) << label;
            EXPECT_EQ(p.options.version, c.version) << label;
        } else {
            // The quotes in a fragment matter. For -hx the text must contain '-x', which '-hx'
            // does not, so the message has to name the one bad letter and not the group. For --sc
            // it must contain '--scale', the full name and not the shortened one typed.
            EXPECT_NE(p.error.find(c.errorNames), std::string::npos) << label << ": " << p.error;
            EXPECT_NE(p.error.find("--help"), std::string::npos) << label;
            EXPECT_EQ(p.error.find('\n'), std::string::npos) << "one line: " << label;
        }
    }
}

// The whole line for each kind of mistake.
TEST(Options, Messages) {
    // Each pair holds the arguments and only the middle of the line; the program name and the hint
    // are added in the comparison. The order of the candidates is part of the text: --view stands
    // before --version, so sorting them by name would break the last row.
    const std::vector<std::pair<std::vector<std::string>, std::string>> cases = {
        {{"--bogus"}, "unknown option '--bogus'"},
        {{"-q"}, "unknown option '-q'"},
        {{"extra"}, "unknown argument 'extra'"},
        {{"--he"}, "option '--he' is ambiguous (could be --headless, --help)"},
        {{"--head=1"}, "option '--headless' takes no value"},
        {{"--pic"}, "option '--picture' needs a file name"},
        {{"--scale"}, "option '--scale' needs a number"},
        {{"--scale=0"}, "option '--scale' takes a whole number from 1 to 8, not '0'"},
        {{"--view", "tv"},
         "option '--view' takes auto, window, terminal, kitty, sixel, blocks or none, not 'tv'"},
        {{"--glasses=green"},
         "option '--glasses' takes red-blue, blue-red or red-cyan, not 'green'"},
        {{"--view"}, "option '--view' needs a value"},
        {{"--v"}, "option '--v' is ambiguous (could be --view, --version)"},
    };
    for (const auto& [args, line] : cases)
        EXPECT_EQ(parseOptions(args).error, "tolvenik: " + line + "; try 'tolvenik --help'")
            << ::testing::PrintToString(args);
}

TEST(Options, HelpAndVersion) {
    EXPECT_TRUE(parseOptions({"--help"}).options.help);
    EXPECT_TRUE(parseOptions({"--version"}).options.version);
    EXPECT_NE(usageText().find("--picture FILE"), std::string::npos);
    EXPECT_NE(usageText().find("-h, --help"), std::string::npos);
    EXPECT_NE(usageText().find("-V, --version"), std::string::npos);
    // Searching backwards from position 0 can match only at the very start, so this tests that the
    // text begins with the name and a space.
    EXPECT_EQ(versionText().rfind("tolvenik ", 0), 0u);
}

// Where the picture goes and the glasses' colours, each value by its name; the last one given
// counts, and --headless is --view none.
TEST(Options, ViewAndGlasses) {
    // --view=kitty with --headless after it gives none, while --headless with --view=sixel after
    // it gives sixel. Both orders are needed: a headless flag that overruled the view would pass
    // the first and fail the second.
    const struct {
        std::vector<std::string> args;
        ViewMode view;
        Glasses glasses;
    } cases[] = {
        {{}, ViewMode::automatic, Glasses::redBlue},
        {{"--view", "auto"}, ViewMode::automatic, Glasses::redBlue},
        {{"--view=window"}, ViewMode::window, Glasses::redBlue},
        {{"--view", "terminal"}, ViewMode::terminal, Glasses::redBlue},
        {{"--view=kitty"}, ViewMode::kitty, Glasses::redBlue},
        {{"--view=sixel"}, ViewMode::sixel, Glasses::redBlue},
        {{"--vi", "blocks"}, ViewMode::blocks, Glasses::redBlue},
        {{"--view=none"}, ViewMode::none, Glasses::redBlue},
        {{"--headless"}, ViewMode::none, Glasses::redBlue},
        {{"--view=kitty", "--headless"}, ViewMode::none, Glasses::redBlue},
        {{"--headless", "--view=sixel"}, ViewMode::sixel, Glasses::redBlue},
        {{"--glasses", "red-blue"}, ViewMode::automatic, Glasses::redBlue},
        {{"--glasses=blue-red"}, ViewMode::automatic, Glasses::blueRed},
        {{"--gl", "red-cyan", "--view", "none"}, ViewMode::none, Glasses::redCyan},
    };
    for (const auto& c : cases) {
        const std::string label = ::testing::PrintToString(c.args);
        const ParsedOptions p = parseOptions(c.args);
        // Stops the whole test at the first refused row, since the fields compared below mean
        // something only after a successful parse.
        ASSERT_EQ(p.error, "") << label;
        EXPECT_EQ(p.options.view, c.view) << label;
        EXPECT_EQ(p.options.glasses, c.glasses) << label;
    }
}

// --explore turns the picture on a display: refused, whatever the order, where there is none.
TEST(Options, Explore) {
    // The rule is about the final view, so it can be decided only when all arguments are read.
    // --headless --explore --view window passes because window replaces none; --explore --view
    // kitty --view none fails because none came last.
    const struct {
        std::vector<std::string> args;
        bool ok;
    } cases[] = {
        {{}, true},
        {{"--explore"}, true},
        {{"--exp", "--view=blocks"}, true},
        {{"--headless", "--explore", "--view", "window"}, true},
        {{"--explore", "--headless"}, false},
        {{"--view=none", "--explore"}, false},
        {{"--explore", "--view", "kitty", "--view", "none"}, false},
    };
    for (const auto& c : cases) {
        const std::string label = ::testing::PrintToString(c.args);
        const ParsedOptions p = parseOptions(c.args);
        if (c.ok) {
            EXPECT_EQ(p.error, "") << label;
            // The empty list is the only accepted row without --explore, so a non-empty list
            // stands for the flag. An accepted row with other options alone would need a field of
            // its own here.
            EXPECT_EQ(p.options.explore, c.args.size() > 0) << label;
        } else {
            // The text is the same whether --headless or --view none caused the refusal.
            EXPECT_EQ(p.error,
                      "tolvenik: option '--explore' turns the picture on a display: not with "
                      "--view none or --headless; try 'tolvenik --help'")
                << label;
        }
    }
    EXPECT_NE(usageText().find("--explore"), std::string::npos);
}

}  // namespace
}  // namespace tolvenik
