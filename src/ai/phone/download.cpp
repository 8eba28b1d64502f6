#include "ai/phone/download.hpp"

#include "ai/phone/phone.hpp"
#include "error/app_error.hpp"
#include "fs/ops/claim_name.hpp"
#include "fs/ops/make_directories.hpp"
#include "fs/ops/temp_sibling.hpp"
#include "fs/ops/write_all.hpp"
#include "fs/rename/unique_path.hpp"
#include "fs/sys_path.hpp"
#include "util/unique_fd.hpp"

#include <fcntl.h>
#include <sys/stat.h>

#include <cerrno>
#include <string_view>
#include <unordered_set>

namespace corvila::phone {

namespace {

// One path component, and no NUL for a system call to cut the name at.
void check_name(std::string_view name) {
    if (name.empty() || name == "." || name == ".." || name.find_first_of(std::string_view("/\\\0", 3)) != name.npos)
        throw AppError::bad_request("invalid name");
}

// The folder is opened without following a link, should one be swapped in meanwhile.
util::UniqueFd claim_folder(int dirfd, std::string_view name) {
    const auto claimed = fs::ClaimedName::claim(dirfd, name, true);
    util::UniqueFd fd(::openat(dirfd, claimed.name().c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (!fd) throw AppError::from_errno(errno);
    return fd;
}

class Download {
public:
    explicit Download(mtp::PhoneStorage& storage) : storage_(storage) {}

    void copy(int dirfd, std::uint32_t handle, std::string_view name, bool is_dir, unsigned depth) {
        check_name(name);
        // A device that lists a folder inside itself would otherwise never end.
        if (!visited_.insert(handle).second) return;
        if (!is_dir) return copy_file(dirfd, handle, name);
        if (depth > MAX_FOLDER_DEPTH)
            throw mtp::PhoneError(mtp::FailureKind::InvalidData,
                                  "folder nesting deeper than " + std::to_string(MAX_FOLDER_DEPTH));
        const util::UniqueFd folder = claim_folder(dirfd, name);
        for (const auto& child : storage_.list(handle))
            copy(folder.get(), child.handle, child.name, child.is_folder, depth + 1);
    }

private:
    void copy_file(int dirfd, std::uint32_t handle, std::string_view name) {
        fs::TempSibling temp(dirfd, std::string(name), 0666);
        storage_.read(handle, [&](std::string_view piece) { fs::write_all(temp.fd(), piece); });
        // The name is claimed only now, by the rename itself: no placeholder shows while
        // the file streams, and a name taken meanwhile goes on to the next number.
        if (temp.try_commit_no_replace(std::string(name))) return;
        for (unsigned n = 2;; ++n)
            if (temp.try_commit_no_replace(fs::numbered_name(name, n))) return;
    }

    mtp::PhoneStorage& storage_;
    std::unordered_set<std::uint32_t> visited_;
};

} // namespace

std::uint64_t download_from_phone(mtp::PhoneClient& client, const PhoneDownloadRequest& request) {
    if (request.items.empty()) throw AppError::bad_request("items is required");
    const fs::SysPath destination(request.destination);
    if (const int error = fs::make_directories(destination.bytes())) throw AppError::from_errno(error);
    const util::UniqueFd folder(::open(destination.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!folder) throw AppError::from_errno(errno);
    with_phone_errors([&] {
        auto connection = client.open_first();
        auto storage = connection->open_storage(request.storage_id);
        Download download(*storage);
        for (const auto& item : request.items)
            download.copy(folder.get(), item.handle, item.name, item.is_dir, 1);
    });
    return request.items.size();
}

} // namespace corvila::phone
