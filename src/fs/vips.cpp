/*
 * Decodes an image from a descriptor and encodes it as JPEG through libvips. Neither load_image
 * nor save_jpeg calls start_vips, so that has to have succeeded before. Loading mostly reads the
 * header; the pixels are pulled through the pipeline while save_jpeg writes, so damaged image data
 * may show up only there.
 */
#include "fs/vips.hpp"

#include "log/log.hpp"

#include <sys/stat.h>

#include <string_view>
#include <vector>

namespace corvila::fs {

bool start_vips() {
    // A function-local static: the first caller starts it, the others wait for that.
    static const bool ready = [] {
        if (VIPS_INIT("corvila") != 0) {
            const log::Target target{"qx_corvila_lib::fs"};
            target.error("couldn't start libvips: {}", vips_error_buffer());
            vips_error_clear();
            return false;
        }
        vips_cache_set_max(0);
        vips_concurrency_set(2);
        vips_block_untrusted_set(TRUE);
        return true;
    }();
    return ready;
}

namespace {

// One step of a pipeline: the new image replaces the old one, or false.
bool step(VipsPtr<VipsImage>& image, VipsImage* next, int result) {
    // On failure the old image stays in place and `next` is not taken over.
    if (result != 0) return false;
    image.reset(next);
    return true;
}

// The type is asked for first because it is 0 for a missing field, while reading a missing string
// would add to the libvips error buffer. The prefix also matches variants such as
// "heifload_source".
bool loaded_by_heif(VipsImage* image) {
    const char* loader = nullptr;
    return vips_image_get_typeof(image, VIPS_META_LOADER) &&
           vips_image_get_string(image, VIPS_META_LOADER, &loader) == 0 &&
           std::string_view(loader).starts_with("heifload");
}

} // namespace

VipsPtr<VipsImage> load_image(int fd) {
    // libvips 8.14 aborts the process when it cannot map an empty file.
    struct stat st;
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_size == 0) return nullptr;
    VipsPtr<VipsSource> source{vips_source_new_from_descriptor(fd)};
    if (!source) return nullptr;
    VipsPtr<VipsImage> image{vips_image_new_from_source(source.get(), "", "access", VIPS_ACCESS_SEQUENTIAL, nullptr)};
    if (!image || !loaded_by_heif(image.get())) return image;
    // Metadata may only be changed on an image nobody else shares, so the tags are removed from a
    // copy. vips_copy shares the pixels rather than duplicating them.
    VipsImage* copy = nullptr;
    const int result = vips_copy(image.get(), &copy, nullptr);
    if (!step(image, copy, result)) return nullptr;
    vips_image_remove(image.get(), VIPS_META_ORIENTATION);
    vips_image_remove(image.get(), "exif-ifd0-Orientation");
    return image;
}

bool save_jpeg(VipsPtr<VipsImage> image, int out_fd) {
    if (vips_image_hasalpha(image.get())) {
        const double white = vips_image_get_format(image.get()) == VIPS_FORMAT_USHORT ? 65535.0 : 255.0;
        // One value per colour band, alpha left out: an 8-bit RGBA image has 4 bands and gets
        // {255, 255, 255}.
        std::vector<double> background(static_cast<std::size_t>(vips_image_get_bands(image.get()) - 1), white);
        VipsArrayDouble* ink = vips_array_double_new(background.data(), static_cast<int>(background.size()));
        VipsImage* flat = nullptr;
        const int result = vips_flatten(image.get(), &flat, "background", ink, nullptr);
        // Released before the result is checked, so that both outcomes free it.
        vips_area_unref(VIPS_AREA(ink));
        if (!step(image, flat, result)) return false;
    }
    VipsPtr<VipsTarget> target{vips_target_new_to_descriptor(out_fd)};
    return target && vips_jpegsave_target(image.get(), target.get(), "Q", 90, nullptr) == 0;
}

} // namespace corvila::fs
