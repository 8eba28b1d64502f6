#include "fs/copy/jpeg.hpp"

#include "error/app_error.hpp"
#include "fs/copy/copy_engine.hpp"
#include "fs/names.hpp"
#include "fs/ops/claim_name.hpp"
#include "fs/ops/temp_sibling.hpp"
#include "fs/text.hpp"
#include "fs/vips.hpp"
#include "util/unique_fd.hpp"

#include <vips/vips.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <memory>
#include <optional>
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
    util::UniqueFd fd(::open(source.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC));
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
    util::UniqueFd dir(::open(folder_path.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
    if (dir.get() < 0) throw AppError::from_errno(errno);

    // A claimed name is held by an empty file until the JPEG replaces it.
    std::optional<ClaimedName> claimed;
    if (claim_name) claimed = ClaimedName::claim(dir.get(), *name, false);
    const std::string final_name = claimed ? claimed->name() : std::string(*name);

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
        if (claimed) claimed->drop_placeholder(dir.get());
        throw;
    }
    return join(*folder, final_name);
}

} // namespace corvila::fs
