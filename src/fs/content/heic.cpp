// HEIC and HEIF photos to JPEG, in process with libvips (HEIF decoded by libheif).
#include "error/app_error.hpp"
#include "fs/content/content.hpp"
#include "fs/names.hpp"
#include "fs/ops/temp_sibling.hpp"
#include "log/log.hpp"

#include <vips/vips.h>

#include <cerrno>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace corvila::fs {

namespace {

const log::Target LOG{"qx_corvila_lib::fs::content"};

constexpr std::string_view CONVERSION_FAILED = "sips failed to convert the HEIC image to JPEG";

// The library once per process. Its operation cache is off: a photo changes under the
// same name, and a cached decode would answer the old pixels. A few worker threads per
// conversion are enough; requests already run side by side.
bool vips_ready() {
    static const bool ready = [] {
        if (VIPS_INIT("corvila") != 0) {
            LOG.error("couldn't start libvips: {}", vips_error_buffer());
            vips_error_clear();
            return false;
        }
        vips_cache_set_max(0);
        vips_concurrency_set(2);
        // Loaders for formats no photo comes in (ImageMagick, PDF and the like) stay out
        // of reach of a file that merely carries a photo's name.
        vips_block_untrusted_set(TRUE);
        return true;
    }();
    return ready;
}

struct Unref {
    void operator()(void* object) const {
        if (object) g_object_unref(object);
    }
};
template <typename T> using Owned = std::unique_ptr<T, Unref>;

class Fd {
public:
    explicit Fd(int fd) : fd_(fd) {}
    ~Fd() {
        if (fd_ >= 0) ::close(fd_);
    }
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;
    int get() const { return fd_; }

private:
    int fd_;
};

// One step of the pipeline: the new image replaces the old one, or false.
bool step(Owned<VipsImage>& image, VipsImage* next, int result) {
    if (result != 0) return false;
    image.reset(next);
    return true;
}

bool write_jpeg(int photo_fd, int out_fd) {
    Owned<VipsSource> source{vips_source_new_from_descriptor(photo_fd)};
    if (!source) return false;
    Owned<VipsImage> image{vips_image_new_from_source(source.get(), "", "access", VIPS_ACCESS_SEQUENTIAL, nullptr)};
    if (!image) return false;

    // libheif has already turned the pixels upright (irot, imir); the orientation tag
    // left in the header would make viewers turn them a second time.
    const char* loader = nullptr;
    if (vips_image_get_typeof(image.get(), VIPS_META_LOADER) &&
        vips_image_get_string(image.get(), VIPS_META_LOADER, &loader) == 0 &&
        std::string_view(loader).starts_with("heifload")) {
        VipsImage* copy = nullptr;
        const int result = vips_copy(image.get(), &copy, nullptr);
        if (!step(image, copy, result)) return false;
        vips_image_remove(image.get(), VIPS_META_ORIENTATION);
        vips_image_remove(image.get(), "exif-ifd0-Orientation");
    }

    // JPEG has no alpha: transparent parts become white rather than black.
    if (vips_image_hasalpha(image.get())) {
        const double white = vips_image_get_format(image.get()) == VIPS_FORMAT_USHORT ? 65535.0 : 255.0;
        std::vector<double> background(static_cast<std::size_t>(vips_image_get_bands(image.get()) - 1), white);
        VipsArrayDouble* ink = vips_array_double_new(background.data(), static_cast<int>(background.size()));
        VipsImage* flat = nullptr;
        const int result = vips_flatten(image.get(), &flat, "background", ink, nullptr);
        vips_area_unref(VIPS_AREA(ink));
        if (!step(image, flat, result)) return false;
    }

    Owned<VipsTarget> target{vips_target_new_to_descriptor(out_fd)};
    if (!target) return false;
    return vips_jpegsave_target(image.get(), target.get(), "Q", 90, nullptr) == 0;
}

} // namespace

void create_heic_cache_dir(const std::filesystem::path& dir) {
    // mkdir -p: each missing folder from the top down, private like the data folder.
    const auto make = [](const std::string& path) -> int {
        if (::mkdir(path.c_str(), 0700) == 0) return 0;
        const int error = errno;
        struct stat st {};
        if (error == EEXIST && ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) return 0;
        return error;
    };
    std::vector<std::string> missing{dir.native()};
    int error = 0;
    while ((error = make(missing.back())) == ENOENT) {
        const auto up = parent(missing.back());
        if (!up || up->empty()) break;
        missing.emplace_back(*up);
    }
    for (missing.pop_back(); error == 0 && !missing.empty(); missing.pop_back())
        error = make(missing.back());
    if (error != 0) throw AppError::internal("couldn't create the HEIC preview cache: " + os_error_text(error));
}

void convert_heic_blocking(const SysPath& photo, const std::filesystem::path& cache_file) {
    const Fd folder{::open(cache_file.parent_path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC)};
    if (folder.get() < 0) throw AppError::internal("couldn't run sips: " + os_error_text(errno));
    std::optional<TempSibling> temp;
    try {
        temp.emplace(folder.get(), cache_file.filename().native(), 0600);
    } catch (const AppError& e) {
        throw AppError::internal("couldn't run sips: " + e.message());
    }

    // O_NONBLOCK: a FIFO put in the photo's place must not hold this thread. An empty
    // file never reaches libvips, which aborts the process when it cannot map one.
    const Fd input{::open(photo.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY)};
    struct stat st {};
    const bool written = input.get() >= 0 && ::fstat(input.get(), &st) == 0 && S_ISREG(st.st_mode) && st.st_size > 0 &&
                         vips_ready() && write_jpeg(input.get(), temp->fd());
    if (!written) {
        LOG.warn("couldn't convert {} to JPEG: {}", photo.bytes(), vips_error_buffer());
        vips_error_clear();
    }
    // The blocking pool's threads come and go: free what libvips keeps per thread.
    vips_thread_shutdown();
    if (!written) throw AppError::internal(std::string(CONVERSION_FAILED));

    try {
        temp->commit_no_replace();
    } catch (const AppError& e) {
        // Another request finished the same preview first; that file is as good.
        struct stat done {};
        if (::stat(cache_file.c_str(), &done) == 0) return;
        throw AppError::internal("couldn't run sips: " + e.message());
    }
}

} // namespace corvila::fs
