/*
 * Points descriptor 2 at an in-memory file and later back, so output that bypasses stdio is caught
 * too. This holds for the whole process, so overlapping objects must end in reverse order. A
 * capture_ of -1 marks an object that redirects nothing.
 */
#include "platform/display/library_messages.h"

#include <sys/mman.h>
#include <unistd.h>

#include <cstdio>
#include <string_view>

namespace tolvenik {

namespace {

constexpr size_t maxKept = 4096;  // the tail read back
constexpr size_t maxLine = 200;

}  // namespace

LibraryMessages::LibraryMessages() {
    // Text buffered earlier belongs to the old standard error, so it goes out before the switch.
    std::fflush(stderr);
    capture_ = memfd_create("tolvenik-library-messages", MFD_CLOEXEC);
    if (capture_ < 0) return;
    saved_ = dup(STDERR_FILENO);
    if (saved_ < 0 || dup2(capture_, STDERR_FILENO) < 0) {
        if (saved_ >= 0) ::close(saved_);
        ::close(capture_);
        saved_ = capture_ = -1;
    }
}

LibraryMessages::~LibraryMessages() {
    if (capture_ < 0) return;
    // Flushed while still redirected, or buffered messages would reach the restored stream.
    std::fflush(stderr);
    dup2(saved_, STDERR_FILENO);
    ::close(saved_);
    ::close(capture_);
}

std::string LibraryMessages::lastLine() {
    if (capture_ < 0) return {};
    std::fflush(stderr);
    const off_t size = lseek(capture_, 0, SEEK_END);
    if (size <= 0) return {};
    // With 5000 bytes captured, reading starts at 904 and takes the last 4096.
    const off_t from = size > static_cast<off_t>(maxKept) ? size - static_cast<off_t>(maxKept) : 0;
    std::string text(static_cast<size_t>(size - from), '\0');
    const ssize_t n = pread(capture_, text.data(), text.size(), from);
    text.resize(n > 0 ? static_cast<size_t>(n) : 0);
    // The last line with something printable on it.
    std::string_view rest(text);
    while (!rest.empty()) {
        const size_t end = rest.find_last_not_of(" \t\r\n");
        if (end == std::string_view::npos) return {};
        rest = rest.substr(0, end + 1);
        const size_t start = rest.find_last_of("\r\n");
        std::string_view line = rest.substr(start == std::string_view::npos ? 0 : start + 1);
        std::string out;
        for (char c : line.substr(0, maxLine))
            if (c >= 0x20 && c < 0x7F) out.push_back(c);
        // A line of control bytes alone leaves nothing, so the search moves on to the one before
        // it.
        if (!out.empty()) return out;
        rest = start == std::string_view::npos ? std::string_view() : rest.substr(0, start);
    }
    return {};
}

}  // namespace tolvenik
