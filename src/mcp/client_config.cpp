#include "mcp/client_config.hpp"

#include "error/app_error.hpp"
#include "fs/names.hpp"
#include "fs/ops/make_directories.hpp"
#include "fs/ops/read_all.hpp"
#include "fs/ops/write_all.hpp"
#include "log/log.hpp"
#include "util/unique_fd.hpp"
#include "util/utf8.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

namespace corvila::mcp {

namespace {

const log::Target LOG{"qx_corvila_lib::mcp::clients"};

// The file carries an access token: nobody but its owner may read it.
constexpr mode_t SECRET_MODE = 0600;
constexpr unsigned FOLDER_MODE = 0700;

[[noreturn]] void fail(int error) { throw AppError::from_errno(error); }

// A fresh file at `name`, never anything already there: a stale file is removed first
// (a link planted at the name with it, never followed), and a new one made meanwhile
// fails the create.
util::UniqueFd create_fresh(int dir, const std::string& name) {
    if (::unlinkat(dir, name.c_str(), 0) != 0 && errno != ENOENT) fail(errno);
    util::UniqueFd fd(::openat(dir, name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, SECRET_MODE));
    if (!fd) fail(errno);
    return fd;
}

// The backup is made new rather than truncated: an older one capped at 0400 could not be
// opened for writing by its owner.
void copy_to_backup(int dir, const std::string& file, const std::string& backup, mode_t mode) {
    util::UniqueFd from(::openat(dir, file.c_str(), O_RDONLY | O_CLOEXEC));
    if (!from) fail(errno);
    const std::string old = fs::read_all(from.get());
    util::UniqueFd to = create_fresh(dir, backup);
    if (::fchmod(to.get(), mode) != 0) fail(errno);
    fs::write_all(to.get(), old);
    if (const int e = to.close()) fail(e);
}

void replace_file(int dir, const std::string& file, const std::string& tmp, std::string_view text, mode_t mode) {
    util::UniqueFd out = create_fresh(dir, tmp);
    try {
        fs::write_all(out.get(), text);
        if (::fchmod(out.get(), mode) != 0) fail(errno);
        if (::fsync(out.get()) != 0) fail(errno);
        if (const int e = out.close()) fail(e);
        if (::renameat(dir, tmp.c_str(), dir, file.c_str()) != 0) fail(errno);
    } catch (...) {
        ::unlinkat(dir, tmp.c_str(), 0);
        throw;
    }
}

} // namespace

nlohmann::ordered_json read_client_config(const std::string& path) {
    util::UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    if (!fd) {
        if (errno == ENOENT) return nlohmann::ordered_json::object();
        fail(errno);
    }
    const std::string text = fs::read_all(fd.get());
    if (!util::is_valid_utf8(text)) throw AppError::internal(util::lossy_utf8(path) + " isn't valid UTF-8");
    if (util::trim_unicode_whitespace(text).empty()) return nlohmann::ordered_json::object();
    auto config = nlohmann::ordered_json::parse(text, nullptr, false);
    if (!config.is_object())
        throw AppError::bad_request(util::lossy_utf8(path) +
                                    " isn't valid JSON - fix or remove it first, Corvila won't overwrite it");
    return config;
}

const nlohmann::ordered_json* find_server_entry(const nlohmann::ordered_json& config) {
    const auto servers = config.find("mcpServers");
    if (servers == config.end() || !servers->is_object()) return nullptr;
    const auto entry = servers->find("corvila");
    return entry == servers->end() ? nullptr : &*entry;
}

void set_server_entry(nlohmann::ordered_json& config, std::optional<nlohmann::ordered_json> entry) {
    auto& servers = config["mcpServers"]; // appended when missing
    if (!servers.is_object()) servers = nlohmann::ordered_json::object();
    if (entry)
        servers["corvila"] = std::move(*entry);
    else
        servers.erase("corvila");
}

std::string pretty_json(const nlohmann::ordered_json& value) {
    return value.dump(2, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
}

std::optional<std::string> write_client_config(const std::string& path, const nlohmann::ordered_json& config) {
    const std::string text = pretty_json(config) + "\n";
    const auto name = fs::last_component(path);
    if (!name) throw AppError::internal("not a file path: " + util::lossy_utf8(path));
    const std::string file(*name);
    const std::string folder(fs::parent(path).value_or(""));
    if (!folder.empty())
        if (const int e = fs::make_directories(folder, FOLDER_MODE)) fail(e);
    util::UniqueFd dir(::open(folder.empty() ? "." : folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!dir) fail(errno);

    struct stat old {};
    const bool exists = ::fstatat(dir.get(), file.c_str(), &old, 0) == 0;
    if (!exists && errno != ENOENT) fail(errno);
    const mode_t mode = exists ? old.st_mode & SECRET_MODE : SECRET_MODE;

    std::optional<std::string> backup;
    if (exists) {
        copy_to_backup(dir.get(), file, file + ".corvila-backup", mode);
        backup = path + ".corvila-backup";
    }
    replace_file(dir.get(), file, file + ".corvila-tmp", text, mode);
    // The new file is in place whatever happens now; a lost folder sync only risks the
    // rename after a crash, so it does not fail the write.
    if (::fsync(dir.get()) != 0) LOG.warn("couldn't sync the folder of {}: {}", path, os_error_text(errno));
    return backup;
}

} // namespace corvila::mcp
