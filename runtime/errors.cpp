/*
 * Raising an error copies the last recorded call site into the exception, so later calls cannot
 * change it.
 */
#include "runtime/errors.h"

namespace tolvenik {

CallSite currentCallSite;

void raiseRunTimeError(uint16_t number) {
    throw RunTimeError{number, currentCallSite.routine, currentCallSite.site};
}

void endProgram() {
    throw ProgramEnd{};
}

void endByBreak() {
    throw BreakEnd{};
}

}  // namespace tolvenik
