// Run-time errors and the ways a run ends. A failing operation throws; startRun catches once.
#pragma once

#include <cstdint>

namespace tolvenik {

namespace err {
inline constexpr uint16_t illegalFunctionCall = 5;
inline constexpr uint16_t overflow = 6;
inline constexpr uint16_t divisionByZero = 11;
inline constexpr uint16_t typeMismatch = 13;
inline constexpr uint16_t inputPastEnd = 62;
inline constexpr uint16_t breakEnd = 0x800D;
}  // namespace err

// Thrown by raiseRunTimeError. `site` is the call site of the program's routine that was
// running when the error was raised (see callSite below).
struct RunTimeError {
    uint16_t number;
    uint16_t routine;
    uint16_t site;
};

// Thrown by endProgram: the normal end of the run.
struct ProgramEnd {};

// Thrown by endByBreak: key code 3 on the input line.
struct BreakEnd {};

// Thrown by the platform when it can no longer go on (the picture's display went away). The run
// ends as a normal end would, with the given exit status; the platform has said why.
struct PlatformFailure {
    int status;
};

// The location the next report names: the routine's code and the position just after the
// call that is running. The program's routine sets it before each call that can fail.
struct CallSite {
    uint16_t routine = 0;
    uint16_t site = 0;
};
extern CallSite currentCallSite;
inline void callSite(uint16_t routine, uint16_t site) {
    currentCallSite = {routine, site};
}

[[noreturn]] void raiseRunTimeError(uint16_t number);
[[noreturn]] void endProgram();
[[noreturn]] void endByBreak();

}  // namespace tolvenik
