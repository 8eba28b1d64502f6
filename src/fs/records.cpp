#include "fs/records.hpp"

#include <set>

namespace corvila::fs {

namespace {

void optional_text(http::JsonWriter& out, const std::optional<std::string_view>& text) {
    if (text)
        out.value(*text);
    else
        out.null();
}

// Parses `json`, refusing an object that names a member twice at any depth.
nlohmann::ordered_json parse_unique_members(std::string_view json) {
    std::vector<std::set<std::string>> seen; // member names per open object
    std::string duplicate;
    const auto callback = [&](int, nlohmann::ordered_json::parse_event_t event, nlohmann::ordered_json& parsed) {
        using Event = nlohmann::ordered_json::parse_event_t;
        if (event == Event::object_start) seen.emplace_back();
        if (event == Event::object_end) seen.pop_back();
        if (event == Event::key && !seen.empty() && !seen.back().insert(parsed.get<std::string>()).second &&
            duplicate.empty())
            duplicate = parsed.get<std::string>();
        return true;
    };
    nlohmann::ordered_json value;
    try {
        value = nlohmann::ordered_json::parse(json.begin(), json.end(), callback);
    } catch (const nlohmann::json::exception& e) {
        throw RecordError(e.what());
    }
    if (!duplicate.empty()) throw RecordError("duplicate field `" + duplicate + "`");
    return value;
}

const nlohmann::ordered_json& required(const nlohmann::ordered_json& object, const char* name) {
    const auto it = object.find(name);
    if (it == object.end()) throw RecordError(std::string("missing field `") + name + "`");
    return *it;
}

[[noreturn]] void wrong_type(const char* name, const char* expected) {
    throw RecordError(std::string("invalid type for `") + name + "`: expected " + expected);
}

std::string text_member(const nlohmann::ordered_json& object, const char* name) {
    const auto& value = required(object, name);
    if (!value.is_string()) wrong_type(name, "a string");
    return value.get<std::string>();
}

std::optional<std::string> optional_text_member(const nlohmann::ordered_json& object, const char* name) {
    const auto it = object.find(name);
    if (it == object.end() || it->is_null()) return std::nullopt;
    if (!it->is_string()) wrong_type(name, "a string or null");
    return it->get<std::string>();
}

std::uint64_t unsigned_member(const nlohmann::ordered_json& object, const char* name) {
    const auto& value = required(object, name);
    if (!value.is_number_unsigned()) wrong_type(name, "u64");
    return value.get<std::uint64_t>();
}

FsEntry entry_from(const nlohmann::ordered_json& object) {
    if (!object.is_object()) throw RecordError("invalid type: expected struct FsEntry");
    FsEntry entry;
    entry.name = text_member(object, "name");
    entry.path = text_member(object, "path");
    const auto& is_dir = required(object, "is_dir");
    if (!is_dir.is_boolean()) wrong_type("is_dir", "a boolean");
    entry.is_dir = is_dir.get<bool>();
    entry.size = unsigned_member(object, "size");
    entry.created_at = optional_text_member(object, "created_at");
    entry.modified_at = optional_text_member(object, "modified_at");
    return entry;
}

DiskRoot root_from(const nlohmann::ordered_json& object) {
    if (!object.is_object()) throw RecordError("invalid type: expected struct DiskRoot");
    return DiskRoot{text_member(object, "name"), text_member(object, "path"), unsigned_member(object, "total_bytes"),
                    unsigned_member(object, "available_bytes")};
}

} // namespace

void write_entry_members(http::JsonWriter& out, std::string_view name, std::string_view path, bool is_dir,
                         std::uint64_t size) {
    out.key("name");
    out.value(name);
    out.key("path");
    out.value(path);
    out.key("is_dir");
    out.value(is_dir);
    out.key("size");
    out.value(size);
}

void write_time_members(http::JsonWriter& out, const std::optional<std::string_view>& created_at,
                        const std::optional<std::string_view>& modified_at) {
    out.key("created_at");
    optional_text(out, created_at);
    out.key("modified_at");
    optional_text(out, modified_at);
}

void write_json(http::JsonWriter& out, const FsEntryFields& entry) {
    out.begin_object();
    write_entry_members(out, entry.name, entry.path, entry.is_dir, entry.size);
    write_time_members(out, entry.created_at, entry.modified_at);
    out.end_object();
}

void write_json(http::JsonWriter& out, const FsEntry& entry) {
    write_json(out,
               FsEntryFields{entry.name, entry.path, entry.is_dir, entry.size, entry.created_at, entry.modified_at});
}

void write_json(http::JsonWriter& out, const DiskRoot& root) {
    out.begin_object();
    out.key("name");
    out.value(root.name);
    out.key("path");
    out.value(root.path);
    out.key("total_bytes");
    out.value(root.total_bytes);
    out.key("available_bytes");
    out.value(root.available_bytes);
    out.end_object();
}

void write_json(http::JsonWriter& out, const HomeDir& home) {
    out.begin_object();
    out.key("path");
    out.value(home.path);
    out.key("os");
    out.value(home.os);
    out.end_object();
}

FsEntry read_fs_entry(std::string_view json) { return entry_from(parse_unique_members(json)); }

std::vector<FsEntry> read_fs_entries(std::string_view json) {
    const nlohmann::ordered_json value = parse_unique_members(json);
    if (!value.is_array()) throw RecordError("invalid type: expected a sequence");
    std::vector<FsEntry> entries;
    entries.reserve(value.size());
    for (const auto& element : value)
        entries.push_back(entry_from(element));
    return entries;
}

std::vector<DiskRoot> read_disk_roots(std::string_view json) {
    const nlohmann::ordered_json value = parse_unique_members(json);
    if (!value.is_array()) throw RecordError("invalid type: expected a sequence");
    std::vector<DiskRoot> roots;
    for (const auto& element : value)
        roots.push_back(root_from(element));
    return roots;
}

HomeDir read_home_dir(std::string_view json) {
    const nlohmann::ordered_json value = parse_unique_members(json);
    if (!value.is_object()) throw RecordError("invalid type: expected struct HomeDir");
    return HomeDir{text_member(value, "path"), text_member(value, "os")};
}

} // namespace corvila::fs
