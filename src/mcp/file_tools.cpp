// The tools that find their way around the disks: locations, folder listings, the name
// search, one entry with all its metadata, and a text file's content.
#include "ai/faces/faces.hpp"
#include "error/app_error.hpp"
#include "fs/browse/browse.hpp"
#include "fs/disks/disks.hpp"
#include "fs/entry.hpp"
#include "fs/task.hpp"
#include "mcp/batch_metadata.hpp"
#include "mcp/text_file.hpp"
#include "mcp/tool_bodies.hpp"
#include "mcp/tool_frame.hpp"
#include "mcp/tool_text.hpp"
#include "meta/bookmarks.hpp"
#include "meta/comments.hpp"
#include "meta/groups.hpp"
#include "meta/ratings.hpp"
#include "meta/tags.hpp"
#include "state/app_state.hpp"

#include <set>

namespace corvila::mcp {

namespace {

// n + 1 in decimal, also for the largest n, where it no longer fits in 64 bits.
std::string plus_one(std::uint64_t n) {
    // Adds by hand, carrying from the last digit: for 199 both 9s turn to 0, then the 1 becomes 2
    // and "200" is returned at once.
    std::string digits = std::to_string(n);
    for (auto it = digits.rbegin(); it != digits.rend(); ++it) {
        if (*it != '9') {
            ++*it;
            return digits;
        }
        *it = '0';
    }
    // Reached only when every digit was a 9: "99" has become "00" by now and gives "100".
    return "1" + digits;
}

// Keeps the order of the entries; search_files uses the result to read metadata for just the
// entries it will show.
std::vector<std::string> paths_of(std::span<const fs::FsEntry> entries) {
    std::vector<std::string> paths;
    paths.reserve(entries.size());
    for (const auto& e : entries)
        paths.push_back(e.path);
    return paths;
}

// The listing lines of `entries`, labelled by name or by full path, with the tags and
// ratings read for exactly these entries.
std::string listing_lines(std::span<const fs::FsEntry> entries, const PathMetadata& metadata, bool full_paths) {
    std::string out;
    for (const auto& e : entries) {
        // The break goes before each line but the first, so the text has no trailing newline and
        // empty input gives an empty string.
        if (!out.empty()) out += '\n';
        // The full path is passed besides the label, because the tags and ratings were read by
        // path and a bare name would not identify the entry.
        out += entry_line(full_paths ? e.path : e.name, e.is_dir, e.size, e.modified_at, e.path, metadata.tags,
                          metadata.ratings);
    }
    return out;
}

// The counts of a folder listing and its one page, described alone.
struct FolderPage {
    // `folders` and `kept` are taken after any hidden names were dropped, so `folders` is part of
    // `kept`. `hidden` is filled either way; when hidden names are included, they count in `kept`
    // as well.
    std::uint64_t hidden = 0, folders = 0, kept = 0;
    // `count` is the planned size of the page, so it can be larger than `entries.size()` when
    // entries vanished before they were described.
    std::size_t first = 0, count = 0; // of the kept entries
    std::vector<fs::FsEntry> entries; // the page, less any entry gone meanwhile
};

bool is_hidden_name(std::string_view name) { return name.starts_with('.'); }

// `metadata`: read on `c` for the page's paths while its entries are described.
FolderPage read_folder_page(db::Connection& c, const std::string& path, bool include_hidden, std::uint64_t offset,
                            std::uint64_t limit, PathMetadata& metadata) {
    // The steps on `order` depend on their sequence: hidden names must be dropped before the size
    // and the folders are counted, or the header would give totals that don't match the pages.
    fs::FolderOrder order(path);
    FolderPage page;
    page.hidden = include_hidden ? order.count_names(is_hidden_name) : order.drop_names(is_hidden_name);
    page.kept = order.size();
    page.folders = order.count_folders();
    // An offset past the end is clamped to the size, which keeps the subtraction below from
    // wrapping. With 250 kept and a limit of 200, offset 200 gives first 200 and count 50, while
    // offset 300 gives first 250 and count 0.
    page.first = offset < page.kept ? static_cast<std::size_t>(offset) : order.size();
    page.count = static_cast<std::size_t>(std::min<std::uint64_t>(limit, page.kept - page.first));
    // Only the page's range is described, so a large folder doesn't cost a metadata read for all
    // its entries. The callback stores its result through the caller's reference, which
    // list_directory then uses for the listing lines.
    page.entries = order.entries(page.first, page.first + page.count, [&](const std::vector<std::string>& paths) {
        metadata = read_batch_metadata(c, paths);
    });
    return page;
}

} // namespace

// The account is checked before each of the three reads instead of once, since the coroutine can
// be suspended in between. The text is built after the last read, so a failure yields no partial
// answer.
awaitable<std::string> list_locations(AppState& state, const std::string& user_id, const ToolArgs&) {
    co_await check_account(state, user_id);
    const fs::HomeDir home = fs::home_dir();
    co_await check_account(state, user_id);
    const std::vector<fs::DiskRoot> disks = co_await fs::list_roots();
    co_await check_account(state, user_id);
    const std::vector<meta::BookmarkEntry> bookmarks = co_await meta::bookmark_entries(*state.pool);

    std::string text = "Home folder: " + home.path + " (" + home.os + ")\n\nDisks:";
    if (disks.empty()) text += "\n- none found";
    for (const auto& disk : disks)
        text += "\n- " + disk.name + ": " + disk.path + " (" + human_size(disk.available_bytes) + " free of " +
                human_size(disk.total_bytes) + ")";
    text += "\n\nBookmarks:";
    if (bookmarks.empty()) text += "\n- none yet";
    // The trailing slash is what tells a bookmarked folder from a file.
    for (const auto& bookmark : bookmarks)
        text += "\n- " + bookmark.path + (bookmark.is_dir ? "/" : "");
    co_return text;
}

// Runs synchronously on the connection it is given, for both the account check and the metadata.
// The arguments are read first, so an error in them comes before one about the account;
// read_text_file does it the other way round.
std::string list_directory(db::Connection& c, const std::string& user_id, const ToolArgs& args) {
    const std::string path = path_arg(args);
    const bool include_hidden = bool_arg(args, "include_hidden").value_or(false);
    const std::uint64_t limit = int_arg(args, "limit", 200, 1000);
    const std::uint64_t offset = u64_arg(args, "offset").value_or(0);
    check_account_on(c, user_id);
    PathMetadata metadata;
    const FolderPage found = read_folder_page(c, path, include_hidden, offset, limit, metadata);

    std::string header = path + ": " + std::to_string(found.folders) + " folder(s), " +
                         std::to_string(found.kept - found.folders) + " file(s)";
    if (found.hidden > 0)
        header +=
            ", " + std::to_string(found.hidden) + " hidden item(s) " + (include_hidden ? "included" : "not shown");
    // This also covers a folder where all names were hidden and dropped; the header then still
    // says how many were not shown.
    if (found.kept == 0) return header + ".\n\nThe folder is empty.";

    const std::span<const fs::FsEntry> page(found.entries);
    // The sum can't overflow: `count` is above 0 only when `offset` is below `kept`, and then it
    // ends at `kept` at most. It uses the planned count, not the entries that were left, so the
    // next offset doesn't shift when an entry disappears.
    const std::uint64_t end = offset + found.count; // count is 0 whenever offset is past the end
    // A folder that fits on one page gets no range. With 250 kept and a limit of 200, the first
    // call says "Showing 1-200 - pass offset: 200 for more", and the call with offset 200 says
    // "Showing 201-250" without the hint.
    if (offset > 0 || end < found.kept) {
        header += ". Showing " + plus_one(offset) + "-" + std::to_string(end);
        if (end < found.kept) header += " - pass offset: " + std::to_string(end) + " for more";
    }
    return header + ".\n\n" + listing_lines(page, metadata, false);
}

// Builds the query from the arguments, searches the disk off the coroutine's thread, then reads
// metadata for the shown results only. The path, query and limit are read before the account
// check, the filters after it, which decides the error that is reported first.
awaitable<std::string> search_files(AppState& state, const std::string& user_id, const ToolArgs& args) {
    fs::FileSearchQuery query;
    query.path = path_arg(args);
    query.query = text_arg(args, "query");
    const std::uint64_t limit = int_arg(args, "limit", 100, 1000);
    co_await check_account(state, user_id);
    query.recursive = bool_arg(args, "recursive");
    query.extensions = join_list(string_list_arg(args, "extensions"));
    query.min_size = u64_arg(args, "min_size");
    query.max_size = u64_arg(args, "max_size");
    query.modified_after = date_or_time_arg(args, "modified_after");
    query.modified_before = date_or_time_arg(args, "modified_before");
    query.dirs_only = bool_arg(args, "dirs_only").value_or(false);
    // Capturing `query` by reference works because it lives in the coroutine frame, which stays
    // suspended here until the search is done.
    const fs::SearchResponse found = co_await fs::run_blocking([&query] { return fs::search_folder(query); });

    const std::string what = query.query ? "\"" + *query.query + "\"" : "everything";
    if (found.entries.empty()) co_return "Nothing in " + query.path + " matches " + what + ".";
    // The limit is not part of the query; it only cuts what is shown. With 250 found and a limit
    // of 100, the heading counts 250 results and says that 100 are showing.
    const std::size_t shown = static_cast<std::size_t>(std::min<std::uint64_t>(limit, found.entries.size()));
    std::string text = std::to_string(found.entries.size()) + " result(s) in " + query.path + " for " + what;
    // Both conditions are needed: a search that was itself cut off has more to find even when all
    // it returned is shown.
    if (found.truncated || shown < found.entries.size())
        text += " (showing " + std::to_string(shown) + " - there are more; narrow the search)";
    // A view into `found`, which therefore has to stay unchanged until the lines are built after
    // the await.
    const std::span<const fs::FsEntry> page(found.entries.data(), shown);
    const PathMetadata metadata = co_await batch_metadata(*state.pool, paths_of(page));
    // Full paths, because results of a recursive search can share a name in different folders.
    co_return text + ":\n\n" + listing_lines(page, metadata, true);
}

namespace {

// Blocks 1 and 2: the heading and what the disk says.
awaitable<std::string> entry_blocks(AppState& state, const std::string& user_id, const std::string& path,
                                    const struct statx& status) {
    // The status that get_file_info already read picks the form. A folder is summed up by its
    // contents, a file by the details from entry_info.
    if (fs::is_dir(status)) {
        co_await check_account(state, user_id);
        const std::vector<fs::FsEntry> entries =
            co_await fs::run_blocking([&path] { return fs::read_dir_entries(path, false); });
        std::size_t folders = 0;
        // Each folder adds 1 and everything else 0, so what remains of the total is reported as
        // files.
        for (const auto& e : entries)
            folders += e.is_dir;
        co_return "# " + path + "/\n\nkind: folder\ncontains: " + std::to_string(folders) + " folder(s), " +
            std::to_string(entries.size() - folders) +
            " file(s)\nmodified: " + short_time(fs::format_system_time(fs::modified_time(status)));
    }
    co_await check_account(state, user_id);
    const fs::EntryInfo info = co_await fs::run_blocking([&path] { return fs::entry_info(path); });
    // The heading has just the name, so the path gets its own line; the folder form has the whole
    // path in its heading. The exact byte count stands beside the rounded size.
    co_return "# " + info.name + "\n\npath: " + info.path + "\nkind: file\nsize: " + human_size(info.size) + " (" +
        std::to_string(info.size) + " bytes)\ncreated: " + short_time(info.created_at) +
        "\nmodified: " + short_time(info.modified_at) + "\npermissions: " + info.permissions;
}

// "people: …" from the faces of a path: the distinct names in byte order, and the faces
// no one has been given.
std::string people_line(const std::vector<ai::faces::Face>& faces) {
    // The set both removes repeats and sorts, so a person with several faces in one photo is named
    // once.
    std::set<std::string> names;
    std::size_t unnamed = 0;
    for (const auto& face : faces) {
        // The two tests are separate: the name decides the list, the missing id decides the count.
        // Two faces named Ann and one without an id give "people: Ann (+1 unnamed face(s))". A
        // face with an id but no name shows up in neither.
        if (face.person_name) names.insert(*face.person_name);
        unnamed += !face.person_id;
    }
    std::string line =
        "people: " + (names.empty() ? std::string("none named") : joined({names.begin(), names.end()}, ", "));
    if (unnamed > 0) line += " (+" + std::to_string(unnamed) + " unnamed face(s))";
    return line;
}

// The start of block 3, up to the group line, and the faces for its people line.
struct Metadata {
    std::string lines;
    std::vector<ai::faces::Face> faces;
};

// Reads tags, rating, group and faces one after another, with an account check before each. The
// faces are handed back raw, because their line belongs after the bookmark line that get_file_info
// adds.
awaitable<Metadata> metadata_of(AppState& state, const std::string& user_id, const std::string& path) {
    db::Pool& pool = *state.pool;
    co_await check_account(state, user_id);
    const std::vector<meta::FileTag> tags = co_await meta::tags_for_path(pool, path);
    co_await check_account(state, user_id);
    const std::optional<meta::FileRating> rating = co_await meta::rating_for_path(pool, path);
    co_await check_account(state, user_id);
    const std::optional<meta::FileGroup> group = co_await meta::group_for_path(pool, path);
    co_await check_account(state, user_id);
    std::vector<ai::faces::Face> faces = co_await ai::faces::faces_for_path(pool, path);

    std::vector<std::string> tag_names;
    for (const auto& t : tags)
        tag_names.push_back(t.tag);
    std::string block = "Corvila metadata:\ntags: " + (tag_names.empty() ? "none" : joined(tag_names, ", "));
    block += "\nrating: " +
             (rating ? stars(rating->rating) + " (" + std::to_string(rating->rating) + "/5)" : std::string("none"));
    block += "\ngroup: " + (group ? group->group_name : std::string("none"));
    co_return Metadata{std::move(block), std::move(faces)};
}

// Block 4: the comments, newest first.
awaitable<std::string> comments_block(AppState& state, const std::string& user_id, const std::string& path) {
    co_await check_account(state, user_id);
    const std::vector<meta::FileComment> comments = co_await meta::comments_for_path(*state.pool, path);
    // Nothing is sorted here: the heading holds only as long as comments_for_path returns the
    // newest comment first.
    std::string block = comments.empty() ? "No comments." : "Comments (newest first):";
    for (const auto& c : comments)
        block += "\n- " + c.author_username + " (" + short_time(c.created_at) + "): " + c.body;
    co_return block;
}

} // namespace

// Gathers the blocks in the order they are printed and joins them with blank lines. A path with
// nothing at it ends the call before any block is built, and an error in a later block means no
// text at all.
awaitable<std::string> get_file_info(AppState& state, const std::string& user_id, const ToolArgs& args) {
    const std::string path = path_arg(args);
    const auto status = co_await status_of(path);
    if (!status) throw AppError::not_found("nothing at " + path);
    const std::string entry = co_await entry_blocks(state, user_id, path, *status);
    Metadata metadata = co_await metadata_of(state, user_id, path);
    const std::string comments = co_await comments_block(state, user_id, path);
    const bool bookmarked = co_await meta::is_bookmarked(*state.pool, path);
    // These lines continue the metadata block, so they have to be added in this order and before
    // the join. The people line is left out when no face was found, whereas bookmarked has a line
    // in both cases.
    metadata.lines += std::string("\nbookmarked: ") + (bookmarked ? "yes" : "no");
    if (!metadata.faces.empty()) metadata.lines += "\n" + people_line(metadata.faces);
    co_return entry + "\n\n" + metadata.lines + "\n\n" + comments;
}

std::string read_text_file(db::Connection& c, const std::string& user_id, const ToolArgs& args) {
    check_account_on(c, user_id); // before any argument is read
    const std::string path = path_arg(args);
    const std::uint64_t start_line = std::max<std::uint64_t>(u64_arg(args, "start_line").value_or(1), 1);
    const auto max_chars = static_cast<std::size_t>(int_arg(args, "max_chars", 50000, 100000));
    // One character more than the limit is requested, so that a text of exactly `max_chars` can be
    // told from a longer one.
    TextFile file = read_text_blocking(path, start_line, max_chars + 1);

    // Tested before the line count is used, since lines mean nothing in binary data.
    if (file.text.binary)
        throw AppError::bad_request(path + " looks like a binary file (" + human_size(file.size) +
                                    "), not text - use get_file_info for its details");
    const std::uint64_t lines = file.text.lines;
    if (start_line > std::max<std::uint64_t>(lines, 1))
        throw AppError::bad_request(path + " has only " + std::to_string(lines) + " line(s)");

    std::string header = path + " (" + human_size(file.size) + ", " + std::to_string(lines) + " line(s)";
    if (start_line > 1) header += ", from line " + std::to_string(start_line);
    header += ")";
    // The size in the header is that of the whole file, so a file over the read limit needs this
    // note to show that the text covers less.
    if (file.size > TEXT_READ_LIMIT) header += " - only the first " + human_size(TEXT_READ_LIMIT) + " were read";
    return header + "\n\n" + truncate_text(std::move(file.text.head), file.text.rest_length, max_chars);
}

} // namespace corvila::mcp
