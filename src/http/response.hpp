#pragma once
#include "http/headers.hpp"
#include "http/request.hpp"
#include "runtime/asio.hpp"

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <variant>

namespace corvila::http {

// An open file; closed when the last body that sends from it is gone.
class OpenFile {
public:
    explicit OpenFile(int fd) : fd_(fd) {}
    ~OpenFile();
    OpenFile(const OpenFile&) = delete;
    OpenFile& operator=(const OpenFile&) = delete;
    int fd() const { return fd_; }

private:
    int fd_;
};

// Bytes [offset, offset + length) of a file, read on the blocking pool in 64 KiB chunks.
struct FileRange {
    std::shared_ptr<const OpenFile> file;
    std::uint64_t offset = 0;
    std::uint64_t length = 0;
};

// A body produced piece by piece and sent chunked; nullopt ends it. A throw while
// sending ends the connection (the status is already out).
using ChunkSource = std::function<awaitable<std::optional<std::string>>()>;

struct Response {
    unsigned status = 200;
    Headers headers;
    std::variant<std::string, FileRange, ChunkSource> body;
    // Set by the static folder service: only its 404 may become the start page.
    bool from_static = false;

    static Response empty(unsigned status) { return Response{status, {}, std::string(), false}; }
    static Response text(unsigned status, std::string body, std::string content_type = "text/plain; charset=utf-8");
    // `json` must already be JSON text.
    static Response json(unsigned status, std::string json);

    // Replaces every field of that name with one.
    void set_header(std::string name, std::string value);
    // Adds a field beside any of the same name.
    void add_header(std::string name, std::string value) { headers.emplace_back(std::move(name), std::move(value)); }
    std::optional<std::string_view> header(std::string_view name) const { return find_header(headers, name); }
};

using Handler = std::function<awaitable<Response>(Request&)>;

} // namespace corvila::http
