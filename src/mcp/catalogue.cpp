/*
 * Builds the JSON tool list of an MCP server. catalogue() describes the tools as plain structs,
 * small builders turn their parameters into JSON Schema, and tool_json assembles each entry.
 * list_tools does this on first use and keeps the result; in_catalogue searches that same result,
 * so the listed and the recognised names can't drift apart. Ordered JSON keeps keys in the order
 * the code sets them. Ranges and enums here only tell the client what is valid; the arguments of a
 * call are checked elsewhere, as in read_analytics_filters.
 */
#include "mcp/catalogue.hpp"

#include "meta/file_kinds.hpp"

#include <algorithm>
#include <optional>
#include <utility>
#include <vector>

namespace corvila::mcp {

namespace {

using Json = nlohmann::ordered_json;

// How a tool behaves, as one choice per combination of MCP hints. The additive kinds only add
// (add_comment, add_bookmark), while the destructive one replaces or removes (set_rating,
// remove_tag). A new value needs its own case in annotations, or its tools would be listed with
// empty annotations.
enum class Hints { read_only, additive, additive_idempotent, destructive_idempotent, view_switch };

Json annotations(Hints hints) {
    // Every inner pair starts with a string, so nlohmann reads each braced list as an object
    // rather than an array of arrays. When a hint is absent, MCP clients assume true for
    // destructiveHint and openWorldHint and false for the other two, so a false for those first
    // two has to be written out.
    switch (hints) {
    case Hints::read_only:
        // destructiveHint is left out because the protocol gives it meaning only for tools that
        // aren't read-only.
        return {{"readOnlyHint", true}, {"openWorldHint", false}};
    case Hints::additive:
        // Without idempotentHint the default of false applies, so a client shouldn't assume that
        // repeating the call has no further effect.
        return {{"readOnlyHint", false}, {"destructiveHint", false}, {"openWorldHint", false}};
    case Hints::additive_idempotent:
        return {
            {"readOnlyHint", false}, {"destructiveHint", false}, {"idempotentHint", true}, {"openWorldHint", false}};
    case Hints::destructive_idempotent:
        return {{"readOnlyHint", false}, {"destructiveHint", true}, {"idempotentHint", true}, {"openWorldHint", false}};
    case Hints::view_switch:
        return {{"readOnlyHint", true}, {"idempotentHint", true}, {"openWorldHint", false}};
    }
    // Every enumerator returns above, so only a value outside the enum reaches this.
    return Json::object();
}

// A property's keys go in this order: type, items, maxItems, enum, minimum, maximum,
// description; each only when it applies.
struct Schema {
    // The type and description are views, so their text must outlive the Schema. json() copies it,
    // and the JSON it returns depends on neither.
    std::string_view type;
    // The empty initialisers let a builder name just the fields it needs. Designated initialisers
    // must follow the declaration order, so moving a field here can break the builders below.
    std::optional<Json> items{};
    std::optional<int> max_items{};
    std::optional<Json> enumeration{};
    // These bound a number itself. For a list of numbers they belong on the schema in items, as
    // ratings() does.
    std::optional<int> minimum{};
    std::optional<int> maximum{};
    std::optional<std::string_view> description{};

    Json json() const {
        Json out = Json::object();
        out["type"] = type;
        if (items) out["items"] = *items;
        if (max_items) out["maxItems"] = *max_items;
        if (enumeration) out["enum"] = *enumeration;
        // This tests presence, not the value, so a minimum of 0 is still written, as for
        // list_directory's offset.
        if (minimum) out["minimum"] = *minimum;
        if (maximum) out["maximum"] = *maximum;
        if (description) out["description"] = *description;
        return out;
    }
};

Json text(std::string_view description) { return Schema{.type = "string", .description = description}.json(); }
Json plain_text() { return Schema{.type = "string"}.json(); }
Json boolean(std::string_view description) { return Schema{.type = "boolean", .description = description}.json(); }
// std::nullopt leaves a key out: integer(0, std::nullopt, "Bytes.") gives type, minimum and
// description, while integer(1, 5, std::nullopt) gives the type and both bounds but no
// description.
Json integer(std::optional<int> minimum, std::optional<int> maximum, std::optional<std::string_view> description) {
    return Schema{.type = "integer", .minimum = minimum, .maximum = maximum, .description = description}.json();
}
// The bounds sit on the items, so each element must be 1 to 5 while the list's length stays open.
// read_ratings applies the same range to the arguments, so the two must change together.
Json ratings(std::string_view description) {
    return Schema{.type = "array",
                  .items = Schema{.type = "integer", .minimum = 1, .maximum = 5}.json(),
                  .description = description}
        .json();
}

Json path_property() { return text("Absolute path (~ for the home folder)."); }

// Shared by find_by_metadata and open_analytics_tab, so both offer the same two values. The raw
// string lets the text hold plain quotes, but it ends at the first closing parenthesis followed
// directly by a quote, so the wording must not contain that pair.
Json people_match_property() {
    return Schema{
        .type = "string",
        .enumeration = Json::array({"any", "all"}),
        .description =
            R"("any" (default): photos with any of `people`. "all": only photos with every one of them - e.g. two people together.)"}
        .json();
}

// The default is told only in the description; no schema key carries it. set_tab_view uses this
// property too but requires it, so there the default never applies.
Json view_property() {
    return Schema{
        .type = "string",
        .enumeration = Json::array({"table", "thumbnail", "preview", "gallery"}),
        .description =
            R"(How the tab shows the files (default "table"). Use "gallery" for photos and other images, "thumbnail" for a grid, "preview" for a list beside a preview of the selected file.)"}
        .json();
}

Json types_property() {
    // The names come from the same table that read_types checks against, so a kind added there is
    // both offered and accepted without a change here. read_types lower-cases its input first and
    // so takes "Folder" as well, although the enum lists the table's exact spelling.
    Json names = Json::array();
    for (const auto& kind : meta::analytics_kinds())
        names.push_back(kind.name);
    // The enum goes on the items because it limits each element, not the list. The rule about
    // "folder" is only words here; read_analytics_filters enforces it.
    return Schema{.type = "array",
                  .items = Schema{.type = "string", .enumeration = std::move(names)}.json(),
                  .description = R"(Kinds of file. "folder" can't be combined with the others.)"}
        .json();
}

// One tool before it becomes JSON. The views don't own their text, which works because catalogue()
// fills them from string literals that live as long as the program.
struct Tool {
    std::string_view name;
    std::string_view title;
    std::string_view description;
    Hints hints;
    // A vector of pairs keeps the parameters in the order written, and tool_json carries that
    // order into the output. Names must be unique within a tool, since a repeated one would
    // overwrite the earlier schema.
    std::vector<std::pair<std::string_view, Json>> properties;
    // Each name here must also be one of the properties, spelled the same; tool_json copies both
    // lists as they stand. Left empty, it makes every parameter optional.
    std::vector<std::string_view> required;
};

// Adding an entry here is enough to have it listed and known to in_catalogue; its place sets its
// place in the list. Adjacent string literals are joined with nothing between them, so a piece
// that breaks between words needs its own trailing space: "whole " and "disk" would otherwise read
// "wholedisk".
std::vector<Tool> catalogue() {
    return {
        {"list_locations",
         "List locations",
         "Where to start browsing: the home folder, the disks (with free space) and the folders and files bookmarked "
         "in Corvila.",
         Hints::read_only,
         {},
         {}},
        {"list_directory",
         "List a folder",
         "A folder's contents, folders first: name, size, modification time, and each item's Corvila rating and tags.",
         Hints::read_only,
         {{"path", path_property()},
          {"include_hidden", boolean("Include dotfiles (default false).")},
          {"limit", integer(1, 1000, "Most items to return (default 200).")},
          {"offset", integer(0, std::nullopt, "Items to skip, for paging (default 0).")}},
         {"path"}},
        {"search_files",
         "Search files by name",
         "Searches a folder (and its subfolders, unless recursive is false) on disk for files and folders whose name "
         "contains `query`, optionally filtered by extension, size and modification date. Searching a big tree (a "
         "whole "
         "disk, say) can be slow - start from the narrowest folder you can.",
         Hints::read_only,
         {{"path", text("Folder to search in - absolute path (~ for the home folder).")},
          {"query", text("Part of the name, case-insensitive (omit to match every name).")},
          {"recursive", boolean("Include subfolders (default true).")},
          {"extensions", string_array_property(R"(Only files with one of these extensions ("pdf", "jpg").)")},
          {"dirs_only", boolean("Only folders (default false).")},
          {"min_size", integer(0, std::nullopt, "Bytes.")},
          {"max_size", integer(0, std::nullopt, "Bytes.")},
          {"modified_after", text("Date (YYYY-MM-DD) or RFC 3339 time.")},
          {"modified_before", text("Date (YYYY-MM-DD) or RFC 3339 time.")},
          {"limit", integer(1, 1000, "Most results to return (default 100).")}},
         {"path"}},
        {"find_by_metadata",
         "Find files by tags, rating and more",
         "Finds files anywhere by the metadata Corvila keeps on them. `terms` matches (any word, substring) tags, "
         "groups, comments and the names of files that have metadata; the other filters are exact. Every filter given "
         "must match. Only files with some Corvila metadata (or added to its index) are found - use search_files for "
         "plain name searches. To show the results to the user, call open_analytics_tab with the same filters (it "
         "takes "
         "all of them) rather than show_files_in_tab - that tab shows the filters and can be saved as a search.",
         Hints::read_only,
         {{"terms", text("Space-separated words.")},
          {"tags", string_array_property("Files with any of these tags.")},
          {"groups", string_array_property("Files in any of these groups.")},
          {"people", string_array_property(
                         "Photos with any of these people (names or person ids from list_tags) - see people_match.")},
          {"people_match", people_match_property()},
          {"min_rating", integer(1, 5, std::nullopt)},
          {"ratings", ratings("Files rated exactly one of these.")},
          {"extensions", string_array_property("Only files with one of these extensions.")},
          {"modified_after", text("Date (YYYY-MM-DD) or RFC 3339 time.")},
          {"modified_before", text("Date (YYYY-MM-DD) or RFC 3339 time.")},
          {"limit", integer(1, 1000, "Most results to return (default 100).")}},
         {}},
        {"get_file_info",
         "Get file details",
         "One file's or folder's details: size, dates, permissions, and its Corvila metadata - tags, rating, group, "
         "comments, bookmark and the people recognised in it.",
         Hints::read_only,
         {{"path", path_property()}},
         {"path"}},
        {"read_text_file",
         "Read a text file",
         "A text file's content (source code, notes, Markdown, CSV, JSON, logs, …), from `start_line` on, up to "
         "`max_chars` characters. Binary files (images, PDFs, archives) are refused.",
         Hints::read_only,
         {{"path", path_property()},
          {"start_line", integer(1, std::nullopt, "First line to return (default 1).")},
          {"max_chars", integer(1, 100000, "Default 50000.")}},
         {"path"}},
        {"list_tags",
         "List tags, groups and people",
         "Every tag in use (by category, with how many files carry it), every group, and the people named in Corvila's "
         "face recognition.",
         Hints::read_only,
         {},
         {}},
        {"add_tags",
         "Tag a file",
         "Adds tags to a file or folder (tags it already has are skipped).",
         Hints::additive,
         {{"path", path_property()}, {"tags", string_array_property("Tags to add.")}},
         {"path", "tags"}},
        {"remove_tag",
         "Remove a tag",
         "Removes one tag from a file or folder. Only Corvila's metadata changes - the file is left alone.",
         Hints::destructive_idempotent,
         {{"path", path_property()}, {"tag", plain_text()}},
         {"path", "tag"}},
        {"set_rating",
         "Rate a file",
         "Sets a file's or folder's star rating (1-5), replacing any rating it had.",
         Hints::destructive_idempotent,
         {{"path", path_property()}, {"rating", integer(1, 5, std::nullopt)}},
         {"path", "rating"}},
        {"add_comment",
         "Comment on a file",
         "Adds a comment to a file or folder, as you (the token's account).",
         Hints::additive,
         {{"path", path_property()}, {"body", plain_text()}},
         {"path", "body"}},
        {"add_bookmark",
         "Bookmark a file or folder",
         "Adds a file or folder to Corvila's bookmarks.",
         Hints::additive_idempotent,
         {{"path", path_property()}},
         {"path"}},
        {"open_analytics_tab",
         "Open an Analytics tab",
         "Opens a new Analytics tab in the Corvila app, showing the files that match the given filters - the same "
         "filters as the left tree's Analytics section, which the tab then shows checked so the user can keep refining "
         R"(them. Filters are ANDed across kinds and ORed within one (tags ["a", "b"] means tagged a or b). Use it )"
         "whenever you show the user files found by their metadata, including a narrowed version of an earlier search "
         "- "
         "give the whole set of filters again; every tab it opens shows its filters and can be saved. `terms`, "
         "`min_rating` and `extensions` (find_by_metadata's) can't be combined with `ratings` or the sizes. Give at "
         "least one filter, or `saved_search` to open one of the user's saved searches instead. Tags, groups and "
         "people "
         "must exist (see list_tags). Returns how many files match.",
         Hints::read_only,
         {{"title", text(R"(The tab's title (default "Analytics").)")},
          {"tags", string_array_property("Files with any of these tags.")},
          {"groups", string_array_property("Files in any of these groups.")},
          {"people", string_array_property(
                         "Photos with any of these people (names or person ids from list_tags) - see people_match.")},
          {"people_match", people_match_property()},
          {"ratings", ratings("Files rated exactly one of these.")},
          {"terms", text("Space-separated words, matched like find_by_metadata's `terms`.")},
          {"min_rating", integer(1, 5, "Files rated this or higher.")},
          {"extensions", string_array_property(R"(Only files with one of these extensions ("pdf", "jpg").)")},
          {"types", types_property()},
          {"modified_after", text("Date (YYYY-MM-DD), inclusive.")},
          {"modified_before", text("Date (YYYY-MM-DD), inclusive.")},
          {"min_size_kb", integer(0, std::nullopt, std::nullopt)},
          {"max_size_kb", integer(0, std::nullopt, std::nullopt)},
          {"saved_search", text("Name of a saved search to open instead of the filters above (an already open tab of "
                                "it is brought to the front).")},
          {"view", view_property()}},
         {}},
        {"show_files_in_tab",
         "Show files in a tab",
         "Opens a new results tab in the Corvila app listing the given files and folders - for files found by name "
         "(search_files), in a folder (list_directory) or picked one by one. The tab has no filters to show or save, "
         "so "
         "files found by their metadata (find_by_metadata, or narrowing an Analytics tab) go in open_analytics_tab "
         R"(instead. Paths that don't exist are skipped. Pass `view: "gallery"` when they're photos.)",
         Hints::read_only,
         {{"title", text(R"(The tab's title, e.g. "Search: invoices 2026".)")},
          {"paths", Schema{.type = "array",
                           .items = Schema{.type = "string"}.json(),
                           .max_items = 1000,
                           .description = "Absolute paths (~ for the home folder)."}
                        .json()},
          {"view", view_property()}},
         {"title", "paths"}},
        {"set_tab_view",
         "Switch the tab's view",
         "Switches the tab in front in the Corvila app - a folder tab (its active pane) or a results/Analytics tab - "
         "to "
         R"(another view, e.g. "gallery" when it's showing photos.)",
         Hints::view_switch,
         {{"view", view_property()}},
         {"view"}},
    };
}

Json tool_json(const Tool& tool) {
    // Starting from an explicit object matters for tools without parameters, such as list_tags: a
    // default Json would be written as null, not {}.
    Json properties = Json::object();
    for (const auto& [name, schema] : tool.properties)
        properties[std::string(name)] = schema;
    Json input = Json::object();
    input["type"] = "object";
    // The move leaves the local properties unspecified, so nothing may read it after this.
    input["properties"] = std::move(properties);
    // The key is left out when nothing is required. add_tags gets ["path","tags"], while
    // find_by_metadata gets no "required" at all.
    if (!tool.required.empty()) {
        Json required = Json::array();
        for (auto name : tool.required)
            required.push_back(name);
        input["required"] = std::move(required);
    }
    Json out = Json::object();
    out["name"] = tool.name;
    out["title"] = tool.title;
    out["description"] = tool.description;
    out["inputSchema"] = std::move(input);
    out["annotations"] = annotations(tool.hints);
    return out;
}

} // namespace

// Defined outside the unnamed namespace, unlike the other builders, so code elsewhere can link to
// it; catalogue() above relies on its declaration in the header. It limits neither the list's
// length nor its values, so paths with their cap of 1000 are built from Schema directly.
Json string_array_property(std::string_view description) {
    return Schema{.type = "array", .items = Schema{.type = "string"}.json(), .description = description}.json();
}

bool in_catalogue(std::string_view name) {
    // The scan compares names exactly, so "add_tags" is found and "Add_Tags" isn't. The first call
    // may build the whole list. Reading "name" from a const entry needs the key to exist, which
    // tool_json ensures by always setting it.
    const Json& tools = list_tools();
    return std::any_of(tools.begin(), tools.end(), [name](const Json& tool) { return tool["name"] == name; });
}

const Json& list_tools() {
    // A local static is initialised once even when threads race on the first call, and the
    // returned reference stays valid until static destruction at exit. The kinds in the types enum
    // are therefore fixed at that first call. If building throws, nothing is kept and the next
    // call tries again.
    static const Json tools = [] {
        Json out = Json::array();
        for (const auto& tool : catalogue())
            out.push_back(tool_json(tool));
        return out;
    }();
    return tools;
}

} // namespace corvila::mcp
