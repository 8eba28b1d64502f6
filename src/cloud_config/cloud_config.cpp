/*
 * Finds the base URL of the account service in a TOML file, writing a commented default first when
 * the file cannot be found. load_cloud_config drives the steps in order: look, create, read,
 * parse, trim. The helpers above it do not log; they hand failures back as a std::error_code or
 * through an error string, and load_cloud_config turns those into warnings.
 */
#include "cloud_config/cloud_config.hpp"

#include "log/log.hpp"
#include "platform/dirs/dirs.hpp"
#include "util/utf8.hpp"

#include <toml++/toml.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string_view>
#include <system_error>

namespace corvila::cloud_config {
namespace {

const log::Target LOG{"qx_corvila_lib::cloud_config"};

constexpr std::string_view kTemplate =
    "# Cloud server that holds Corvila accounts - point this at a\n"
    "# be-corvila instance's API base URL, e.g. \"https://accounts.corvila.example/api\".\n"
    "# Signing up, sign-in codes sent by e-mail, password resets and Google sign-in\n"
    "# all go through that server.\n"
    "#\n"
    "# Leave the value blank to use the app without accounts: then only \"Continue\n"
    "# without signing in\" and accounts already on this device can sign in.\n"
    "cloud_base_url = \"\"\n";

// Call this straight after the failed system call, before anything else can change errno.
std::error_code last_error() { return {errno, std::generic_category()}; }

std::error_code write_template(const std::filesystem::path& path) {
    // O_EXCL: a file that appeared since we looked is the user's, never overwritten.
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd < 0) return last_error();
    std::error_code result;
    // write may take fewer bytes than it was given, so each pass drops what went out and sends the
    // rest. An interrupted call (EINTR) is tried again; another error ends the loop.
    for (std::string_view rest = kTemplate; !rest.empty() && !result;) {
        const ssize_t n = ::write(fd, rest.data(), rest.size());
        if (n > 0)
            rest.remove_prefix(static_cast<size_t>(n));
        else if (errno != EINTR)
            result = last_error();
    }
    // close can be the first to report a failed write, so its error counts, but an earlier one is
    // kept.
    if (::close(fd) != 0 && !result) result = last_error();
    return result;
}

// The whole file as UTF-8 text; nullopt with `error` set when it cannot be had.
std::optional<std::string> read_text(const std::filesystem::path& path, std::string& error) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        error = last_error().message();
        return std::nullopt;
    }
    std::string text;
    char buffer[4096];
    // With full reads, a file of 5000 bytes takes one of 4096, one of 904 and a last one of 0 that
    // marks the end.
    while (error.empty()) {
        const ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n == 0) break;
        if (n > 0)
            text.append(buffer, static_cast<size_t>(n));
        else if (errno != EINTR)
            error = last_error().message();
    }
    ::close(fd);
    // Checked here, not by the TOML reader, so that bad bytes count as unreadable.
    if (error.empty() && !util::is_valid_utf8(text)) error = "the file is not valid UTF-8";
    if (!error.empty()) return std::nullopt;
    return text;
}

std::string describe(std::string_view what, const toml::source_region& where) {
    return fmt::format("{} at line {}, column {}", what, where.begin.line, where.begin.column);
}

// The names carry their article because they follow "not" in the message of read_base_url: "must
// be a string, not an integer".
std::string_view type_name(toml::node_type type) {
    switch (type) {
    case toml::node_type::table:
        return "a table";
    case toml::node_type::array:
        return "an array";
    case toml::node_type::integer:
        return "an integer";
    case toml::node_type::floating_point:
        return "a float";
    case toml::node_type::boolean:
        return "a boolean";
    case toml::node_type::date:
    case toml::node_type::time:
    case toml::node_type::date_time:
        return "a date or time";
    default:
        return "another type";
    }
}

// cloud_base_url as written, nullopt when the key is absent; on failure `error` holds the
// reader's message with line and column.
std::optional<std::string> read_base_url(std::string_view text, const std::string& source, std::string& error) {
    toml::table table;
    try {
        table = toml::parse(text, source);
    } catch (const toml::parse_error& e) {
        error = describe(e.description(), e.source());
        return std::nullopt;
    }
    // Looks at the top level only: the same key under a [table] header counts as absent.
    const toml::node* value = table.get("cloud_base_url");
    if (!value) return std::nullopt;
    if (const auto* s = value->as_string()) return s->get();
    error = describe(fmt::format("cloud_base_url must be a string, not {}", type_name(value->type())), value->source());
    return std::nullopt;
}

} // namespace

std::optional<std::string> load_cloud_config(const std::filesystem::path& config_dir) {
    const auto path = config_dir / "cloud.toml";
    struct stat st;
    // Any failure of stat leads here. Failing to create the directory or the file only warns; the
    // read below then decides the result.
    if (::stat(path.c_str(), &st) != 0) {
        if (auto error = dirs::create_dirs_0700(config_dir))
            LOG.warn("couldn't create config dir {}: {}", config_dir.string(), error.message());
        if (auto error = write_template(path))
            LOG.warn("couldn't write default cloud.toml at {}: {}", path.string(), error.message());
    }

    // Must start empty, because read_text loops only while it is.
    std::string error;
    const auto text = read_text(path, error);
    if (!text) {
        LOG.warn("couldn't read cloud.toml at {}: {} - no cloud server", path.string(), error);
        return std::nullopt;
    }
    const auto value = read_base_url(*text, path.string(), error);
    // An absent key also gives nullopt, so only the error text tells a bad file from one that
    // merely sets no URL, which passes without a warning.
    if (!error.empty()) {
        LOG.warn("couldn't parse cloud.toml at {}: {} - no cloud server", path.string(), error);
        return std::nullopt;
    }
    if (!value) return std::nullopt;

    std::string_view url = util::trim_unicode_whitespace(*value);
    // Tested before the slashes go, so a value of spaces means no cloud. " x/api// " passes and
    // becomes "x/api".
    if (url.empty()) return std::nullopt;
    while (!url.empty() && url.back() == '/')
        url.remove_suffix(1);
    // url is only a view, so the result is copied out before value goes away.
    return std::string(url);
}

} // namespace corvila::cloud_config
