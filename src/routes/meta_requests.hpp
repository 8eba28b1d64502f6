#pragma once
// Request records that several metadata families read.
#include "http/readers/describe.hpp"

#include <string>

namespace corvila::routes {

// The query of the summaries of what lies below a folder.
struct FolderQuery {
    std::string folder;
};

// The body that files a tag or group name under a category.
struct AssignCategoryRequest {
    std::string category_id;
};

} // namespace corvila::routes

namespace corvila::http {

template <> struct Describe<routes::FolderQuery> {
    static constexpr std::string_view name = "FolderQuery";
    static constexpr auto fields = std::make_tuple(field("folder", &routes::FolderQuery::folder));
};
template <> struct Describe<routes::AssignCategoryRequest> {
    static constexpr std::string_view name = "AssignCategoryRequest";
    static constexpr auto fields = std::make_tuple(field("category_id", &routes::AssignCategoryRequest::category_id));
};

} // namespace corvila::http
