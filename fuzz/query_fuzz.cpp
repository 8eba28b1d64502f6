// Arbitrary bytes as a query string: the reader yields a record or a 400 with its
// prefix, and every text it yields is UTF-8.
#include "http/readers/query_parse.hpp"
#include "util/utf8.hpp"

#include <cstdint>
#include <cstdlib>
#include <optional>
#include <string>

namespace {

// Apart from `path`, which is neither optional nor given `or_default()`, each field may be absent.
// The integers differ in width and sign, so one input can meet several sets of range limits.
struct FuzzQuery {
    std::string path;
    bool dirs_only = false;
    std::optional<std::string> query;
    std::optional<bool> recursive;
    std::optional<std::uint64_t> min_size;
    std::optional<std::int64_t> limit;
    std::optional<std::uint8_t> level;
    std::optional<std::int16_t> offset;
};

} // namespace

template <> struct corvila::http::Describe<FuzzQuery> {
    static constexpr auto fields =
        std::make_tuple(field("path", &FuzzQuery::path), field("dirs_only", &FuzzQuery::dirs_only).or_default(),
                        field("query", &FuzzQuery::query), field("recursive", &FuzzQuery::recursive),
                        field("min_size", &FuzzQuery::min_size), field("limit", &FuzzQuery::limit),
                        field("level", &FuzzQuery::level), field("offset", &FuzzQuery::offset));
};

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace corvila;
    // The bytes carry no terminating NUL; the view's length bounds them, and zero bytes inside
    // reach the reader too.
    std::string_view text(reinterpret_cast<const char*>(data), size);
    try {
        auto query = http::parse_query<FuzzQuery>(text);
        // The two text fields are the ones that can carry raw input bytes; the rest are numbers
        // and flags. An abort is what the fuzzer records as a failing input.
        if (!util::is_valid_utf8(query.path) || (query.query && !util::is_valid_utf8(*query.query))) std::abort();
    } catch (const http::Rejection& rejection) {
        // An exception of another type is not caught here, so it ends the run as a failure too.
        if (rejection.status != 400 || !rejection.body.starts_with("Failed to deserialize query string: "))
            std::abort();
    }
    return 0;
}
