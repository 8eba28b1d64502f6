#pragma once
// What every metadata store shares: a statement run on the pool with its failure as the
// caller's AppError, the blankness test of required texts, and the plain answers.
#include "db/answered.hpp"
#include "db/pool.hpp"
#include "error/app_error.hpp"
#include "http/json_stream.hpp"
#include "http/readers/describe.hpp"
#include "runtime/asio.hpp"
#include "util/utf8.hpp"

#include <cstdint>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

namespace corvila::meta {

// The texts of the first column of the rows `sql` gives.
template <typename... A>
std::vector<std::string> first_column(db::Connection& c, std::string_view sql, const A&... args) {
    std::vector<std::string> out;
    for (const auto& row : c.query(sql, args...))
        out.push_back(row.template get<std::string>(0));
    return out;
}

// The rows `sql` gives as one JSON array, each written by write(JsonWriter&, const
// RowView&) straight from SQLite's buffers: for answers of many thousand rows.
template <typename Write, typename... A>
std::string json_array_of_rows(db::Connection& c, std::string_view sql, Write&& write, const A&... args) {
    http::JsonWriter out;
    out.begin_array();
    c.for_each_row(
        sql, [&](const db::RowView& row) { write(out, row); }, args...);
    out.end_array();
    return out.take();
}

// Blank after trimming Unicode white space at both ends (U+00A0 and U+3000 are blank,
// U+200B is not). Values are stored untrimmed all the same.
inline bool is_blank(std::string_view text) { return util::trim_unicode_whitespace(text).empty(); }

// {"deleted": true|false}: whether the one row of a key was there.
struct Deleted {
    bool deleted = false;
};
// {"deleted": n}: the rows a clear removed.
struct DeletedCount {
    std::uint64_t deleted = 0;
};
struct Updated {
    bool updated = true;
};
struct Renamed {
    bool renamed = true;
};
struct Saved {
    bool saved = true;
};

} // namespace corvila::meta

namespace corvila::http {

template <> struct Describe<meta::Deleted> {
    static constexpr auto fields = std::make_tuple(field("deleted", &meta::Deleted::deleted));
};
template <> struct Describe<meta::DeletedCount> {
    static constexpr auto fields = std::make_tuple(field("deleted", &meta::DeletedCount::deleted));
};
template <> struct Describe<meta::Updated> {
    static constexpr auto fields = std::make_tuple(field("updated", &meta::Updated::updated));
};
template <> struct Describe<meta::Renamed> {
    static constexpr auto fields = std::make_tuple(field("renamed", &meta::Renamed::renamed));
};
template <> struct Describe<meta::Saved> {
    static constexpr auto fields = std::make_tuple(field("saved", &meta::Saved::saved));
};

} // namespace corvila::http
