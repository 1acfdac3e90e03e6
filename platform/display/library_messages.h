// What the libraries behind the window (SDL, Xlib, Mesa, libdecor) write to standard error while
// they start and end: taken off the terminal, where it would land on the dialogue, and kept, so
// that a failure they explain can be told in one line of the program's own.
#pragma once

#include <string>

namespace tolvenik {

// For its lifetime standard error goes to a file in memory; the destructor puts it back.
class LibraryMessages {
  public:
    LibraryMessages();
    ~LibraryMessages();
    LibraryMessages(const LibraryMessages&) = delete;
    LibraryMessages& operator=(const LibraryMessages&) = delete;

    // The last line written meanwhile that is not blank, at most 200 bytes; "" when none.
    std::string lastLine();

  private:
    int saved_ = -1;    // standard error as it was
    int capture_ = -1;  // the file in memory
};

}  // namespace tolvenik
