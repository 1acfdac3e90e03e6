// Puts the terminal back as it was found: at the end of the run, and from signal handlers.
#pragma once

#include <string>
#include <string_view>

namespace tolvenik {

// Remembers the terminal modes of `fd` (when it is a terminal) and the bytes that reset the
// visible state of the output terminal; installs the handlers for the ending and crash signals.
// Every signal whose default action ends the process is handled: the terminal is put back, the
// file to remove removed, then the process dies by that same signal. A signal found ignored at
// start stays ignored (a run under nohup keeps SIGHUP away). SIGXFSZ that the kernel sends for a
// file grown past the size limit is not an ending: the write that hit the limit fails instead.
// `outputFd` should not block (a terminal that takes nothing must not hold up the reset).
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
// A file to remove when a signal ends the run (the picture's temporary file): `name`, at most
// removeNameCapacity - 1 bytes, in the directory `directoryFd`, which stays open meanwhile.
// Safe to call while a signal may arrive.
inline constexpr size_t removeNameCapacity = 64;
void setFileToRemove(int directoryFd, const char* name);
void clearFileToRemove();
// Replaces the reset bytes given at installation (the terminal told the modes it was found in).
// Signals are held meanwhile, so that a handler sees the old bytes or the new ones.
void setResetBytes(std::string_view bytes);
// Installed handlers stay; only the remembered state is forgotten.
void forgetTerminalGuard();

}  // namespace tolvenik
