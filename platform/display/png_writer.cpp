#include "platform/display/png_writer.h"

#include <fcntl.h>
#include <png.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>
#include <zlib.h>

#include <array>
#include <atomic>
#include <cerrno>
#include <climits>
#include <csetjmp>
#include <cstring>

#include "platform/terminal/terminal_guard.h"
#include "platform/terminal/write_all.h"

namespace tolvenik {

namespace {

constexpr int fileWaitMs = 1000;  // how long a target that would block is waited for
constexpr int maxLinks = 40;      // as the kernel's bound on links followed
constexpr const char* standardOutputName = "-";
constexpr const char* standardOutputReason = "it is standard output, which the dialogue goes to";

// Reserves the file's space up to `size` without changing its length; 0, or the error. A file
// system that cannot reserve (or a system without fallocate) leaves it to the write.
int reserveSpace(int fd, size_t size) {
#if defined(FALLOC_FL_KEEP_SIZE) && !defined(__EMSCRIPTEN__)
    if (fallocate(fd, FALLOC_FL_KEEP_SIZE, 0, static_cast<off_t>(size)) == 0) return 0;
    return errno == EOPNOTSUPP ? 0 : errno;
#else
    (void)fd;
    (void)size;
    return 0;
#endif
}

// The temporary file that an ending signal's handler removes (none: directoryFd -1). In the
// browser no signal ends the run.
void removeOnSignal(int directoryFd, const char* name) {
#if defined(__EMSCRIPTEN__)
    (void)directoryFd;
    (void)name;
#else
    if (directoryFd < 0)
        clearFileToRemove();
    else
        setFileToRemove(directoryFd, name);
#endif
}

void setError(std::string* error, const std::string& text) {
    if (error) *error = text;
}

bool fail(std::string* error, int failure) {
    setError(error, std::strerror(failure));
    return false;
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

// Follows symbolic links from `path` as open() would, to the name that is no link (which may not
// exist yet: a link to a new file). False with errno set when a link cannot be read.
bool followLinks(std::string path, std::string& target) {
    for (int i = 0; i < maxLinks; ++i) {
        struct stat st {};
        if (lstat(path.c_str(), &st) != 0) {
            if (errno != ENOENT) return false;
            target = path;
            return true;
        }
        if (!S_ISLNK(st.st_mode)) {
            target = path;
            return true;
        }
        std::array<char, PATH_MAX> link{};
        const ssize_t n = readlink(path.c_str(), link.data(), link.size() - 1);
        if (n < 0) return false;
        const std::string next(link.data(), static_cast<size_t>(n));
        path = next.front() == '/' ? next : directoryOf(path) + "/" + next;
    }
    errno = ELOOP;
    return false;
}

bool sameFile(const struct stat& a, const struct stat& b) {
    return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

// Whether the picture would go where the dialogue goes. The null device keeps neither.
bool isStandardOutput(const struct stat& st) {
    struct stat out {};
    const bool null = S_ISCHR(st.st_mode) && major(st.st_rdev) == 1 && minor(st.st_rdev) == 3;
    return !null && fstat(STDOUT_FILENO, &out) == 0 && sameFile(st, out);
}

// The directory of `target`, opened to create, rename and remove names in it whatever the
// length of its path; -1 with errno set.
int openDirectoryOf(const std::string& target) {
    return open(directoryOf(target).c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
}

// A new, empty file with a short unique name in `directory`, so that it fits beside any valid
// name. O_EXCL rather than mkstemp, so the file gets the ordinary creation mode (0666 less the
// umask) instead of 0600. -1 with errno set.
int createTemporary(int directory, std::string& name) {
    static std::atomic<unsigned> counter{0};
    for (int attempt = 0; attempt < 100; ++attempt) {
        name = ".tolvenik." + std::to_string(getpid()) + "." + std::to_string(counter++) + ".tmp";
        const int fd =
            openat(directory, name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
        if (fd >= 0) return fd;
        if (errno != EEXIST) break;
    }
    name.clear();
    return -1;
}

// Whether a new name can be made in the directory: a temporary file made and removed. 0, or the
// errno of the failure.
int directoryTakesNewFiles(const std::string& target) {
    const int directory = openDirectoryOf(target);
    if (directory < 0) return errno;
    std::string name;
    const int fd = createTemporary(directory, name);
    const int failure = fd < 0 ? errno : 0;
    if (fd >= 0) {
        close(fd);
        unlinkat(directory, name.c_str(), 0);
    }
    close(directory);
    return failure;
}

// Whether a rename over `existing` would be refused by a sticky directory although the file may
// be written: the file and the directory both someone else's.
bool stickyDirectoryForbidsRename(const std::string& target, const struct stat& existing) {
    struct stat directory {};
    if (stat(directoryOf(target).c_str(), &directory) != 0) return false;
    const uid_t me = geteuid();
    return (directory.st_mode & S_ISVTX) && me != 0 && existing.st_uid != me &&
           directory.st_uid != me;
}

int writeBuffer(int fd, const std::string& bytes) {
    return writeAll(fd, bytes.data(), bytes.size(), fileWaitMs);
}

// The file-size limit the process runs under; writing more would fail halfway.
bool exceedsFileSizeLimit(size_t size) {
    struct rlimit limit {};
    return getrlimit(RLIMIT_FSIZE, &limit) == 0 && limit.rlim_cur != RLIM_INFINITY &&
           size > limit.rlim_cur;
}

struct PngSink {
    std::string* bytes;
    std::string libpngMessage;
};

void appendBytes(png_structp png, png_bytep data, png_size_t length) {
    auto* sink = static_cast<PngSink*>(png_get_io_ptr(png));
    sink->bytes->append(reinterpret_cast<const char*>(data), length);
}

void flushNothing(png_structp) {}

void onPngError(png_structp png, png_const_charp message) {
    auto* sink = static_cast<PngSink*>(png_get_error_ptr(png));
    if (sink->libpngMessage.empty()) sink->libpngMessage = message;
    png_longjmp(png, 1);
}

void onPngWarning(png_structp, png_const_charp) {}

}  // namespace

namespace {

// libpng's writing, from the header to the end, or false where libpng reported an error. The one
// function with a setjmp: nothing in it has a destructor or a handler to skip (the browser
// build's exceptions may not share a function with setjmp either).
bool writePng(png_structp png, png_infop info, PngSink& sink, const AttributeRaster& raster,
              const std::array<png_color, 16>& colours) {
    // Everything libpng touches after this point is plain data, so the jump back is safe.
    if (setjmp(png_jmpbuf(png))) return false;
    png_set_write_fn(png, &sink, appendBytes, flushNothing);
    // Four bits a pixel (the 16 attributes), no row filter and zlib's run-length strategy: of
    // the filters and strategies tried on the program's pictures this was the fastest by far
    // (0.4 to 0.5 ms where 8 bits, adaptive filters and the default strategy took 1.2 to 7 ms)
    // and as small as any (the dense meshes' runs of one colour are what RLE finds).
    png_set_IHDR(png, info, pictureWidth, pictureHeight, 4, PNG_COLOR_TYPE_PALETTE,
                 PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    png_set_filter(png, PNG_FILTER_TYPE_BASE, PNG_FILTER_NONE);
    png_set_compression_strategy(png, Z_RLE);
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
    return true;
}

}  // namespace

bool encodePicturePng(const AttributeRaster& raster, const Palette& palette, std::string& bytes,
                      std::string* error) {
    bytes.clear();
    PngSink sink{&bytes, {}};
    png_structp png =
        png_create_write_struct(PNG_LIBPNG_VER_STRING, &sink, onPngError, onPngWarning);
    if (!png) {
        setError(error, "out of memory");
        return false;
    }
    png_infop info = png_create_info_struct(png);
    if (!info) {
        png_destroy_write_struct(&png, nullptr);
        setError(error, "out of memory");
        return false;
    }
    std::array<png_color, 16> colours{};
    for (size_t i = 0; i < colours.size(); ++i) {
        const PaletteColour c = palette.entries[i];
        colours[i] = png_color{toEightBit(redOf(c)), toEightBit(greenOf(c)), toEightBit(blueOf(c))};
    }
    const bool written = writePng(png, info, sink, raster, colours);
    png_destroy_write_struct(&png, &info);
    if (!written) setError(error, sink.libpngMessage);
    return written;
}

PictureFile::PictureFile(std::string path) : path_(std::move(path)) {}

PictureFile::~PictureFile() {
    if (streamFd_ >= 0) close(streamFd_);
}

bool PictureFile::check(std::string* error) {
    if (kind_ != Kind::unchecked) return true;
    if (path_.empty()) {
        setError(error, "the name is empty");
        return false;
    }
    if (path_ == standardOutputName) {
        setError(error, standardOutputReason);
        return false;
    }
    struct stat st {};
    if (stat(path_.c_str(), &st) != 0) {
        if (errno != ENOENT) return fail(error, errno);
        // Not there yet, or a link to a name not there yet: that name is created.
        if (!followLinks(path_, target_)) return fail(error, errno);
        if (const int failure = directoryTakesNewFiles(target_)) return fail(error, failure);
        kind_ = Kind::create;
        return true;
    }
    if (S_ISDIR(st.st_mode)) return fail(error, EISDIR);
    if (isStandardOutput(st)) {
        setError(error, standardOutputReason);
        return false;
    }
    if (!S_ISREG(st.st_mode)) {
        // A device or a FIFO: opened now and kept, so that a FIFO's reader sees no end before
        // the picture. Without a reader yet, the FIFO is opened when the picture is written.
        const int fd = open(path_.c_str(), O_WRONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
        if (fd < 0) {
            if (!(errno == ENXIO && S_ISFIFO(st.st_mode))) return fail(error, errno);
            if (faccessat(AT_FDCWD, path_.c_str(), W_OK, AT_EACCESS) != 0)
                return fail(error, errno);
        } else {
            fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) & ~O_NONBLOCK);
            streamFd_ = fd;
        }
        target_ = path_;
        kind_ = Kind::stream;
        return true;
    }
    // A regular file: may it be written at all?
    if (faccessat(AT_FDCWD, path_.c_str(), W_OK, AT_EACCESS) != 0) return fail(error, errno);
    haveExisting_ = true;
    existingMode_ = st.st_mode & 07777;
    existingUid_ = st.st_uid;
    existingGid_ = st.st_gid;
    struct stat linked {};
    if (!followLinks(path_, target_) || stat(target_.c_str(), &linked) != 0 ||
        !sameFile(linked, st)) {
        // A name the links do not lead back to (a descriptor of /proc): written where it is.
        target_ = path_;
        kind_ = Kind::inPlace;
        return true;
    }
    if (st.st_nlink > 1 || stickyDirectoryForbidsRename(target_, st)) {
        kind_ = Kind::inPlace;  // a rename would part the names, or is not allowed here
        return true;
    }
    const int failure = directoryTakesNewFiles(target_);
    if (failure == EACCES || failure == EPERM) {
        kind_ = Kind::inPlace;  // the directory takes no new name, the file may still be written
        return true;
    }
    if (failure != 0) return fail(error, failure);
    kind_ = Kind::replace;
    return true;
}

bool PictureFile::write(const AttributeRaster& raster, const Palette& palette, std::string* error) {
    if (!check(error)) return false;
    std::string png;
    if (!encodePicturePng(raster, palette, png, error)) return false;

    if (kind_ == Kind::stream) {
        int fd = streamFd_;
        streamFd_ = -1;
        if (fd < 0) fd = open(target_.c_str(), O_WRONLY | O_NOCTTY | O_CLOEXEC);
        if (fd < 0) return fail(error, errno);
        int failure = writeBuffer(fd, png);
        if (close(fd) != 0 && failure == 0 && errno != EINTR) failure = errno;
        if (failure != 0) return fail(error, failure);
        written_ = true;
        return true;
    }

    if (exceedsFileSizeLimit(png.size())) return fail(error, EFBIG);

    if (kind_ == Kind::inPlace) {
        const int fd = open(target_.c_str(), O_WRONLY | O_NOCTTY | O_CLOEXEC);
        if (fd < 0) return fail(error, errno);
        // The space first, so that a full disk leaves the old file whole.
        int failure = reserveSpace(fd, png.size());
        if (failure == 0) failure = writeBuffer(fd, png);
        if (failure == 0 && ftruncate(fd, static_cast<off_t>(png.size())) != 0) failure = errno;
        if (failure == 0 && fsync(fd) != 0 && errno != EINVAL) failure = errno;
        if (close(fd) != 0 && failure == 0 && errno != EINTR) failure = errno;
        if (failure != 0) return fail(error, failure);
        written_ = true;
        return true;
    }

    const int directory = openDirectoryOf(target_);
    if (directory < 0) return fail(error, errno);
    std::string temporary;
    const int fd = createTemporary(directory, temporary);
    if (fd < 0) {
        const int failure = errno;
        close(directory);
        return fail(error, failure);
    }
    removeOnSignal(directory, temporary.c_str());
    int failure = 0;
    if (haveExisting_) {
        // The owner first: a change of owner clears the set-user and set-group bits.
        // Not allowed (not root): the owner stays ours, the group where we may.
        if (fchown(fd, existingUid_, existingGid_) != 0 &&
            fchown(fd, static_cast<uid_t>(-1), existingGid_) != 0) {
        }
        if (fchmod(fd, existingMode_) != 0) failure = errno;
    }
    // Readers see the old file or the new one whole, never a part: the rename replaces the name
    // in one step. That holds across a crash too only if the new file's bytes are on the disk
    // before the rename is: a file system may write the rename first (ext4 with delayed
    // allocation, XFS), and the name would then come back on a file of zeros or a part of it. So
    // the data are synced before the rename; fdatasync is enough for that (it writes the data
    // and the size, what reading them back needs; not the times). The directory is not synced
    // after the rename: that would only make the rename itself durable, and a journalled rename
    // comes back after a crash wholly or not at all. So a crash within the file system's commit
    // interval (5 s on ext4) after the run may bring back the previous picture (or no file, for
    // a new name), never a part of one (README, The picture file); the directory's sync, a
    // second journal commit, took 0.4 to 0.6 ms of a run on the disk it was measured on.
    if (failure == 0) failure = writeBuffer(fd, png);
    if (failure == 0 && fdatasync(fd) != 0) failure = errno;
    if (close(fd) != 0 && failure == 0 && errno != EINTR) failure = errno;
    const std::string base = baseNameOf(target_);
    if (failure == 0 && renameat(directory, temporary.c_str(), directory, base.c_str()) != 0)
        failure = errno;
    if (failure != 0) unlinkat(directory, temporary.c_str(), 0);
    removeOnSignal(-1, nullptr);
    close(directory);
    if (failure != 0) return fail(error, failure);
    written_ = true;
    return true;
}

bool writePicturePng(const std::string& path, const AttributeRaster& raster, const Palette& palette,
                     std::string* error) {
    PictureFile file(path);
    return file.write(raster, palette, error);
}

bool checkPictureCreatable(const std::string& path, std::string* error) {
    PictureFile file(path);
    return file.check(error);
}

}  // namespace tolvenik
