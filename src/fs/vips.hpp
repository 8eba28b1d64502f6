#pragma once
// The libvips layer: images to JPEG, for HEIC previews and for copies converted to JPEG.
#include <vips/vips.h>

#include <memory>

namespace corvila::fs {

// Starts libvips once per process, from any thread; false when it could not start (the
// reason is logged). Its operation cache is off (a photo changes under the same name, and
// a cached decode would answer the old pixels), two worker threads per operation, and
// the untrusted loaders blocked: only a caller that checked a file's kind itself reaches
// one by name.
bool start_vips();

struct VipsUnref {
    void operator()(void* object) const {
        if (object) g_object_unref(object);
    }
};
template <typename T> using VipsPtr = std::unique_ptr<T, VipsUnref>;

// The image in the open regular file `fd`, read sequentially; null when it cannot be
// decoded (an empty file included).
// For HEIF, libheif has already turned the pixels upright (irot, imir), so the
// orientation tag is dropped: viewers would turn them a second time.
VipsPtr<VipsImage> load_image(int fd);

// `image` as a JPEG of quality 90 into the open file `out_fd`; JPEG has no alpha, so
// transparent parts become white rather than black. False on failure.
bool save_jpeg(VipsPtr<VipsImage> image, int out_fd);

// Frees what libvips keeps per thread, when the thread goes: the blocking pool's threads
// come and go.
struct VipsThreadDone {
    ~VipsThreadDone() { vips_thread_shutdown(); }
};

} // namespace corvila::fs
