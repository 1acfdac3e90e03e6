/*
 * Checks the message table, the lookup by key and the reports built from the texts. The lookup
 * falls back to one fixed text for a key the table lacks. reportText frames the text according to
 * the range its number lies in, while promptsForKey and exitStatusFor work from that same number.
 * The two lists of expected texts add up to the size of the table, so adding or removing an entry
 * means changing a list and the counts as well.
 */
#include "runtime/messages.h"

#include <gtest/gtest.h>

#include <set>
#include <string>

namespace tolvenik {
namespace {

// The numbered errors by their decimal numbers, so that the keys 0x1000 + n are checked apart
// from the way the table writes them.
const std::pair<int, const char*> kNumbered[] = {
    {2, "Syntax error"},
    {3, "RETURN without GOSUB"},
    {4, "Out of DATA"},
    {5, "Illegal function call"},
    {6, "Overflow"},
    {7, "Out of memory"},
    {9, "Subscript out of range"},
    {10, "Duplicate definition"},
    {11, "Division by zero"},
    {13, "Type mismatch"},
    {14, "Out of string space"},
    {16, "String formula too complex"},
    {19, "No RESUME"},
    {20, "RESUME without error"},
    {24, "Device timeout"},
    {25, "Device fault"},
    {27, "Out of paper"},
    {39, "CASE ELSE expected"},
    {40, "Variable required"},
    {50, "FIELD overflow"},
    {51, "Internal error"},
    {52, "Bad file name or number"},
    {53, "File not found"},
    {54, "Bad file mode"},
    {55, "File already open"},
    {56, "FIELD statement active"},
    {57, "Device I/O error"},
    {58, "File already exists"},
    {59, "Bad record length"},
    {61, "Disk full"},
    {62, "Input past end of file"},
    {63, "Bad record number"},
    {64, "Bad file name"},
    {67, "Too many files"},
    {68, "Device unavailable"},
    {69, "Communication-buffer overflow"},
    {70, "Permission denied"},
    {71, "Disk not ready"},
    {72, "Disk-media error"},
    {73, "Advanced feature unavailable"},
    {74, "Rename across disks"},
    {75, "Path/File access error"},
    {76, "Path not found"},
    {255, "Unprintable error"},
};

TEST(MessageTable, HoldsSeventySevenEntriesWithDistinctKeysBeforeItsEnd) {
    // The end marker 0xFFFF closes the table and is not one of the 77.
    auto table = messageTable();
    EXPECT_EQ(table.size(), 77u);
    // The set drops repeats, so equal sizes at the end prove that no key occurs twice. A lookup by
    // a repeated key could give only one of its texts.
    std::set<uint16_t> keys;
    for (const auto& e : table) {
        EXPECT_NE(e.key, msg::tableEnd);
        EXPECT_FALSE(e.text.empty()) << std::hex << e.key;
        keys.insert(e.key);
    }
    EXPECT_EQ(keys.size(), table.size());
}

TEST(MessageTable, NumberedErrorTexts) {
    // The text of 255 is also the fallback for unknown keys, so for that row the comparison would
    // pass even without an entry.
    for (const auto& [n, text] : kNumbered)
        EXPECT_EQ(messageText(static_cast<uint16_t>(0x1000 + n)), text) << n;
    // Guards the list itself: a row lost from it would otherwise just mean one text fewer
    // compared.
    EXPECT_EQ(std::size(kNumbered), 44u);
}

TEST(MessageTable, OtherTextsByteForByte) {
    // Blanks, line ends and a closing $ belong to the texts and must match. The reports show why:
    // " in ", "module " and " at address " follow one another there with no further blanks between
    // the pieces.
    const std::pair<uint16_t, std::string_view> cases[] = {
        {0x8000, "Redo from start"},
        {0x8001, "Bytes free\r"},
        {0x8006, "Random-number seed (-32768 to 32767)"},
        {0x8007, "Hit any key to return to system"},
        {0x8008, " in "},
        {0x8009, " of "},
        {0x800A, "line "},
        {0x800B, "module "},
        {0x800C, " at address "},
        {0x800D, "*Break*"},
        {0x9000, "String space corrupt"},
        {0x9005, "Error in EXE file"},
        {0x9006, "STOP"},
        {0x9007, "Out of stack space"},
        {0x9400, "No line number in "},
        {0x9800, "Requires DOS 2.10 or later"},
        {0x9801, "Error during runtime initialization"},
        {0x9802, "Out of memory"},
        {0x9803, "DOS memory-arena error"},
        {0x9804, "Far heap corrupt"},
        {0x9A00, "R6000\r\n- stack overflow\r\n"},
        {0x9A02, "R6002\r\n- floating point not loaded\r\n"},
        {0x9A03, "R6003\r\n- integer divide by 0\r\n"},
        {0x9A05, "\r\nrun-time error R6005\r\n- not enough memory on exec\r\n$"},
        {0x9A06, "\r\nrun-time error R6006\r\n- bad format on exec\r\n$"},
        {0x9A07, "\r\nrun-time error R6007\r\n- bad environment on exec\r\n$"},
        {0x9A08, "R6008\r\n- not enough space for arguments\r\n"},
        {0x9A09, "R6009\r\n- not enough space for environment\r\n"},
        {0x9A0C, "R6012\r\n- illegal near pointer use\r\n"},
        {0x9A0D, "R6013\r\n- illegal far pointer use\r\n"},
        {0x9A0E, "R6014\r\n- control-BREAK encountered\r\n"},
        {0x9A0F, "R6015\r\n- unexpected interrupt\r\n"},
        {0x9AFF, "\r\nrun-time error "},
    };
    // None of these texts equals the fallback, so a match also shows that the key is in the table.
    for (const auto& [key, text] : cases) EXPECT_EQ(messageText(key), text) << std::hex << key;
    // Together with the numbered errors, these are the whole table.
    EXPECT_EQ(std::size(cases) + std::size(kNumbered), messageTable().size());
}

TEST(MessageTable, UnknownKeysGiveUnprintableError) {
    // These keys sit in gaps around real entries: 0x1001 is number 1, which has no text, and
    // 0x10FE and 0x1100 flank number 255 at 0x10FF. The end marker 0xFFFF must miss as well, not
    // match as an entry.
    for (uint16_t key : {0x0000, 0x1000, 0x1001, 0x1008, 0x10FE, 0x1100, 0x8002, 0x9001, 0x9A01,
                         0x9A04, 0x9AFE, 0xFFFF})
        EXPECT_EQ(messageText(key), "Unprintable error") << std::hex << key;
}

struct Report {
    // A small number such as 5 stands for the key 0x1000 + 5, while a value such as 0x9007 is a
    // key already. routine and site form the two halves of the address, each padded to four
    // upper-case hex digits.
    uint16_t number, routine, site;
    std::string bytes;
    bool prompt;
    int status;
};

class ReportText : public ::testing::TestWithParam<Report> {};

TEST_P(ReportText, ExactBytesPromptAndStatus) {
    const Report& r = GetParam();
    // The frame, the prompt and the status follow from the number, not from whether a text was
    // found: 0x9A01 has none, yet it gets the run-time error heading and status 255 of its range.
    EXPECT_EQ(reportText(r.number, r.routine, r.site), r.bytes);
    EXPECT_EQ(promptsForKey(r.number), r.prompt);
    EXPECT_EQ(exitStatusFor(r.number), r.status);
}

// Error numbers, 0x90xx and 0x9400 give a line break, the text, the place and a closing line
// break, with a prompt. The 0x98xx keys give a line break and the text, with no place and no
// prompt. The 0x9Axx keys put "run-time error " before the text and have status 255. 0x800D is the
// bare text with a prompt. Since the text of 0x9400 already ends in " in ", no second one is
// added; 0x9A05 brings its own heading, so that appears twice.
INSTANTIATE_TEST_SUITE_P(
    Classes, ReportText,
    ::testing::Values(
        Report{5, 0x0001, 0x000C,
               "\r\nIllegal function call in module TOLVENIK at address 0001:000C\r\n", true, 0},
        Report{62, 0x0001, 0x0A3F,
               "\r\nInput past end of file in module TOLVENIK at address 0001:0A3F\r\n", true, 0},
        Report{1, 0xBEEF, 0x0000,
               "\r\nUnprintable error in module TOLVENIK at address BEEF:0000\r\n", true, 0},
        Report{255, 0xFFFF, 0xFFFF,
               "\r\nUnprintable error in module TOLVENIK at address FFFF:FFFF\r\n", true, 0},
        Report{0x9007, 0x0012, 0x0345,
               "\r\nOut of stack space in module TOLVENIK at address 0012:0345\r\n", true, 0},
        Report{0x9001, 0x0001, 0x0002,
               "\r\nUnprintable error in module TOLVENIK at address 0001:0002\r\n", true, 0},
        Report{0x9400, 0x00AB, 0x00CD,
               "\r\nNo line number in module TOLVENIK at address 00AB:00CD\r\n", true, 0},
        Report{0x9800, 1, 2, "\r\nRequires DOS 2.10 or later", false, 0},
        Report{0x9802, 1, 2, "\r\nOut of memory", false, 0},
        Report{0x9A02, 1, 2, "\r\nrun-time error R6002\r\n- floating point not loaded\r\n", false,
               255},
        Report{0x9A05, 1, 2,
               "\r\nrun-time error \r\nrun-time error R6005\r\n- not enough memory on exec\r\n$",
               false, 255},
        Report{0x9A01, 1, 2, "\r\nrun-time error Unprintable error", false, 255},
        Report{0x800D, 1, 2, "*Break*", true, 0}));

}  // namespace
}  // namespace tolvenik
