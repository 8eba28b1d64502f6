// HEIC and HEIF photos to JPEG, in process with libvips (HEIF decoded by libheif).
#include "error/app_error.hpp"
#include "fs/content/content.hpp"
#include "fs/names.hpp"
#include "fs/ops/make_directories.hpp"
#include "fs/ops/temp_sibling.hpp"
#include "fs/vips.hpp"
#include "log/log.hpp"
#include "util/unique_fd.hpp"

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

bool write_jpeg(int photo_fd, int out_fd) {
    auto image = load_image(photo_fd);
    return image && save_jpeg(std::move(image), out_fd);
}

} // namespace

void create_heic_cache_dir(const std::filesystem::path& dir) {
    // Private like the data folder it lives in.
    if (const int error = make_directories(dir.native(), 0700))
        throw AppError::internal("couldn't create the HEIC preview cache: " + os_error_text(error));
}

void convert_heic_blocking(const SysPath& photo, const std::filesystem::path& cache_file) {
    const util::UniqueFd folder{::open(cache_file.parent_path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC)};
    if (folder.get() < 0) throw AppError::internal("couldn't run sips: " + os_error_text(errno));
    std::optional<TempSibling> temp;
    try {
        temp.emplace(folder.get(), cache_file.filename().native(), 0600);
    } catch (const AppError& e) {
        throw AppError::internal("couldn't run sips: " + e.message());
    }

    // O_NONBLOCK: a FIFO put in the photo's place must not hold this thread; load_image
    // refuses anything but a non-empty regular file.
    const util::UniqueFd input{::open(photo.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY)};
    bool written = false;
    {
        const VipsThreadDone done;
        written = input.get() >= 0 && start_vips() && write_jpeg(input.get(), temp->fd());
        if (!written) {
            LOG.warn("couldn't convert {} to JPEG: {}", photo.bytes(), vips_error_buffer());
            vips_error_clear();
        }
    }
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
