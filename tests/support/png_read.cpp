#include "tests/support/png_read.h"

#include <png.h>

#include <csetjmp>
#include <cstdio>
#include <memory>

namespace tolvenik {

namespace {

// libpng's reading into picture and rows, or false where libpng reported an error. The one
// function with a setjmp: nothing in it has a destructor to skip (nor may it, in the browser
// build with WebAssembly's exceptions).
bool readParts(png_structp png, png_infop info, FILE* file, PngPicture& picture,
               std::vector<uint8_t>& rows, size_t& rowBytes) {
    if (setjmp(png_jmpbuf(png))) return false;
    png_init_io(png, file);
    png_read_info(png, info);
    picture.width = static_cast<int>(png_get_image_width(png, info));
    picture.height = static_cast<int>(png_get_image_height(png, info));
    picture.bitDepth = png_get_bit_depth(png, info);
    picture.colourType = png_get_color_type(png, info);
    png_colorp entries = nullptr;
    int count = 0;
    if (png_get_PLTE(png, info, &entries, &count) & PNG_INFO_PLTE)
        for (int i = 0; i < count; ++i)
            picture.palette.push_back({entries[i].red, entries[i].green, entries[i].blue});
    if (picture.bitDepth < 8) png_set_packing(png);
    png_read_update_info(png, info);
    rowBytes = png_get_rowbytes(png, info);
    rows.resize(rowBytes * picture.height);
    for (int y = 0; y < picture.height; ++y) png_read_row(png, &rows[y * rowBytes], nullptr);
    png_read_end(png, nullptr);
    return true;
}

}  // namespace

std::optional<PngPicture> readPng(const std::string& path) {
    std::unique_ptr<FILE, int (*)(FILE*)> file(std::fopen(path.c_str(), "rb"), &std::fclose);
    if (!file) return std::nullopt;
    png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png ? png_create_info_struct(png) : nullptr;
    if (!info) {
        png_destroy_read_struct(&png, nullptr, nullptr);
        return std::nullopt;
    }
    PngPicture picture;
    std::vector<uint8_t> rows;
    size_t rowBytes = 0;
    const bool read = readParts(png, info, file.get(), picture, rows, rowBytes);
    png_destroy_read_struct(&png, &info, nullptr);
    if (!read) return std::nullopt;
    if (rowBytes == static_cast<size_t>(picture.width)) {
        picture.indices = std::move(rows);
    } else {
        picture.indices.clear();  // not one byte a pixel: only the header facts are of use
    }
    return picture;
}

}  // namespace tolvenik
