// The finished picture as a PNG file (png_encoding.h makes the bytes): where it goes and how it is
// written there.
#pragma once

#include <string>

#include "graphics/raster.h"
#include "platform/display/png_encoding.h"

namespace tolvenik {

// Where the picture goes, checked once before any drawing and written once at the end.
//
// The name is followed through symbolic links to the file they name. A regular file (or a name
// not yet there) is written to a temporary file with a short name in the same directory, synced
// and renamed over the target, so no reader ever sees half a file; an existing file keeps its
// mode (and its owner, where that is allowed). A file that may not be written is refused, as a
// shell's `>` would refuse it. A file with more than one name, or in a directory that takes no
// new files, is written in place (the space reserved first where the file system can). A target
// that is no regular file (a device, a FIFO) is written straight into, through the descriptor
// opened by the check, so that a FIFO's reader is kept. Standard output (`-`, /dev/stdout, or the
// file it is) carries the dialogue and is refused. The temporary file is removed on every ending,
// the signals that end the run included.
//
// Errors are the reason alone, one line without the name (e.g. "No space left on device"): the
// caller's report names the file.
class PictureFile {
  public:
    explicit PictureFile(std::string path);
    ~PictureFile();
    PictureFile(const PictureFile&) = delete;
    PictureFile& operator=(const PictureFile&) = delete;

    const std::string& path() const { return path_; }
    // Whether the picture can be written there; leaves nothing behind in any directory.
    bool check(std::string* error);
    // Writes the picture (checking first if check() was not called); on failure nothing new is
    // left behind and an existing file is as it was, except that a device or FIFO may have
    // taken part of the picture.
    bool write(const AttributeRaster& raster, const Palette& palette, std::string* error);
    bool written() const { return written_; }

  private:
    enum class Kind : unsigned char { unchecked, stream, replace, inPlace, create };
    // One way of writing each; 0, or the error.
    int writeStream(const std::string& png);
    int writeInPlace(const std::string& png);
    int writeReplacing(const std::string& png);

    std::string path_;
    std::string target_;  // the name the links lead to, or path_
    Kind kind_ = Kind::unchecked;
    int streamFd_ = -1;  // a device or FIFO opened by the check; -1: opened when written
    bool haveExisting_ = false;
    unsigned existingMode_ = 0;
    unsigned existingUid_ = 0, existingGid_ = 0;
    bool written_ = false;
};

// One PictureFile checked and written.
bool writePicturePng(const std::string& path, const AttributeRaster& raster, const Palette& palette,
                     std::string* error);

// One PictureFile checked; a device or FIFO opened for the check is closed again.
bool checkPictureCreatable(const std::string& path, std::string* error);

}  // namespace tolvenik
