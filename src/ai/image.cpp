/*
 * Turns image files into 8-bit sRGB pictures and hands their pixels out as plain bytes.
 * decode_rgb8_reduced opens the file, starts libvips, lets the extension choose a loader, then
 * normalises colour, bands and sample format in that order; decode_rgb8 takes the same path
 * without reduction. resize_exact and rgb_pixels work on the result. libvips computes pixels
 * lazily, so a damaged file may pass the decode and fail only in rgb_pixels.
 */
#include "ai/image.hpp"

#include "error/app_error.hpp"
#include "fs/ops/read_all.hpp"
#include "util/unique_fd.hpp"

#include <fcntl.h>
#include <fmt/format.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <mutex>

namespace corvila::ai {

// The text is copied before the clear wipes it. Without the clear, old messages would pile up and
// show in a later, unrelated failure.
void throw_vips_error() {
    std::string text = vips_error_buffer();
    vips_error_clear();
    while (!text.empty() && text.back() == '\n')
        text.pop_back();
    throw AppError::internal(text.empty() ? "image processing failed" : text);
}

namespace {

// Runs on each decode. A failed start throws before the once_flag is touched, so a later decode
// can still unblock the loader.
void start() {
    if (!fs::start_vips()) throw AppError::internal("libvips could not start");
    // BMP goes through ImageMagick, which libvips counts as untrusted. Only the buffer
    // loader is let through, and only after the file's "BM" signature was checked here:
    // the loaders that sniff a file's content never reach it.
    static std::once_flag once;
    std::call_once(once, [] { vips_operation_block_set("VipsForeignLoadMagickBuffer", FALSE); });
}

// Maps ASCII letters only, whatever the locale: "a.JPG" gives "jpg". A path without an extension
// gives an empty string, which load rejects as unsupported.
std::string lower_extension(const std::filesystem::path& path) {
    std::string ext = path.extension().string();
    if (!ext.empty()) ext.erase(0, 1);
    std::transform(ext.begin(), ext.end(), ext.begin(),
                   [](unsigned char c) { return static_cast<char>(c >= 'A' && c <= 'Z' ? c + 32 : c); });
    return ext;
}

DecodedImage full_size(fs::VipsPtr<VipsImage> image) {
    const int width = vips_image_get_width(image.get()), height = vips_image_get_height(image.get());
    return {std::move(image), width, height};
}

// The largest JPEG scale-down that keeps the shorter side at least `min_short_side`.
int jpeg_shrink(int width, int height, int min_short_side) {
    // For 4000x3000 and a minimum of 640, 3000/8 = 375 is too small but 3000/4 = 750 is enough, so
    // the factor is 4. A minimum of zero or less asks for full size.
    if (min_short_side <= 0) return 1;
    for (int factor : {8, 4, 2})
        if (std::min(width, height) / factor >= min_short_side) return factor;
    return 1;
}

DecodedImage load_jpeg(VipsSource* source, int min_short_side) {
    const auto access = VIPS_ACCESS_SEQUENTIAL;
    VipsImage* out = nullptr;
    // The first load reads only the header; the source rewinds for the second.
    if (vips_jpegload_source(source, &out, "access", access, nullptr) != 0) throw_vips_error();
    DecodedImage decoded = full_size(fs::VipsPtr<VipsImage>(out));
    const int shrink = jpeg_shrink(decoded.width, decoded.height, min_short_side);
    if (shrink == 1) return decoded;
    if (vips_jpegload_source(source, &out, "access", access, "shrink", shrink, nullptr) != 0) throw_vips_error();
    // Only the image is replaced: width and height keep the full size read by the first load.
    decoded.image.reset(out);
    return decoded;
}

DecodedImage load(int fd, const std::string& ext, int min_short_side) {
    VipsImage* out = nullptr;
    if (ext == "bmp") {
        const std::string bytes = fs::read_all(fd);
        if (!bytes.starts_with("BM")) throw AppError::internal("not a BMP file");
        // The buffer must outlive the image: copy the pixels out before it goes.
        if (vips_magickload_buffer(const_cast<char*>(bytes.data()), bytes.size(), &out, nullptr) != 0)
            throw_vips_error();
        fs::VipsPtr<VipsImage> lazy(out);
        VipsImage* copy = vips_image_copy_memory(lazy.get());
        if (!copy) throw_vips_error();
        return full_size(fs::VipsPtr<VipsImage>(copy));
    }
    fs::VipsPtr<VipsSource> source(vips_source_new_from_descriptor(fd));
    if (!source) throw_vips_error();
    const auto access = VIPS_ACCESS_SEQUENTIAL;
    int rc = -1;
    if (ext == "jpg" || ext == "jpeg") return load_jpeg(source.get(), min_short_side);
    if (ext == "png") {
        rc = vips_pngload_source(source.get(), &out, "access", access, nullptr);
    } else if (ext == "gif") {
        rc = vips_gifload_source(source.get(), &out, "access", access, nullptr);
    } else if (ext == "webp") {
        rc = vips_webpload_source(source.get(), &out, "access", access, nullptr);
    } else {
        throw AppError::internal(fmt::format("unsupported image format: {}", ext));
    }
    if (rc != 0) throw_vips_error();
    return full_size(fs::VipsPtr<VipsImage>(out));
}

// `next` by reference: it is read only after the operation that fills it has run.
void step(fs::VipsPtr<VipsImage>& image, int rc, VipsImage*& next) {
    // On failure the old image stays owned and is freed as the exception unwinds. On success the
    // old handle can go, because the new image holds its own reference to its input.
    if (rc != 0) throw_vips_error();
    image.reset(next);
}

} // namespace

// A minimum of 0 makes jpeg_shrink return 1, so a JPEG is decoded at full size too.
fs::VipsPtr<VipsImage> decode_rgb8(const std::filesystem::path& path) {
    return std::move(decode_rgb8_reduced(path, 0).image);
}

DecodedImage decode_rgb8_reduced(const std::filesystem::path& path, int min_short_side) {
    util::UniqueFd file(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    if (!file) throw AppError::from_errno(errno);
    const std::string ext = lower_extension(path);
    start();
    // libvips 8.14 aborts the process when it maps an empty file.
    struct stat st;
    if (::fstat(file.get(), &st) != 0) throw AppError::from_errno(errno);
    // Only regular files are tested: for a pipe or device, st_size does not tell whether there is
    // content.
    if (S_ISREG(st.st_mode) && st.st_size == 0) throw AppError::internal("image file is empty");
    DecodedImage decoded = load(file.get(), ext, min_short_side);
    fs::VipsPtr<VipsImage>& image = decoded.image;
    VipsImage* next = nullptr;
    // A conversion, not a cast: 16-bit values are scaled, not clipped; grey becomes RGB.
    step(image, vips_colourspace(image.get(), &next, VIPS_INTERPRETATION_sRGB, nullptr), next);
    // Alpha is dropped, not composited.
    if (vips_image_get_bands(image.get()) > 3)
        step(image, vips_extract_band(image.get(), &next, 0, "n", 3, nullptr), next);
    if (vips_image_get_format(image.get()) != VIPS_FORMAT_UCHAR)
        step(image, vips_cast_uchar(image.get(), &next, nullptr), next);
    return decoded;
}

// Side 3 at scale 0.5 is 1.5 and gives 2; side 10 at 0.01 is 0.1, which rounds to 0 and is raised
// to 1.
int scaled_side(int side, float scale) {
    return std::max(1, static_cast<int>(std::round(static_cast<float>(side) * scale)));
}

// The axes scale separately, so the aspect ratio may change: 800x600 to 224x224 uses 0.28 across
// and about 0.373 down.
fs::VipsPtr<VipsImage> resize_exact(fs::VipsPtr<VipsImage> image, int width, int height) {
    const int w = vips_image_get_width(image.get()), h = vips_image_get_height(image.get());
    if (w == width && h == height) return image;
    VipsImage* next = nullptr;
    step(image,
         vips_resize(image.get(), &next, static_cast<double>(width) / w, "vscale", static_cast<double>(height) / h,
                     "kernel", VIPS_KERNEL_CUBIC, "gap", 0.0, nullptr),
         next);
    // libvips works out the output size from the two scales, so the promised size is checked; even
    // one pixel off is an error.
    if (vips_image_get_width(image.get()) != width || vips_image_get_height(image.get()) != height) {
        throw AppError::internal(fmt::format("resize gave {}x{} instead of {}x{}", vips_image_get_width(image.get()),
                                             vips_image_get_height(image.get()), width, height));
    }
    return image;
}

RgbPixels rgb_pixels(VipsImage* image, int left, int top, int width, int height) {
    // A negative size means the image's full width or height, not what remains after left or top.
    // With a non-zero offset the size must be given, or the region leaves the image and vips_crop
    // fails.
    if (width < 0) width = vips_image_get_width(image);
    if (height < 0) height = vips_image_get_height(image);
    VipsImage* region = nullptr;
    if (vips_crop(image, &region, left, top, width, height, nullptr) != 0) throw_vips_error();
    fs::VipsPtr<VipsImage> cropped(region);
    std::size_t size = 0;
    void* memory = vips_image_write_to_memory(cropped.get(), &size);
    if (!memory) throw_vips_error();
    RgbPixels pixels{width, height, {}};
    // The block was allocated by GLib, so it is copied and then released with g_free. No
    // conversion happens here: the image must already have 3 bands of 8 bits, as RgbPixels::at
    // steps 3 bytes per pixel.
    pixels.bytes.assign(static_cast<std::uint8_t*>(memory), static_cast<std::uint8_t*>(memory) + size);
    g_free(memory);
    return pixels;
}

} // namespace corvila::ai
