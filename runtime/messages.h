// The message table: every report, its pieces and the console texts the run-time prints, looked
// up by a 16-bit key; and the exact bytes of the report for each class of error number.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

namespace tolvenik {

struct MessageEntry {
    uint16_t key;
    std::string_view text;
};

// The entries in table order, without the end marker (key 0xFFFF) that closes the table.
std::span<const MessageEntry> messageTable();

namespace msg {
inline constexpr uint16_t numberedBase = 0x1000;  // + error number
inline constexpr uint16_t unprintable = 0x10FF;
inline constexpr uint16_t redoFromStart = 0x8000;
inline constexpr uint16_t hitAnyKey = 0x8007;
inline constexpr uint16_t in = 0x8008;
inline constexpr uint16_t module = 0x800B;
inline constexpr uint16_t atAddress = 0x800C;
inline constexpr uint16_t breakText = 0x800D;
inline constexpr uint16_t noLineNumber = 0x9400;
inline constexpr uint16_t runTimeErrorPrefix = 0x9AFF;
inline constexpr uint16_t tableEnd = 0xFFFF;
}  // namespace msg

// The program's one module, as the reports name it.
inline constexpr std::string_view moduleName = "TOLVENIK";

// The text of the first entry with this key; a key that is not in the table gives the text of
// "Unprintable error".
std::string_view messageText(uint16_t key);

enum class ReportClass {
    numbered,           // 1 to 255
    fatal,              // 0x9000 to 0x93FF, and every number of no other class
    missingLineNumber,  // 0x9400
    startUp,            // 0x9800 to 0x99FF
    lowLevel,           // 0x9A00 and above, other than 0x9AFF
    breakEnd,           // 0x800D
};
ReportClass reportClassOf(uint16_t number);

// The exact bytes of the report for this error number; routine and site give the location.
// Line ends are "\r\n".
std::string reportText(uint16_t number, uint16_t routine, uint16_t site);

// Whether the end of the run shows the key prompt after this error (when both standard streams
// are the console), and the exit status it ends with.
bool promptsForKey(uint16_t number);
int exitStatusFor(uint16_t number);

}  // namespace tolvenik
