// The picture through the kitty graphics protocol: one image (RGB, zlib-compressed, base64 in
// chunks) placed once, then only the rectangle that changed (the band of rows that changed,
// narrowed to the columns that changed in it), as an edit of the image's root frame (a=f with
// r=1, which kitty has had since 0.20.0, so the 0.26.5 of Debian 12 too). An edit sends just
// that rectangle; a pair of alternating image ids would send the whole image each time. Where the
// area holds the picture enlarged by its scale (or by a smaller whole factor), the image is sent
// at that size, each pixel a square, so that no terminal's smoothing touches it. A terminal that
// answers the kitty query but drops edits gets every changed frame as the whole image again.
#include <zlib.h>

#include <algorithm>
#include <stdexcept>
#include <string_view>
#include <vector>

#include "terminal/base64.h"
#include "terminal/encoder_support.h"
#include "terminal/picture_encoder.h"

namespace tolvenik {
namespace {

// Base64 bytes in one escape sequence: the protocol's limit (a multiple of 4).
constexpr size_t chunkBytes = 4096;
constexpr uint32_t placementId = 1;

std::string deflated(const std::vector<uint8_t>& bytes) {
    uLongf size = compressBound(bytes.size());
    std::string out(size, '\0');
    if (compress2(reinterpret_cast<Bytef*>(out.data()), &size, bytes.data(), bytes.size(),
                  Z_DEFAULT_COMPRESSION) != Z_OK) {
        throw std::runtime_error("zlib could not compress the picture");
    }
    out.resize(size);
    return out;
}

// The escape sequences that carry `payload` with `keys` in the first, as the protocol chunks it;
// `continuationKeys` go in front of m= in every later one (kitty 0.26.5 takes the frame number
// of an edit from each chunk: without r=1 again, the data would become a new frame).
void appendChunked(std::string& out, std::string_view keys, std::string_view continuationKeys,
                   const std::string& payload) {
    size_t at = 0;
    bool first = true;
    do {
        const size_t n = std::min(chunkBytes, payload.size() - at);
        const bool more = at + n < payload.size();
        out += seq::apcGraphics;
        out += first ? keys : continuationKeys;
        out += more ? ",m=1;" : ",m=0;";
        out.append(payload, at, n);
        out += seq::st;
        at += n;
        first = false;
    } while (at < payload.size());
}

class KittyEncoder final : public PictureEncoder {
  public:
    KittyEncoder(const TerminalArea& area, uint32_t imageId, KittyUpdates updates)
        : imageId_(imageId), updates_(updates) {
        invalidate(area);
    }

    std::string frame(const AttributeRaster& raster, const Palette& palette) override {
        int first = 0;
        int last = pictureHeight - 1;
        int left = 0;
        int right = pictureWidth - 1;
        if (sent_ && palette.entries == palette_.entries) {
            if (!changedRows(
                    pictureHeight, [&](int y) { return rowSame(raster, y); }, first, last))
                return {};
            changedColumns(raster, first, last, left, right);
        }
        if (updates_ == KittyUpdates::whole) sent_ = false;
        std::string out;
        if (!sent_) {
            appendCursorTo(out, area_.top, area_.left);
            std::string keys = "a=T,f=24,o=z,s=" + std::to_string(pictureWidth * factor_) +
                               ",v=" + std::to_string(pictureHeight * factor_) +
                               ",q=2,C=1,i=" + std::to_string(imageId_) +
                               ",p=" + std::to_string(placementId);
            int columns = 0;
            int rows = 0;
            if (placementCells(columns, rows)) {
                keys += ",c=" + std::to_string(columns) + ",r=" + std::to_string(rows);
            }
            appendChunked(out, keys, "q=2",
                          payload(raster, palette, 0, pictureWidth, 0, pictureHeight));
        } else {
            const std::string keys = "a=f,r=1,f=24,o=z,x=" + std::to_string(left * factor_) +
                                     ",y=" + std::to_string(first * factor_) +
                                     ",s=" + std::to_string((right - left + 1) * factor_) +
                                     ",v=" + std::to_string((last - first + 1) * factor_) +
                                     ",q=2,i=" + std::to_string(imageId_);
            appendChunked(out, keys, "a=f,r=1,q=2",
                          payload(raster, palette, left, right + 1, first, last + 1));
        }
        appendFrameEnd(out, area_);
        sent_ = true;
        raster_ = raster;
        palette_ = palette;
        return out;
    }

    std::string erase() override {
        sent_ = false;
        return std::string(seq::apcGraphics) + "a=d,d=I,q=2,i=" + std::to_string(imageId_) +
               std::string(seq::st);
    }

    void invalidate(const TerminalArea& area) override {
        area_ = area;
        sent_ = false;
        factor_ = 1;
        if (area.cellWidth > 0 && area.cellHeight > 0)
            factor_ =
                enlargement(area.scale, area.columns * area.cellWidth, area.rows * area.cellHeight);
    }

  private:
    bool rowSame(const AttributeRaster& raster, int y) const {
        const auto* a = raster.row(y);
        const auto* b = raster_.row(y);
        return std::equal(a, a + pictureWidth, b);
    }

    // The first and last column that changed in rows first to last (some did).
    void changedColumns(const AttributeRaster& raster, int first, int last, int& left,
                        int& right) const {
        left = pictureWidth;
        right = -1;
        for (int y = first; y <= last; ++y) {
            const auto* a = raster.row(y);
            const auto* b = raster_.row(y);
            for (int x = 0; x < left; ++x) {
                if (a[x] != b[x]) {
                    left = x;
                    break;
                }
            }
            for (int x = pictureWidth - 1; x > right; --x) {
                if (a[x] != b[x]) {
                    right = x;
                    break;
                }
            }
        }
    }

    // False when the picture is shown 1:1; else the cells it is scaled over, the largest
    // rectangle of the area with the picture's aspect.
    bool placementCells(int& columns, int& rows) const {
        const auto [cw, ch] = cellSizeOf(area_);
        if (area_.columns * cw >= pictureWidth && area_.rows * ch >= pictureHeight) return false;
        rows = area_.rows;
        columns = rows * ch * pictureWidth / (pictureHeight * cw);
        if (columns > area_.columns) {
            columns = area_.columns;
            rows = columns * cw * pictureHeight / (pictureWidth * ch);
        }
        columns = std::max(columns, 1);
        rows = std::max(rows, 1);
        return true;
    }

    // The columns x0 <= x < x1 of rows y0 <= y < y1 as RGB, each pixel factor_ x factor_,
    // deflated and in base64.
    std::string payload(const AttributeRaster& raster, const Palette& palette, int x0, int x1,
                        int y0, int y1) const {
        const RgbPalette rgb = rgbOf(palette);
        const auto f = static_cast<size_t>(factor_);
        std::vector<uint8_t> pixels;
        pixels.reserve(gridIndex(y1 - y0, x1 - x0, 0) * 3 * f * f);
        std::vector<uint8_t> line;
        for (int y = y0; y < y1; ++y) {
            line.clear();
            for (int x = x0; x < x1; ++x) {
                const uint8_t* c = rgb[raster.at(x, y) & 0x0F].data();
                for (size_t k = 0; k < f; ++k) line.insert(line.end(), c, c + 3);
            }
            for (size_t k = 0; k < f; ++k) pixels.insert(pixels.end(), line.begin(), line.end());
        }
        return base64Encode(deflated(pixels));
    }

    TerminalArea area_;
    uint32_t imageId_;
    KittyUpdates updates_;
    int factor_ = 1;  // the enlargement
    bool sent_ = false;
    AttributeRaster raster_;
    Palette palette_;
};

}  // namespace

std::unique_ptr<PictureEncoder> makeKittyEncoder(const TerminalArea& area, uint32_t imageId,
                                                 KittyUpdates updates) {
    return std::make_unique<KittyEncoder>(area, imageId, updates);
}

}  // namespace tolvenik
