#pragma once
#include "http/readers/describe.hpp"

#include <string>
#include <tuple>

namespace corvila::http {

// The query of the routes that name one file or folder: "path", taken as sent.
struct PathQuery {
    std::string path;
};

template <> struct Describe<PathQuery> {
    static constexpr std::string_view name = "PathQuery";
    static constexpr auto fields = std::make_tuple(field("path", &PathQuery::path));
};

} // namespace corvila::http
