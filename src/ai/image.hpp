#pragma once
// Pictures for the models: decoded by the loader the file's extension names, as 8-bit
// sRGB, resized with Catmull-Rom. Failures are AppError with the system's or libvips's text.
#include "fs/vips.hpp"

#include <cstdint>
#include <filesystem>
#include <vector>

namespace corvila::ai {

// Throws libvips's last error text as AppError.
[[noreturn]] void throw_vips_error();

// The file decoded by the loader of its (lower-cased) extension: jpg, jpeg, png, gif (the
// first frame), webp, bmp; anything else, HEIC and HEIF among them, fails with
// "unsupported image format: {ext}". Not turned upright. 3 bands of 8 bits.
fs::VipsPtr<VipsImage> decode_rgb8(const std::filesystem::path& path);

// A decoded picture and the size of the file's own pixels, which is larger than the
// image's when a JPEG was decoded at a reduced scale.
struct DecodedImage {
    fs::VipsPtr<VipsImage> image;
    int width = 0, height = 0;
};
// As decode_rgb8, but a JPEG is decoded at 1/2, 1/4 or 1/8 of its size (libjpeg's DCT
// scaling, far cheaper than a full decode) when its shorter side keeps at least
// `min_short_side` pixels; other formats come at full size.
DecodedImage decode_rgb8_reduced(const std::filesystem::path& path, int min_short_side);

// side x scale in 32-bit floats, rounded half away from zero, at least 1.
int scaled_side(int side, float scale);

// `image` resampled to exactly width x height (Catmull-Rom, no pre-shrink).
fs::VipsPtr<VipsImage> resize_exact(fs::VipsPtr<VipsImage> image, int width, int height);

// Row-major RGB bytes of a 3-band 8-bit image.
struct RgbPixels {
    int width = 0, height = 0;
    std::vector<std::uint8_t> bytes;
    const std::uint8_t* at(int x, int y) const { return &bytes[(static_cast<std::size_t>(y) * width + x) * 3]; }
};
// The region's pixels; the whole image by default.
RgbPixels rgb_pixels(VipsImage* image, int left = 0, int top = 0, int width = -1, int height = -1);

} // namespace corvila::ai
