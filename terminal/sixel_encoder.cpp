// The picture as sixel images, written by libsixel from the 16 indexed colours as they are (no
// quantising, no dithering). After the first frame only the band of rows that changed is sent,
// from the top of the cell row it starts in to the end of a cell row. The image ends at least one
// cell row above the area's bottom, so that the terminal's sixel scrolling never moves the screen;
// a picture that would not fit is reduced to the largest 4:3 size that fits, each pixel the mean
// colour of the picture's pixels under it as the nearest of 16 colour registers (as many as a
// VT340 has) that mix the picture's red, blue and purple with its background; one that
// fits is enlarged by the area's scale, or the largest whole factor below it that fits, each
// pixel a square of pixels. Quantised by hand, not by libsixel: its palette would be chosen
// again for every band, where fixed mixes keep the bands alike and hold the picture's colours
// exactly.
#include <sixel.h>

#include <algorithm>
#include <stdexcept>
#include <vector>

#include "terminal/encoder_support.h"
#include "terminal/picture_encoder.h"

namespace tolvenik {
namespace {

int appendOutput(char* data, int size, void* priv) {
    static_cast<std::string*>(priv)->append(data, static_cast<size_t>(size));
    return 0;
}

class SixelEncoder final : public PictureEncoder {
  public:
    explicit SixelEncoder(const TerminalArea& area) {
        if (SIXEL_FAILED(sixel_output_new(&output_, appendOutput, &out_, nullptr))) {
            throw std::runtime_error("libsixel could not make an output");
        }
        sixel_output_set_encode_policy(output_, SIXEL_ENCODEPOLICY_FAST);
        if (SIXEL_FAILED(sixel_dither_new(&dither_, 16, nullptr))) {
            sixel_output_unref(output_);
            throw std::runtime_error("libsixel could not make a palette");
        }
        sixel_dither_set_pixelformat(dither_, SIXEL_PIXELFORMAT_PAL8);
        sixel_dither_set_diffusion_type(dither_, SIXEL_DIFFUSE_NONE);
        invalidate(area);
    }
    ~SixelEncoder() override {
        sixel_dither_unref(dither_);
        sixel_output_unref(output_);
    }
    SixelEncoder(const SixelEncoder&) = delete;
    SixelEncoder& operator=(const SixelEncoder&) = delete;

    std::string frame(const AttributeRaster& raster, const Palette& palette) override {
        if (width_ <= 0 || height_ <= 0) return {};
        reduce(raster, palette);
        int first = 0;
        int last = height_ - 1;
        if (sent_ && palette.entries == palette_.entries &&
            !changedRows(
                height_, [&](int y) { return rowSame(y); }, first, last))
            return {};
        int cellRow = 0;
        if (area_.cellHeight > 0) {
            cellRow = first / area_.cellHeight;
            first = cellRow * area_.cellHeight;
        } else {
            first = 0;
            last = height_ - 1;
        }
        const int end = bandEnd(first, last);

        RgbPalette colours = factor_ == 0 ? registers_ : rgbOf(palette);  // 48 bytes in a row
        sixel_dither_set_palette(dither_, colours[0].data());

        out_.clear();
        appendCursorTo(out_, area_.top + cellRow, area_.left);
        if (SIXEL_FAILED(sixel_encode(current_.data() + gridIndex(first, width_, 0), width_,
                                      end - first, 8, dither_, output_))) {
            throw std::runtime_error("libsixel could not encode the picture");
        }
        appendFrameEnd(out_, area_);
        sent_ = true;
        previous_ = current_;
        palette_ = palette;
        return std::move(out_);
    }

    std::string erase() override { return {}; }

    void invalidate(const TerminalArea& area) override {
        area_ = area;
        sent_ = false;
        const auto [cw, ch] = cellSizeOf(area);
        // One cell row below the image stays free.
        const int availableWidth = area.columns * cw;
        const int availableHeight = (area.rows - 1) * ch;
        if (pictureWidth <= availableWidth && pictureHeight <= availableHeight) {
            const bool known = area.cellWidth > 0 && area.cellHeight > 0;
            factor_ = known ? enlargement(area.scale, availableWidth, availableHeight) : 1;
            width_ = pictureWidth * factor_;
            height_ = pictureHeight * factor_;
        } else {
            factor_ = 0;
            width_ = std::min(availableWidth, availableHeight * pictureWidth / pictureHeight);
            height_ = width_ * pictureHeight / pictureWidth;
            if (width_ <= 0 || height_ <= 0) width_ = height_ = 0;
        }
        current_.assign(gridIndex(height_, width_, 0), 0);
        previous_.assign(current_.size(), 0);
    }

  private:
    // Where a band from `first` (the top of a cell row) that must hold row `last` ends. A
    // terminal may paint the rest of a cell row the image enters with its background (mlterm
    // does), and one may paint the rest of a sixel row (six pixels) that way (xterm does): so
    // the band ends where a cell row and a sixel row end together, or at the picture's bottom.
    // The rows added to reach it are current.
    int bandEnd(int first, int last) const {
        if (area_.cellHeight <= 0) return height_;
        int end = first;
        while (end <= last || (end - first) % 6 != 0) end += area_.cellHeight;
        return std::min(end, height_);
    }

    // The raster at the image's size: as it is, enlarged, or reduced.
    void reduce(const AttributeRaster& raster, const Palette& palette) {
        if (factor_ == 1) {
            std::copy(raster.pixels.begin(), raster.pixels.end(), current_.begin());
            return;
        }
        if (factor_ > 1) {
            for (int y = 0; y < height_; ++y) {
                const ScreenAttribute* from = raster.row(y / factor_);
                uint8_t* to = current_.data() + gridIndex(y, width_, 0);
                for (int x = 0; x < width_; ++x) to[x] = from[x / factor_];
            }
            return;
        }
        const RgbPalette rgb = rgbOf(palette);
        registers_ = mixRegisters(rgb);
        for (int y = 0; y < height_; ++y) {
            const int y0 = y * pictureHeight / height_;
            const int y1 = std::max((y + 1) * pictureHeight / height_, y0 + 1);
            for (int x = 0; x < width_; ++x) {
                const int x0 = x * pictureWidth / width_;
                const int x1 = std::max((x + 1) * pictureWidth / width_, x0 + 1);
                current_[gridIndex(y, width_, x)] =
                    nearestRegister(meanColour(raster, rgb, x0, y0, x1, y1));
            }
        }
    }

    // The registers of a reduced picture: register 4 i + j (i, j from 0 to 3) is the mean of
    // pixels whose share s(i) shows red to the red eye (red 12 or purple 13) and s(j) blue to
    // the blue eye (blue 9 or purple 13), purple where both, the rest background (0); the shares
    // s are none, a quarter, a half and all. So the picture's own four colours are registers 0,
    // 3, 12 and 15. (Quarters keep a sparse mesh better than thirds: its means are mostly faint.)
    static RgbPalette mixRegisters(const RgbPalette& rgb) {
        static constexpr int quarters[4] = {0, 1, 2, 4};
        RgbPalette registers{};
        for (int i = 0; i < 4; ++i) {
            for (int j = 0; j < 4; ++j) {
                const int redShare = quarters[i], blueShare = quarters[j];
                const int purple = std::min(redShare, blueShare);
                const int red = redShare - purple, blue = blueShare - purple;
                const int background = 4 - std::max(redShare, blueShare);
                for (size_t k = 0; k < 3; ++k) {
                    const int sum = background * rgb[0][k] + red * rgb[12][k] + blue * rgb[9][k] +
                                    purple * rgb[13][k];
                    registers[static_cast<size_t>(i * 4 + j)][k] =
                        static_cast<uint8_t>((sum + 2) / 4);
                }
            }
        }
        return registers;
    }

    // The register nearest to a colour: the least squared distance in RGB, ties to the lower.
    uint8_t nearestRegister(const MeanColour& colour) const {
        size_t best = 0;
        int bestDistance = 1 << 30;
        for (size_t r = 0; r < registers_.size(); ++r) {
            int d = 0;
            for (size_t k = 0; k < 3; ++k) {
                const int e = colour[k] - registers_[r][k];
                d += e * e;
            }
            if (d < bestDistance) {
                best = r;
                bestDistance = d;
            }
        }
        return static_cast<uint8_t>(best);
    }

    bool rowSame(int y) const {
        const auto a = current_.begin() + static_cast<ptrdiff_t>(y) * width_;
        const auto b = previous_.begin() + static_cast<ptrdiff_t>(y) * width_;
        return std::equal(a, a + width_, b);
    }

    TerminalArea area_;
    sixel_output_t* output_ = nullptr;
    sixel_dither_t* dither_ = nullptr;
    std::string out_;
    int factor_ = 1;  // the enlargement; 0: reduced
    int width_ = 0;
    int height_ = 0;
    bool sent_ = false;
    std::vector<uint8_t> current_;
    std::vector<uint8_t> previous_;
    Palette palette_;
    RgbPalette registers_{};  // a reduced picture's colours
};

}  // namespace

std::unique_ptr<PictureEncoder> makeSixelEncoder(const TerminalArea& area) {
    return std::make_unique<SixelEncoder>(area);
}

}  // namespace tolvenik
