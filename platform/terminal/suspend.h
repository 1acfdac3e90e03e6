// Stop and continue (SIGTSTP, SIGSTOP, SIGCONT) with the terminal as the shell needs it: on
// SIGTSTP the picture is taken down, the alternate screen left and the modes found at the start
// put back (as the terminal guard does at the end), then the process stops; on SIGCONT the keys
// are raw again, the alternate screen is entered again where the picture was up, and the resume
// is counted, so that the console and the picture draw everything again.
#pragma once

#include <cstdint>
#include <string_view>

namespace tolvenik {

// Installs the two handlers, on the thread that writes to the terminal; after the terminal guard.
// The resume bytes go to `outputFd` (the terminal's own description that never blocks), where
// `outputIsTerminal`.
void installSuspendHandlers(int outputFd, bool outputIsTerminal);
// The bytes written after a resume, before anything else, for as long as they are set (the
// picture in the terminal: the alternate screen again, the cursor hidden); empty: none. At most
// resumeBytesCapacity bytes. Safe while a signal may arrive.
inline constexpr size_t resumeBytesCapacity = 64;
void setResumeBytes(std::string_view bytes);
// How many times the process was continued after a stop so far.
uint32_t resumeCount();

}  // namespace tolvenik
