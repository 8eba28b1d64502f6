/*
 * Gets the signing key from disk, creates it when the file is missing, and falls back to a key
 * held only in memory. load_signing_secret tries read_secret first, and only a nullopt from it
 * leads to create_secret, which reads the file again if another process placed one first. The file
 * helpers report trouble by throwing, and load_signing_secret turns that into the warning and the
 * ephemeral key.
 */
#include "auth/signing_secret.hpp"

#include "log/log.hpp"

#include <openssl/rand.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <optional>
#include <stdexcept>
#include <system_error>
#include <unistd.h>

namespace corvila::auth {

namespace {

const log::Target LOG{"qx_corvila_lib::auth"};
constexpr std::size_t SECRET_BYTES = 32;
constexpr std::size_t SECRET_CHARS = SECRET_BYTES * 2;
constexpr const char* FILE_NAME = "jwt_secret";

std::string random_hex() {
    std::array<unsigned char, SECRET_BYTES> bytes{};
    if (RAND_bytes(bytes.data(), static_cast<int>(bytes.size())) != 1)
        throw std::runtime_error("the system's random source failed");
    static constexpr char digits[] = "0123456789abcdef";
    std::string hex;
    hex.reserve(SECRET_CHARS);
    for (unsigned char b : bytes) {
        // High half first: byte 0x3f becomes "3f", so 32 bytes give 64 digits.
        hex += digits[b >> 4];
        hex += digits[b & 0xf];
    }
    return hex;
}

bool is_secret_text(const std::string& text) {
    return text.size() == SECRET_CHARS && std::all_of(text.begin(), text.end(), [](char c) {
               return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f');
           });
}

std::system_error last_error() { return {errno, std::generic_category()}; }

// The file's text; nullopt when it does not exist. Throws for any other failure.
std::optional<std::string> read_secret(const std::filesystem::path& path) {
    // O_NOFOLLOW makes a symbolic link at this path an error other than ENOENT, so it is not taken
    // for a missing file.
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
    if (fd < 0) {
        if (errno == ENOENT) return std::nullopt;
        throw last_error();
    }
    // Room for one character more than a secret has: a longer file, even by a final newline, reads
    // as 65 characters and is refused below.
    std::string text(SECRET_CHARS + 1, '\0');
    ssize_t n = ::read(fd, text.data(), text.size());
    // close() may change errno, so it is saved first.
    int read_errno = errno;
    ::close(fd);
    if (n < 0) throw std::system_error(read_errno, std::generic_category());
    text.resize(static_cast<std::size_t>(n));
    if (!is_secret_text(text)) throw std::runtime_error("the file does not hold a signing secret");
    return text;
}

// Writes a fresh secret under a temporary name and links it into place, so a reader
// never sees a half-written file and two starts racing agree on one secret.
std::string create_secret(const std::filesystem::path& path) {
    std::string secret = random_hex();
    std::filesystem::path temp = path;
    temp += ".tmp-" + std::to_string(::getpid());
    int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd < 0) throw last_error();
    // The data is synced before the final name exists, so that name never points at text still
    // waiting to be written.
    bool written = ::write(fd, secret.data(), secret.size()) == static_cast<ssize_t>(secret.size()) && ::fsync(fd) == 0;
    int write_errno = errno;
    ::close(fd);
    if (!written) {
        ::unlink(temp.c_str());
        // A short write need not set errno; EIO stands in when it is 0.
        throw std::system_error(write_errno ? write_errno : EIO, std::generic_category());
    }
    // link() fails with EEXIST where rename() would replace the file, so a secret already in place
    // is kept.
    int linked = ::link(temp.c_str(), path.c_str());
    int link_errno = errno;
    ::unlink(temp.c_str());
    if (linked != 0) {
        if (link_errno == EEXIST) {
            if (auto winner = read_secret(path)) return *winner;
        }
        throw std::system_error(link_errno, std::generic_category());
    }
    return secret;
}

std::string describe(const std::exception& e) {
    if (auto* se = dynamic_cast<const std::system_error*>(&e)) return std::strerror(se->code().value());
    return e.what();
}

} // namespace

SigningSecret load_signing_secret(const std::filesystem::path& config_dir) {
    const auto path = config_dir / FILE_NAME;
    try {
        // A file with the wrong content throws instead of giving nullopt, so it is left as it is
        // and not overwritten.
        if (auto existing = read_secret(path)) return {std::move(*existing), false};
        return {create_secret(path), false};
    } catch (const std::exception& e) {
        LOG.warn("couldn't read or create the signing secret at {}: {} - sign-ins end at restart", path.string(),
                 describe(e));
        return {random_hex(), true};
    }
}

} // namespace corvila::auth
