#include "platform/display/png_encoding.h"

#include <png.h>
#include <zlib.h>

#include <array>
#include <csetjmp>

namespace tolvenik {

namespace {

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

// libpng's writing, from the header to the end, or false where libpng reported an error. The one
// function with a setjmp: nothing in it has a destructor or a handler to skip.
bool writePng(png_structp png, png_infop info, PngSink& sink, const AttributeRaster& raster,
              const std::array<png_color, 16>& colours) {
    // Everything libpng touches after this point is plain data, so the jump back is safe.
    if (setjmp(png_jmpbuf(png))) return false;
    png_set_write_fn(png, &sink, appendBytes, flushNothing);
    // Four bits a pixel (the 16 attributes), no row filter and zlib's run-length strategy: of
    // the filters and strategies tried on the program's pictures this was the fastest by far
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
        if (error) *error = "out of memory";
        return false;
    }
    png_infop info = png_create_info_struct(png);
    if (!info) {
        png_destroy_write_struct(&png, nullptr);
        if (error) *error = "out of memory";
        return false;
    }
    std::array<png_color, 16> colours{};
    const RgbPalette rgb = rgbOf(palette);
    for (size_t i = 0; i < colours.size(); ++i)
        colours[i] = png_color{rgb[i][0], rgb[i][1], rgb[i][2]};
    const bool written = writePng(png, info, sink, raster, colours);
    png_destroy_write_struct(&png, &info);
    if (!written && error) *error = sink.libpngMessage;
    return written;
}

}  // namespace tolvenik
