#include "platform/display/png_writer.h"

#include <fcntl.h>
#include <png.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zlib.h>

#include <array>
#include <atomic>
#include <cerrno>
#include <csetjmp>
#include <cstring>

#include "platform/terminal/write_all.h"

namespace tolvenik {

namespace {

void setError(std::string* error, const std::string& text) {
    if (error) *error = text;
}

std::string directoryOf(const std::string& path) {
    const auto slash = path.rfind('/');
    if (slash == std::string::npos) return ".";
    if (slash == 0) return "/";
    return path.substr(0, slash);
}

std::string baseNameOf(const std::string& path) {
    const auto slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

// Creates a new, empty file with a unique name beside `path`. O_EXCL rather than mkstemp, so
// the file gets the ordinary creation mode (0666 less the umask) instead of 0600.
int createTemporaryBeside(const std::string& path, std::string& temporary, int& failure) {
    static std::atomic<unsigned> counter{0};
    const std::string stem = directoryOf(path) + "/." + baseNameOf(path) + ".";
    for (int attempt = 0; attempt < 100; ++attempt) {
        temporary = stem + std::to_string(getpid()) + "-" + std::to_string(counter++) + ".tmp";
        const int fd = open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
        if (fd >= 0) return fd;
        if (errno != EEXIST) break;
    }
    failure = errno;
    temporary.clear();
    return -1;
}

constexpr int file_wait_ms = 1000;  // how long a target that would block is waited for

struct Sink {
    int fd = -1;
    int failure = 0;  // errno of the first failed write
    std::string libpngMessage;
};

void writeBytes(png_structp png, png_bytep data, png_size_t length) {
    auto* sink = static_cast<Sink*>(png_get_io_ptr(png));
    const int failure = writeAll(sink->fd, data, length, file_wait_ms);
    if (failure != 0) {
        sink->failure = failure;
        png_error(png, "write failed");
    }
}

void flushNothing(png_structp) {}

void onPngError(png_structp png, png_const_charp message) {
    auto* sink = static_cast<Sink*>(png_get_error_ptr(png));
    if (sink->libpngMessage.empty()) sink->libpngMessage = message;
    png_longjmp(png, 1);
}

void onPngWarning(png_structp, png_const_charp) {}

// Encodes the picture into the open file; false with `sink` telling why.
bool encode(Sink& sink, const AttributeRaster& raster, const Palette& palette) {
    png_structp png =
        png_create_write_struct(PNG_LIBPNG_VER_STRING, &sink, onPngError, onPngWarning);
    if (!png) {
        sink.libpngMessage = "out of memory";
        return false;
    }
    png_infop info = png_create_info_struct(png);
    if (!info) {
        png_destroy_write_struct(&png, nullptr);
        sink.libpngMessage = "out of memory";
        return false;
    }
    // Everything libpng touches after this point is plain data, so the jump back is safe.
    if (setjmp(png_jmpbuf(png))) {
        png_destroy_write_struct(&png, &info);
        return false;
    }
    png_set_write_fn(png, &sink, writeBytes, flushNothing);
    // Four bits a pixel (the 16 attributes), no row filter and zlib's run-length strategy: of
    // the filters and strategies tried on the program's pictures this was the fastest by far
    // (0.4 to 0.5 ms where 8 bits, adaptive filters and the default strategy took 1.2 to 7 ms)
    // and as small as any (the dense meshes' runs of one colour are what RLE finds).
    png_set_IHDR(png, info, pictureWidth, pictureHeight, 4, PNG_COLOR_TYPE_PALETTE,
                 PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    png_set_filter(png, PNG_FILTER_TYPE_BASE, PNG_FILTER_NONE);
    png_set_compression_strategy(png, Z_RLE);
    std::array<png_color, 16> colours{};
    for (size_t i = 0; i < colours.size(); ++i) {
        const PaletteColour c = palette.entries[i];
        colours[i] = png_color{toEightBit(redOf(c)), toEightBit(greenOf(c)), toEightBit(blueOf(c))};
    }
    png_set_PLTE(png, info, colours.data(), static_cast<int>(colours.size()));
    png_write_info(png, info);
    std::array<png_byte, pictureWidth / 2> row{};
    for (int y = 0; y < pictureHeight; ++y) {
        // Two pixels a byte, the left one in the high nibble.
        const ScreenAttribute* pixels = &raster.pixels[static_cast<size_t>(y) * pictureWidth];
        for (size_t x = 0; x < row.size(); ++x)
            row[x] = static_cast<png_byte>((pixels[2 * x] & 0xF) << 4 | (pixels[2 * x + 1] & 0xF));
        png_write_row(png, row.data());
    }
    png_write_end(png, info);
    png_destroy_write_struct(&png, &info);
    return true;
}

std::string reasonOf(const Sink& sink) {
    if (sink.failure != 0) return std::strerror(sink.failure);
    return sink.libpngMessage;
}

}  // namespace

bool writePicturePng(const std::string& path, const AttributeRaster& raster, const Palette& palette,
                     std::string* error) {
    struct stat target {};
    const bool exists = stat(path.c_str(), &target) == 0;
    if (exists && S_ISDIR(target.st_mode)) {
        setError(error, std::strerror(EISDIR));
        return false;
    }

    Sink sink;
    if (exists && !S_ISREG(target.st_mode)) {
        // A device or a pipe cannot be replaced by a rename: write straight into it.
        sink.fd = open(path.c_str(), O_WRONLY | O_CLOEXEC);
        if (sink.fd < 0) {
            setError(error, std::strerror(errno));
            return false;
        }
        const bool written = encode(sink, raster, palette);
        const bool closed = close(sink.fd) == 0;
        if (!written || !closed) {
            if (written && sink.failure == 0) sink.failure = errno;
            setError(error, reasonOf(sink));
            return false;
        }
        return true;
    }

    std::string temporary;
    int failure = 0;
    sink.fd = createTemporaryBeside(path, temporary, failure);
    if (sink.fd < 0) {
        setError(error, std::strerror(failure));
        return false;
    }
    bool ok = encode(sink, raster, palette);
    if (ok && fsync(sink.fd) != 0) {
        sink.failure = errno;
        ok = false;
    }
    if (close(sink.fd) != 0 && ok) {
        sink.failure = errno;
        ok = false;
    }
    if (ok && rename(temporary.c_str(), path.c_str()) != 0) {
        sink.failure = errno;
        ok = false;
    }
    if (!ok) {
        unlink(temporary.c_str());
        setError(error, reasonOf(sink));
        return false;
    }
    // Make the rename itself durable; a failure here no longer endangers the file's content.
    const int directory = open(directoryOf(path).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (directory >= 0) {
        fsync(directory);
        close(directory);
    }
    return true;
}

bool checkPictureCreatable(const std::string& path, std::string* error) {
    if (path.empty()) {
        setError(error, "the name is empty");
        return false;
    }
    struct stat target {};
    if (stat(path.c_str(), &target) == 0) {
        if (S_ISDIR(target.st_mode)) {
            setError(error, std::strerror(EISDIR));
            return false;
        }
        if (!S_ISREG(target.st_mode)) {
            const int fd = open(path.c_str(), O_WRONLY | O_CLOEXEC | O_NONBLOCK);
            if (fd < 0) {
                setError(error, std::strerror(errno));
                return false;
            }
            close(fd);
            return true;
        }
    }
    std::string temporary;
    int failure = 0;
    const int fd = createTemporaryBeside(path, temporary, failure);
    if (fd < 0) {
        setError(error, std::strerror(failure));
        return false;
    }
    close(fd);
    unlink(temporary.c_str());
    return true;
}

}  // namespace tolvenik
