// Text typed in the picture window, as the PC character set (code page 437) has it.
#pragma once

#include <string>

namespace tolvenik {

class Cp437Text {
  public:
    Cp437Text();
    Cp437Text(const Cp437Text&) = delete;
    Cp437Text& operator=(const Cp437Text&) = delete;
    ~Cp437Text();

    // The characters of the UTF-8 text `utf8` in code page 437, in order: printable ASCII as
    // it is, control characters dropped, a character beyond ASCII as its code page 437 byte,
    // or dropped when the code page has none for it (or the system cannot convert at all).
    std::string fromUtf8(const char* utf8);

  private:
    // Converts the one UTF-8 character of `length` bytes at `bytes`; false when it has no
    // single code page 437 byte.
    bool convertOne(const unsigned char* bytes, size_t length, char& out);

    void* converter_ = nullptr;  // an iconv_t; iconv.h stays out of this header
};

}  // namespace tolvenik
