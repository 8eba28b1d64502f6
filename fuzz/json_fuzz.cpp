// Arbitrary bytes as a JSON body, read as a record with every kind of field, as any JSON
// value and as a list. Each read yields a value or a 400/422 with its prefix and a
// position. Values must write back as strict UTF-8 JSON, any-values must read back the
// same, and whole-input JSON must not be refused for anything but its depth or a number
// too large.
#include "http/readers/json_parse.hpp"
#include "http/readers/to_json.hpp"

#include <nlohmann/json.hpp>

#include <cstdint>
#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

namespace {

struct Item {
    std::string id;
    std::vector<std::uint16_t> ports;
    std::optional<bool> on;
};

struct FuzzBody {
    std::string name;
    std::optional<std::int64_t> count;
    std::uint8_t level = 0;
    bool flag = false;
    std::optional<double> ratio;
    std::vector<Item> items;
    std::optional<nlohmann::ordered_json> meta;
};

} // namespace

template <> struct corvila::http::Describe<Item> {
    static constexpr std::string_view name = "Item";
    static constexpr auto fields =
        std::make_tuple(field("id", &Item::id), field("ports", &Item::ports).or_default(), field("on", &Item::on));
};

template <> struct corvila::http::Describe<FuzzBody> {
    static constexpr std::string_view name = "FuzzBody";
    static constexpr auto fields = std::make_tuple(
        field("name", &FuzzBody::name), field("count", &FuzzBody::count), field("level", &FuzzBody::level).or_default(),
        field("flag", &FuzzBody::flag).or_default(), field("ratio", &FuzzBody::ratio),
        field("items", &FuzzBody::items).or_default(), field("meta", &FuzzBody::meta));
};

namespace {

using corvila::http::Rejection;

void check_rejection(const Rejection& rejection) {
    bool syntax = rejection.status == 400 && rejection.body.starts_with("Failed to parse the request body as JSON: ");
    bool misfit = rejection.status == 422 &&
                  rejection.body.starts_with("Failed to deserialize the JSON body into the target type: ");
    if ((!syntax && !misfit) || rejection.body.find(" at line ") == std::string::npos) std::abort();
}

template <typename T> std::optional<T> read(std::string_view body) {
    try {
        T value = corvila::http::parse_json<T>(body);
        (void)corvila::http::to_json(value).dump(); // throws on text that is not UTF-8
        return value;
    } catch (const Rejection& rejection) {
        check_rejection(rejection);
    }
    return std::nullopt;
}

bool refused_for_depth_or_range(std::string_view body) {
    try {
        corvila::http::parse_json<nlohmann::ordered_json>(body);
    } catch (const Rejection& rejection) {
        return rejection.body.find("recursion limit exceeded") != std::string::npos ||
               rejection.body.find("number out of range") != std::string::npos;
    }
    return false;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::string_view body(reinterpret_cast<const char*>(data), size);
    read<FuzzBody>(body);
    read<std::vector<std::optional<std::int32_t>>>(body);

    auto any = read<nlohmann::ordered_json>(body);
    if (any && corvila::http::parse_json<nlohmann::ordered_json>(any->dump()) != *any) std::abort();
    // nlohmann skips a byte order mark; the reader, like JSON itself, does not.
    if (!any && !body.starts_with("\xEF\xBB\xBF") && !refused_for_depth_or_range(body) &&
        nlohmann::ordered_json::accept(body))
        std::abort();
    return 0;
}
