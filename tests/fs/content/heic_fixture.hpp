#pragma once
// Real HEIC photos, encoded at test time with libheif (HEVC through x265).
#include <filesystem>
#include <string>

namespace corvila::test {

struct HeicPhoto {
    int width = 64, height = 32; // as stored, before the orientation is applied
    int orientation = 1;         // EXIF numbering: 6 turns the stored pixels 90° clockwise
    bool transparent = false;    // an alpha channel, every pixel fully transparent
};

// Writes `photo` to `file`. The orientation goes into the irot/imir boxes and, as
// phones write it, into an EXIF Orientation tag as well. Fails the test on error.
void write_heic(const std::filesystem::path& file, const HeicPhoto& photo);

// Width and height of the image in `file` as libvips reads it (the JPEG's own,
// orientation tag not applied), and its orientation tag, 0 when none.
struct ImageShape {
    int width = 0, height = 0, orientation = 0;
    double average = 0; // of all bands
};
ImageShape read_image(const std::filesystem::path& file);

} // namespace corvila::test
