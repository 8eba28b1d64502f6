#pragma once
#include <optional>
#include <string>
#include <string_view>

namespace corvila::fs {

inline constexpr std::string_view NUL_IN_PATH = "file name contained an unexpected NUL byte";

// A path on its way to a system call: the client's bytes exactly as sent. A NUL inside
// is refused before any call, since the call would act on the shorter path in front of it
// ("/home/u/x\0/y" would name /home/u/x).
class SysPath {
public:
    // AppError Internal NUL_IN_PATH when `bytes` holds a NUL.
    explicit SysPath(std::string bytes);
    explicit SysPath(std::string_view bytes) : SysPath(std::string(bytes)) {}
    explicit SysPath(const char* bytes) : SysPath(std::string(bytes)) {}
    // nullopt for a NUL, for callers that answer it their own way.
    static std::optional<SysPath> try_make(std::string_view bytes);

    const char* c_str() const { return bytes_.c_str(); }
    const std::string& bytes() const { return bytes_; }

private:
    struct Checked {};
    SysPath(Checked, std::string bytes) : bytes_(std::move(bytes)) {}
    std::string bytes_;
};

} // namespace corvila::fs
