#include "fs/copy/jpeg.hpp"

#include "error/app_error.hpp"
#include "fs/copy/copy_engine.hpp"
#include "fs/vips.hpp"
#include "fs/names.hpp"
#include "fs/ops/unique_fd.hpp"
#include "fs/ops/temp_sibling.hpp"
#include "fs/rename/unique_path.hpp"
#include "fs/text.hpp"

#include <vips/vips.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <memory>
#include <vector>

namespace corvila::fs {

namespace {

bool is_bmp(int fd) {
    char magic[2];
    return ::pread(fd, magic, 2, 0) == 2 && magic[0] == 'B' && magic[1] == 'M';
}

// The image of `source`, or null. BMP has no loader of libvips's own, only ImageMagick's,
// which is blocked for files that merely carry a photo's name: it is reached by name, and
// only for a file that starts like a BMP.
VipsPtr<VipsImage> load(const SysPath& source) {
    UniqueFd fd(::open(source.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC));
    struct stat st;
    if (fd.get() < 0 || ::fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode)) return nullptr;
    VipsImage* image = nullptr;
    const auto ext = extension(source.bytes());
    if (ext && ascii_lower(*ext) == "bmp") {
        if (!is_bmp(fd.get())) return nullptr;
        vips_operation_block_set("VipsForeignLoadMagickFile", FALSE);
        if (vips_magickload(source.c_str(), &image, nullptr) != 0) return nullptr;
        return VipsPtr<VipsImage>(image);
    }
    return load_image(fd.get());
}

} // namespace

std::string convert_to_jpeg(const SysPath& source, const SysPath& target, bool claim_name) {
    const auto folder = parent(target.bytes());
    const auto name = last_component(target.bytes());
    if (!folder || !name) throw AppError::from_errno(EINVAL);
    const std::string folder_path = folder->empty() ? std::string(".") : std::string(*folder);
    if (const int error = make_directories(folder_path)) throw AppError::from_errno(error);
    UniqueFd dir(::open(folder_path.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
    if (dir.get() < 0) throw AppError::from_errno(errno);

    // A claimed name is held by an empty file until the JPEG replaces it.
    std::string final_name(*name);
    bool placeholder = false;
    struct stat held {};
    if (claim_name) {
        for (unsigned n = 1;; ++n) {
            std::string candidate = n == 1 ? final_name : numbered_name(final_name, n);
            const int fd = ::openat(dir.get(), candidate.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
            if (fd >= 0) {
                ::fstat(fd, &held);
                ::close(fd);
                final_name = std::move(candidate);
                placeholder = true;
                break;
            }
            if (errno != EEXIST) throw AppError::from_errno(errno);
        }
    }
    const auto drop_placeholder = [&] {
        struct stat st;
        if (placeholder && ::fstatat(dir.get(), final_name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 &&
            st.st_dev == held.st_dev && st.st_ino == held.st_ino)
            ::unlinkat(dir.get(), final_name.c_str(), 0);
    };

    try {
        TempSibling temp(dir.get(), final_name, 0666);
        bool written = false;
        if (start_vips()) {
            VipsThreadDone done;
            auto image = load(source);
            written = image && save_jpeg(std::move(image), temp.fd());
            vips_error_clear();
        }
        if (!written) throw AppError::internal("sips failed to convert " + source.bytes() + " to JPEG");
        temp.commit();
    } catch (...) {
        drop_placeholder();
        throw;
    }
    return join(*folder, final_name);
}

} // namespace corvila::fs
