// The PNG writer with a raster and a palette made from any bytes, the file read back with libpng:
// 640 x 480, 4-bit indexed colour, 16 palette entries that are the 6-bit components scaled to
// 8 bits, and every pixel's index the attribute it holds.
//
// The first 48 bytes are the palette's red, green and blue components (6 bits of each byte);
// every following byte is a run of pixels: attribute in its low 4 bits, run length 1 to 16 in its
// high 4 bits. The runs repeat until the raster is full.
#include <png.h>
#include <stdlib.h>
#include <unistd.h>

#include <cmath>
#include <csetjmp>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "graphics/raster.h"
#include "platform/display/png_writer.h"

namespace {

using namespace tolvenik;

[[noreturn]] void fail() {
    std::abort();
}

constexpr size_t paletteBytes = 16 * 3;

std::string directory;
std::string picturePath;

void removeScratch() {
    unlink(picturePath.c_str());
    rmdir(directory.c_str());
}

// One scratch directory per fuzzing process, removed at exit.
const std::string& scratchPicture() {
    if (picturePath.empty()) {
        const char* tmp = std::getenv("TMPDIR");
        std::string pattern = std::string(tmp && *tmp ? tmp : "/tmp") + "/tolvenik-fuzz-XXXXXX";
        if (!mkdtemp(pattern.data())) fail();
        directory = pattern;
        picturePath = directory + "/picture.png";
        std::atexit(removeScratch);
    }
    return picturePath;
}

// A 6-bit component as the 8-bit value nearest to the same fraction of full intensity.
uint8_t scaledComponent(uint8_t sixBits) {
    return static_cast<uint8_t>(std::lround(sixBits * 255.0 / 63.0));
}

struct ReadBack {
    png_structp png = nullptr;
    png_infop info = nullptr;
    FILE* file = nullptr;
    ~ReadBack() {
        png_destroy_read_struct(&png, &info, nullptr);
        if (file) std::fclose(file);
    }
};

void onReadError(png_structp png, png_const_charp) {
    png_longjmp(png, 1);
}
void onReadWarning(png_structp, png_const_charp) {}

void checkFile(const std::string& path, const AttributeRaster& raster, const Palette& palette) {
    ReadBack r;
    r.file = std::fopen(path.c_str(), "rb");
    if (!r.file) fail();
    r.png = png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, onReadError, onReadWarning);
    if (!r.png) fail();
    r.info = png_create_info_struct(r.png);
    if (!r.info) fail();
    std::vector<png_byte> row(pictureWidth);
    if (setjmp(png_jmpbuf(r.png))) fail();  // the file does not read back
    png_init_io(r.png, r.file);
    png_read_info(r.png, r.info);

    png_uint_32 width = 0, height = 0;
    int depth = 0, colourType = 0, interlace = 0;
    png_get_IHDR(r.png, r.info, &width, &height, &depth, &colourType, &interlace, nullptr, nullptr);
    if (width != pictureWidth || height != pictureHeight || depth != 4 ||
        colourType != PNG_COLOR_TYPE_PALETTE || interlace != PNG_INTERLACE_NONE)
        fail();
    png_set_packing(r.png);  // rows read back a byte a pixel

    png_colorp colours = nullptr;
    int count = 0;
    if (png_get_PLTE(r.png, r.info, &colours, &count) != PNG_INFO_PLTE || count != 16) fail();
    for (int i = 0; i < count; ++i) {
        const PaletteColour c = palette.entries[static_cast<size_t>(i)];
        if (colours[i].red != scaledComponent(c & 0x3F) ||
            colours[i].green != scaledComponent((c >> 8) & 0x3F) ||
            colours[i].blue != scaledComponent((c >> 16) & 0x3F))
            fail();
    }

    for (int y = 0; y < pictureHeight; ++y) {
        png_read_row(r.png, row.data(), nullptr);
        if (std::memcmp(row.data(), raster.pixels.data() + static_cast<size_t>(y) * pictureWidth,
                        pictureWidth) != 0)
            fail();
    }
    png_read_end(r.png, nullptr);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    Palette palette;
    for (size_t i = 0; i < 16; ++i) {
        auto component = [&](size_t k) -> PaletteColour {
            const size_t at = i * 3 + k;
            return at < size ? data[at] & 0x3F : 0;
        };
        palette.entries[i] = component(0) | component(1) << 8 | component(2) << 16;
    }

    static AttributeRaster raster;  // too large for the stack of a fuzzing thread
    raster.pixels.fill(0);
    if (size > paletteBytes) {
        const uint8_t* runs = data + paletteBytes;
        const size_t runCount = size - paletteBytes;
        size_t pixel = 0;
        for (size_t i = 0; pixel < raster.pixels.size(); i = (i + 1) % runCount) {
            const uint8_t attribute = runs[i] & 0x0F;
            for (int n = (runs[i] >> 4) + 1; n > 0 && pixel < raster.pixels.size(); --n)
                raster.pixels[pixel++] = attribute;
        }
    }

    const std::string& path = scratchPicture();
    std::string error;
    if (!writePicturePng(path, raster, palette, &error)) fail();
    checkFile(path, raster, palette);
    return 0;
}
