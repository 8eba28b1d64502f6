#pragma once
#include "http/response.hpp"

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace corvila::http {

// Routes by path first, then by method. A path pattern is "/"-separated segments; ":name"
// matches one non-empty segment. A literal segment beats a parameter at the same place
// (with backtracking, so "/a/:x/b" still serves "/a/lit/b" when "/a/lit" is a route).
// Matching is on the raw path, case-sensitive; "/a/" is not "/a".
class Router {
public:
    struct Endpoint {
        std::string pattern;
        std::vector<std::pair<std::string, Handler>> methods; // registration order
        std::string allow;                                    // "GET,HEAD,POST"
        std::vector<std::string> param_names;                 // in path order

        const Handler* find(std::string_view method) const;
    };
    struct Match {
        const Endpoint* endpoint;
        std::vector<std::pair<std::string, std::string>> params; // raw segment texts
    };

    // Throws std::logic_error for a malformed pattern or a method already on the path.
    void add(std::string_view method, std::string_view pattern, Handler handler);
    std::optional<Match> match(std::string_view path) const;

    Router();
    ~Router();
    Router(Router&&) noexcept;
    Router& operator=(Router&&) noexcept;

private:
    struct Node;
    std::unique_ptr<Node> root_;
};

} // namespace corvila::http
