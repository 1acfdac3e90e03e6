/*
 * Turns an error number into the text of its final report. The number is first sorted into a
 * report class by its value, and that class decides which pieces are joined, whether a key press
 * is asked for and which exit status is given. The pieces come from one constant table of keyed
 * texts, where an unknown key yields a general text instead of failing. Nothing here keeps state
 * between calls, so the same number, routine and site give the same report.
 */
#include "runtime/messages.h"

#include <array>
#include <cstdio>

namespace tolvenik {

namespace {

using namespace std::string_view_literals;

// Searched from the first entry; the key 0xFFFF closes the table.
constexpr MessageEntry kTable[] = {
    // Numbered errors: 0x1000 + the error number.
    {0x1002, "Syntax error"sv},
    {0x1003, "RETURN without GOSUB"sv},
    {0x1004, "Out of DATA"sv},
    {0x1005, "Illegal function call"sv},
    {0x1006, "Overflow"sv},
    {0x1007, "Out of memory"sv},
    {0x1009, "Subscript out of range"sv},
    {0x100A, "Duplicate definition"sv},
    {0x100B, "Division by zero"sv},
    {0x100D, "Type mismatch"sv},
    {0x100E, "Out of string space"sv},
    {0x1010, "String formula too complex"sv},
    {0x1013, "No RESUME"sv},
    {0x1014, "RESUME without error"sv},
    {0x1018, "Device timeout"sv},
    {0x1019, "Device fault"sv},
    {0x101B, "Out of paper"sv},
    {0x1027, "CASE ELSE expected"sv},
    {0x1028, "Variable required"sv},
    {0x1032, "FIELD overflow"sv},
    {0x1033, "Internal error"sv},
    {0x1034, "Bad file name or number"sv},
    {0x1035, "File not found"sv},
    {0x1036, "Bad file mode"sv},
    {0x1037, "File already open"sv},
    {0x1038, "FIELD statement active"sv},
    {0x1039, "Device I/O error"sv},
    {0x103A, "File already exists"sv},
    {0x103B, "Bad record length"sv},
    {0x103D, "Disk full"sv},
    {0x103E, "Input past end of file"sv},
    {0x103F, "Bad record number"sv},
    {0x1040, "Bad file name"sv},
    {0x1043, "Too many files"sv},
    {0x1044, "Device unavailable"sv},
    {0x1045, "Communication-buffer overflow"sv},
    {0x1046, "Permission denied"sv},
    {0x1047, "Disk not ready"sv},
    {0x1048, "Disk-media error"sv},
    {0x1049, "Advanced feature unavailable"sv},
    {0x104A, "Rename across disks"sv},
    {0x104B, "Path/File access error"sv},
    {0x104C, "Path not found"sv},
    {0x10FF, "Unprintable error"sv},
    // Console texts and the pieces of the reports.
    {0x8000, "Redo from start"sv},
    {0x8001, "Bytes free\r"sv},
    {0x8006, "Random-number seed (-32768 to 32767)"sv},
    {0x8007, "Hit any key to return to system"sv},
    {0x8008, " in "sv},
    {0x8009, " of "sv},
    {0x800A, "line "sv},
    {0x800B, "module "sv},
    {0x800C, " at address "sv},
    {0x800D, "*Break*"sv},
    // Fatal errors.
    {0x9000, "String space corrupt"sv},
    {0x9005, "Error in EXE file"sv},
    {0x9006, "STOP"sv},
    {0x9007, "Out of stack space"sv},
    {0x9400, "No line number in "sv},
    // Start-up errors.
    {0x9800, "Requires DOS 2.10 or later"sv},
    {0x9801, "Error during runtime initialization"sv},
    {0x9802, "Out of memory"sv},
    {0x9803, "DOS memory-arena error"sv},
    {0x9804, "Far heap corrupt"sv},
    // Low-level errors: the code, a line end, the description, a line end. The three exec errors
    // are stored whole, with their own prefix and a "$" after the last line end.
    {0x9A00, "R6000\r\n- stack overflow\r\n"sv},
    {0x9A02, "R6002\r\n- floating point not loaded\r\n"sv},
    {0x9A03, "R6003\r\n- integer divide by 0\r\n"sv},
    {0x9A05, "\r\nrun-time error R6005\r\n- not enough memory on exec\r\n$"sv},
    {0x9A06, "\r\nrun-time error R6006\r\n- bad format on exec\r\n$"sv},
    {0x9A07, "\r\nrun-time error R6007\r\n- bad environment on exec\r\n$"sv},
    {0x9A08, "R6008\r\n- not enough space for arguments\r\n"sv},
    {0x9A09, "R6009\r\n- not enough space for environment\r\n"sv},
    {0x9A0C, "R6012\r\n- illegal near pointer use\r\n"sv},
    {0x9A0D, "R6013\r\n- illegal far pointer use\r\n"sv},
    {0x9A0E, "R6014\r\n- control-BREAK encountered\r\n"sv},
    {0x9A0F, "R6015\r\n- unexpected interrupt\r\n"sv},
    {0x9AFF, "\r\nrun-time error "sv},
    // The end of the table.
    {msg::tableEnd, ""sv},
};

// Leaves out the closing entry. The assertion below stops the build if an entry is added after it.
constexpr size_t kEntryCount = std::size(kTable) - 1;
static_assert(kTable[kEntryCount].key == msg::tableEnd);

constexpr std::string_view kLineEnd = "\r\n";

std::string location(uint16_t routine, uint16_t site) {
    // Two 16-bit values take at most four hex digits each, so with the colon and the terminating
    // zero ten chars are exactly enough: 0x1A and 0x2B3 give "001A:02B3".
    char text[10];
    std::snprintf(text, sizeof text, "%04X:%04X", routine, site);
    return text;
}

// " in module TOLVENIK at address RRRR:SSSS" and the line end, the tail of most reports.
std::string inModuleAt(uint16_t routine, uint16_t site) {
    // The word "in" is not added here: the caller's text must already end with it.
    std::string s;
    s += messageText(msg::module);
    s += moduleName;
    s += messageText(msg::atAddress);
    s += location(routine, site);
    s += kLineEnd;
    return s;
}

}  // namespace

// The span points into the constant table, so it stays valid for the whole run and needs no copy.
std::span<const MessageEntry> messageTable() {
    return {kTable, kEntryCount};
}

// A linear search whose first match wins. The view returned refers to a string literal and so
// never dangles.
std::string_view messageText(uint16_t key) {
    const MessageEntry* fallback = nullptr;
    for (const MessageEntry& e : kTable) {
        // Tested before the key comparison, so that asking for the closing key itself gives the
        // fallback and not the closing entry's text.
        if (e.key == msg::tableEnd) break;
        if (e.key == key) return e.text;
        // Remembered on the way past, which saves a second search when the key is not found.
        if (e.key == msg::unprintable && fallback == nullptr) fallback = &e;
    }
    // Reached for an unknown key. The table must keep its msg::unprintable entry, because the
    // pointer is used without a test.
    return fallback->text;
}

// For example, 11 is numbered, 0x9007 fatal, 0x9803 start-up and 0x9A03 low-level.
ReportClass reportClassOf(uint16_t number) {
    if (number >= 1 && number <= 255) return ReportClass::numbered;
    if (number == msg::breakText) return ReportClass::breakEnd;
    if (number == msg::noLineNumber) return ReportClass::missingLineNumber;
    if (number >= 0x9800 && number < 0x9A00) return ReportClass::startUp;
    // The prefix has a key within this range but is only a piece of a report, so it is kept out of
    // the class.
    if (number >= 0x9A00 && number != msg::runTimeErrorPrefix) return ReportClass::lowLevel;
    // Takes whatever is left, including 0 and the numbers from 256 up that no test above claims.
    return ReportClass::fatal;
}

// Routine and site appear only in the numbered, fatal and missing-line-number reports; the other
// classes ignore them.
std::string reportText(uint16_t number, uint16_t routine, uint16_t site) {
    std::string s;
    switch (reportClassOf(number)) {
        case ReportClass::numbered:
            s += kLineEnd;
            // Error 11 becomes key 0x100B, "Division by zero"; a number with no entry, such as 1,
            // gets the fallback text.
            s += messageText(static_cast<uint16_t>(msg::numberedBase + number));
            s += messageText(msg::in);
            s += inModuleAt(routine, site);
            break;
        case ReportClass::fatal:
            s += kLineEnd;
            s += messageText(number);
            s += messageText(msg::in);
            s += inModuleAt(routine, site);
            break;
        case ReportClass::missingLineNumber:
            s += kLineEnd;
            // This text already ends in " in ", so msg::in is not added as it is for a fatal
            // error.
            s += messageText(msg::noLineNumber);
            s += inModuleAt(routine, site);
            break;
        // No location and no closing line end: the report stops right after the message.
        case ReportClass::startUp:
            s += kLineEnd;
            s += messageText(number);
            break;
        case ReportClass::lowLevel:
            // The prefix brings the opening line end and the message its own closing one, so none
            // is added: 0x9A03 continues the prefix with "R6003" and its description.
            s += messageText(msg::runTimeErrorPrefix);
            s += messageText(number);
            break;
        case ReportClass::breakEnd:
            s += messageText(msg::breakText);
            break;
    }
    return s;
}

bool promptsForKey(uint16_t number) {
    ReportClass c = reportClassOf(number);
    // Numbered, fatal, missing-line-number and break ends prompt; a class added later would prompt
    // too unless it is excluded here.
    return c != ReportClass::startUp && c != ReportClass::lowLevel;
}

int exitStatusFor(uint16_t number) {
    // Even a numbered or fatal error ends with status 0, so the status alone does not tell a
    // caller that the run succeeded.
    return reportClassOf(number) == ReportClass::lowLevel ? 255 : 0;
}

}  // namespace tolvenik
