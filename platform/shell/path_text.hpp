#pragma once
// Path arithmetic on text for the page: nothing is looked up on disk.
#include <string>
#include <string_view>
#include <vector>

namespace corvila::shell {

// "a/./b/../c//" -> "a/c/"; ".." above a relative start is kept, above "/" dropped;
// "" -> ".".
std::string normalize_path(std::string_view path);
// The parts joined with "/" and normalized.
std::string join_paths(const std::vector<std::string>& parts);
// From the last absolute part on (else from `cwd`), joined and normalized.
std::string resolve_paths(const std::vector<std::string>& parts, std::string_view cwd);
// "/a/b.txt" -> "/a"; "b" -> "."; "/" -> "/".
std::string dirname_of(std::string_view path);
// "/a/b.tar.gz" -> "b.tar.gz", without `ext` when the name ends with it (and is longer).
std::string basename_of(std::string_view path, std::string_view ext = {});
// "b.tar.gz" -> ".gz"; "b", ".bashrc" -> "".
std::string extname_of(std::string_view path);

} // namespace corvila::shell
