// Puts the terminal back as it was found: at the end of the run, and from signal handlers.
#pragma once

#include <string>
#include <string_view>

namespace tolvenik {

// Remembers the terminal modes of `fd` (when it is a terminal) and the bytes that reset the
// visible state of the output terminal; installs the handlers for the ending and crash signals.
void installTerminalGuard(int inputFd, bool inputIsTerminal, int outputFd, bool outputIsTerminal,
                          std::string resetBytes);
// Switches the input terminal to raw keys: no echo, no line editing, no signal characters.
void enterRawMode();
// Restores the modes found at start and writes the reset bytes. Safe to call more than once.
void restoreTerminal();
// Bytes written before the reset bytes for as long as they are set (the picture in the terminal:
// end an image cut off halfway, delete it, leave the alternate screen); empty: none. At most
// extraResetCapacity bytes. Safe to call while a signal may arrive: the handler sees either the
// old bytes or the new ones, never a mixture.
inline constexpr size_t extraResetCapacity = 256;
void setExtraResetBytes(std::string_view bytes);
// Replaces the reset bytes given at installation (the terminal told the modes it was found in).
// Signals are held meanwhile, so that a handler sees the old bytes or the new ones.
void setResetBytes(std::string_view bytes);
// Installed handlers stay; only the remembered state is forgotten.
void forgetTerminalGuard();

}  // namespace tolvenik
