/*
 * Builds the photos that the content tests convert and measures the JPEGs that come out.
 * write_heic paints one dark grey image, encodes it, attaches the orientation and writes the file,
 * and read_image returns the size, tag and average brightness to compare. The libheif steps depend
 * on each other and stop at the first error, which ok records as a test failure, and the cleanup
 * then releases whatever was made.
 */
#include "fs/content/heic_fixture.hpp"

#include <gtest/gtest.h>
#include <libheif/heif.h>
#include <vips/vips.h>

#include <cstdint>
#include <vector>

namespace corvila::test {

namespace {

// EXIF as phones write it: "Exif\0\0", then a little-endian TIFF header whose one IFD
// entry is Orientation (0x0112), SHORT, count 1.
std::vector<std::uint8_t> exif_orientation(int value) {
    // 32 bytes in all: 6 for the marker, 8 for the header, 2 for the entry count, 12 for the entry
    // and 4 for the end. The IFD offset 8 counts from the "II", not from the marker. The value is
    // little-endian, so its low byte comes first.
    return {'E',  'x',  'i', 'f', 0, 0,                                     // the EXIF marker
            'I',  'I',  42,  0,   8, 0, 0, 0,                               // TIFF header, IFD at 8
            1,    0,                                                        // one entry
            0x12, 0x01, 3,   0,   1, 0, 0, 0, std::uint8_t(value), 0, 0, 0, // Orientation
            0,    0,    0,   0};                                            // no next IFD
}

// Returns the outcome as well as recording it, so calls can be chained with && and later ones are
// skipped after an error.
bool ok(const heif_error& error) {
    EXPECT_EQ(error.code, heif_error_Ok) << error.message;
    return error.code == heif_error_Ok;
}

} // namespace

void write_heic(const std::filesystem::path& file, const HeicPhoto& photo) {
    heif_context* context = heif_context_alloc();
    // These start as null so that the cleanup at the end can tell which of them were created.
    heif_encoder* encoder = nullptr;
    heif_image* image = nullptr;
    heif_image_handle* handle = nullptr;
    heif_encoding_options* options = heif_encoding_options_alloc();
    if (ok(heif_context_get_encoder_for_format(context, heif_compression_HEVC, &encoder)) &&
        ok(heif_encoder_set_lossy_quality(encoder, 60)) &&
        ok(heif_image_create(photo.width, photo.height, heif_colorspace_RGB,
                             photo.transparent ? heif_chroma_interleaved_RGBA : heif_chroma_interleaved_RGB, &image)) &&
        ok(heif_image_add_plane(image, heif_channel_interleaved, photo.width, photo.height, 8))) {
        // libheif may pad its rows, so the loop advances by the stride and not by width times
        // channels.
        int stride = 0;
        std::uint8_t* row = heif_image_get_plane(image, heif_channel_interleaved, &stride);
        const int channels = photo.transparent ? 4 : 3;
        for (int y = 0; y < photo.height; ++y, row += stride)
            for (int x = 0; x < photo.width; ++x) {
                std::uint8_t* pixel = row + x * channels;
                pixel[0] = 40, pixel[1] = 40, pixel[2] = 40; // dark grey: black if alpha is dropped
                if (photo.transparent) pixel[3] = 0;
            }
        // heif_orientation uses the EXIF numbers, so the value can be cast as it is.
        options->image_orientation = static_cast<heif_orientation>(photo.orientation);
        if (ok(heif_context_encode_image(context, image, encoder, options, &handle))) {
            if (photo.orientation != 1) {
                const auto exif = exif_orientation(photo.orientation);
                // Needs the handle that encoding returned, and has to come before the file is
                // written.
                ok(heif_context_add_exif_metadata(context, handle, exif.data(), static_cast<int>(exif.size())));
            }
            ok(heif_context_write_to_file(context, file.c_str()));
        }
    }
    if (handle) heif_image_handle_release(handle);
    if (image) heif_image_release(image);
    if (encoder) heif_encoder_release(encoder);
    heif_encoding_options_free(options);
    heif_context_free(context);
}

ImageShape read_image(const std::filesystem::path& file) {
    EXPECT_EQ(VIPS_INIT("test"), 0);
    VipsImage* image = vips_image_new_from_file(file.c_str(), nullptr);
    EXPECT_NE(image, nullptr) << vips_error_buffer();
    if (!image) return {};
    ImageShape shape{vips_image_get_width(image), vips_image_get_height(image), 0, 0};
    // An image without the tag skips the read, and the orientation stays 0.
    if (vips_image_get_typeof(image, VIPS_META_ORIENTATION))
        vips_image_get_int(image, VIPS_META_ORIENTATION, &shape.orientation);
    // Averages the pixel values over all bands, which also forces the whole image to be decoded.
    EXPECT_EQ(vips_avg(image, &shape.average, nullptr), 0);
    g_object_unref(image);
    return shape;
}

} // namespace corvila::test
