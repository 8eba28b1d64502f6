/*
 * Keeps routes in a tree with one level per path segment. add walks or creates nodes for a pattern
 * and hangs an Endpoint on the last one; match walks the same tree with a request path and pairs
 * the captured segments with that endpoint's names. Both cut paths with split, so patterns and
 * requests agree on what a segment is.
 */
#include "http/router.hpp"

#include <map>
#include <stdexcept>

namespace corvila::http {

struct Router::Node {
    // std::less<> lets match look up a string_view without building a string.
    std::map<std::string, std::unique_ptr<Node>, std::less<>> literals;
    // One parameter child: routes may name the segment differently ("/:tag/category"
    // beside "/:id"); each endpoint knows its own names.
    std::unique_ptr<Node> param;
    // Null on a node that is only a step towards longer patterns.
    std::unique_ptr<Endpoint> endpoint;
};

Router::Router() : root_(std::make_unique<Node>()) {}
// Defined here, like the moves, because unique_ptr needs the complete Node to delete it.
Router::~Router() = default;
Router::Router(Router&&) noexcept = default;
Router& Router::operator=(Router&&) noexcept = default;

namespace {

// The path must start with "/", which both callers check first. The result is never empty: "/"
// gives one empty segment and "/a/" gives "a" and "", which is what keeps "/a/" apart from "/a".
std::vector<std::string_view> split(std::string_view path) {
    std::vector<std::string_view> segments;
    path.remove_prefix(1);
    for (;;) {
        auto slash = path.find('/');
        segments.push_back(path.substr(0, slash));
        if (slash == std::string_view::npos) break;
        path.remove_prefix(slash + 1);
    }
    return segments;
}

} // namespace

// The pointer leads into `methods`, so adding another method to this endpoint can invalidate it.
const Handler* Router::Endpoint::find(std::string_view method) const {
    for (const auto& [m, handler] : methods)
        if (m == method) return &handler;
    return nullptr;
}

void Router::add(std::string_view method, std::string_view pattern, Handler handler) {
    if (pattern.empty() || pattern.front() != '/')
        throw std::logic_error("route path must start with /: " + std::string(pattern));
    Node* node = root_.get();
    std::vector<std::string> names;
    for (auto segment : split(pattern)) {
        if (!segment.empty() && segment.front() == ':') {
            std::string name(segment.substr(1));
            if (name.empty()) throw std::logic_error("unnamed parameter in " + std::string(pattern));
            names.push_back(std::move(name));
            if (!node->param) node->param = std::make_unique<Node>();
            node = node->param.get();
        } else {
            auto& child = node->literals[std::string(segment)];
            if (!child) child = std::make_unique<Node>();
            node = child.get();
        }
    }
    if (!node->endpoint) node->endpoint = std::make_unique<Endpoint>(Endpoint{std::string(pattern), {}, {}, names});
    // Methods on one path share a single name list: GET "/:id" and POST "/:tag" end on the same
    // node and conflict here.
    if (node->endpoint->param_names != names)
        throw std::logic_error("conflicting parameter names in " + std::string(pattern));
    auto& endpoint = *node->endpoint;
    if (endpoint.find(method))
        throw std::logic_error("duplicate route " + std::string(method) + " " + std::string(pattern));
    endpoint.methods.emplace_back(std::string(method), std::move(handler));
    if (!endpoint.allow.empty()) endpoint.allow += ',';
    endpoint.allow += method;
    if (method == "GET") endpoint.allow += ",HEAD";
}

// The result points at an Endpoint owned by the tree, so it must not outlive the router's nodes;
// the parameter texts are copies.
std::optional<Router::Match> Router::match(std::string_view path) const {
    if (path.empty() || path.front() != '/') return std::nullopt;
    const auto segments = split(path);
    Match match{nullptr, {}};
    std::vector<std::string_view> values;
    // Depth-first: the literal child first, then the parameter.
    auto walk = [&](auto& self, const Node& node, std::size_t i) -> bool {
        if (i == segments.size()) {
            if (!node.endpoint) return false;
            match.endpoint = node.endpoint.get();
            return true;
        }
        const auto segment = segments[i];
        // A literal that leads nowhere falls through to the parameter: with "/new/x" and "/:id/y",
        // the path "/new/y" fails under "new", then matches with id = "new".
        if (auto it = node.literals.find(segment); it != node.literals.end() && self(self, *it->second, i + 1))
            return true;
        if (node.param && !segment.empty()) {
            values.push_back(segment);
            if (self(self, *node.param, i + 1)) return true;
            // Drops the value of a failed branch, so `values` holds just the segments on the path
            // that matched.
            values.pop_back();
        }
        return false;
    };
    if (!walk(walk, *root_, 0)) return std::nullopt;
    const auto& names = match.endpoint->param_names;
    // The indexes line up because add records one name, and walk one value, for each parameter
    // step from the root.
    for (std::size_t i = 0; i < values.size(); ++i)
        match.params.emplace_back(names[i], std::string(values[i]));
    return match;
}

} // namespace corvila::http
