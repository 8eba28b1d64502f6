// The tools that read and change the program's own metadata on files: the vocabulary in
// use and the five changes, each made by the operation its route uses.
#include "ai/faces/people.hpp"
#include "error/app_error.hpp"
#include "mcp/tool_bodies.hpp"
#include "mcp/tool_frame.hpp"
#include "mcp/tool_text.hpp"
#include "meta/bookmarks.hpp"
#include "meta/comments.hpp"
#include "meta/groups.hpp"
#include "meta/ratings.hpp"
#include "meta/tags.hpp"
#include "state/app_state.hpp"

namespace corvila::mcp {

// Does its reads before building the text, so an error in one of them leaves no half-finished
// list.
awaitable<std::string> list_tags(AppState& state, const std::string& user_id, const ToolArgs&) {
    db::Pool& pool = *state.pool;
    co_await check_account(state, user_id);
    const std::vector<meta::NamedWithCategory> tags = co_await meta::tags_with_categories(pool);
    co_await check_account(state, user_id);
    const std::vector<meta::NamedWithCategory> groups = co_await meta::groups_with_categories(pool);
    co_await check_account(state, user_id);
    const std::vector<ai::faces::Person> people = co_await ai::faces::fetch_people(pool);
    const auto counts = co_await meta::tag_counts(pool);

    std::string text;
    if (tags.empty()) {
        text = "No tags yet.";
    } else {
        text = "Tags:";
        std::string category;
        for (const auto& tag : tags) {
            // A heading is written whenever the category differs from the previous tag's, so the
            // tags must arrive grouped by category; otherwise a heading would be repeated.
            if (tag.category_name != category) {
                category = tag.category_name;
                text += "\n- " + category + ":";
            }
            // A tag that has no entry in the counts is listed with 0 files.
            const auto count = counts.find(tag.name);
            text +=
                "\n  - " + tag.name + " (" + std::to_string(count == counts.end() ? 0 : count->second) + " file(s))";
        }
    }
    if (groups.empty()) {
        text += "\n\nNo groups yet.";
    } else {
        text += "\n\nGroups:";
        for (const auto& group : groups)
            text += "\n- " + group.name + " (" + group.category_name + ")";
    }
    // Unlike tags and groups, an empty people list gets no line. The id is printed since
    // person_ids accepts it in place of a name, which helps when two people share one.
    if (!people.empty()) {
        text += "\n\nPeople:";
        for (const auto& person : people)
            text += "\n- " + person.name + " (" + std::to_string(person.face_count) +
                    " photo face(s), person id: " + person.id + ")";
    }
    co_return text;
}

// Stores the tags one at a time and sorts each into added or already present. An error other than
// a conflict ends the call, and the tags inserted before it stay.
awaitable<std::string> add_tags(AppState& state, const std::string& user_id, const ToolArgs& args) {
    const std::string path = path_arg(args);
    const std::vector<std::string> tags = string_list_arg(args, "tags");
    if (tags.empty()) throw AppError::bad_request("`tags` is required");
    co_await ensure_exists(path);
    std::vector<std::string> added, already;
    for (const auto& tag : tags) {
        co_await check_account(state, user_id);
        bool conflict = false;
        try {
            const meta::FileTag stored = co_await meta::insert_tag(*state.pool, path, tag);
            static_cast<void>(stored);
        } catch (const AppError& e) {
            // A conflict is an expected outcome here, meaning that the path already has the tag;
            // other errors go on to the caller.
            if (e.kind() != AppError::Kind::Conflict) throw;
            conflict = true;
        }
        (conflict ? already : added).push_back(tag);
    }
    // The tag list isn't empty at this point, so no additions means that every insert met a
    // conflict.
    if (added.empty()) co_return path + " already had every one of those tags.";
    std::string text = "Tagged " + path + " with " + joined(added, ", ") + ".";
    if (!already.empty()) text += " It already had " + joined(already, ", ") + ".";
    co_return text;
}

// Works without checking that the path exists, so a tag can still be taken off a file that is gone
// from the disk.
awaitable<std::string> remove_tag(AppState& state, const std::string& user_id, const ToolArgs& args) {
    const std::string path = path_arg(args);
    const std::string tag = required_arg(args, "tag");
    co_await check_account(state, user_id);
    const std::vector<meta::FileTag> tags = co_await meta::tags_for_path(*state.pool, path);
    // Points into `tags`, which has to stay alive and unchanged until the answer is built.
    const meta::FileTag* found = nullptr;
    for (const auto& t : tags) {
        // Case is ignored for ASCII letters and the first match wins. The deletion goes by id and
        // the answer quotes the stored spelling: asking for "work" can remove "Work" and says so.
        if (equal_ascii_case(t.tag, tag)) {
            found = &t;
            break;
        }
    }
    if (!found) throw AppError::not_found(path + " has no tag \"" + tag + "\"");
    // Checked again because the lookup was awaited since the first check and this step changes
    // data.
    co_await check_account(state, user_id);
    const meta::Deleted deleted = co_await meta::delete_tag_by_id(*state.pool, found->id);
    static_cast<void>(deleted);
    co_return "Removed the tag \"" + found->tag + "\" from " + path + ".";
}

awaitable<std::string> set_rating(AppState& state, const std::string& user_id, const ToolArgs& args) {
    const std::string path = path_arg(args);
    const auto rating = i64_arg(args, "rating");
    // Only a missing rating is refused here; the function itself doesn't compare the number with
    // the range.
    if (!rating) throw AppError::bad_request("`rating` (1-5) is required");
    co_await ensure_exists(path);
    co_await check_account(state, user_id);
    const meta::FileRating stored = co_await meta::upsert_rating(*state.pool, path, *rating);
    // The answer is built from the stored row, not from the argument.
    co_return "Rated " + path + " " + stars(stored.rating) + " (" + std::to_string(stored.rating) + "/5).";
}

awaitable<std::string> add_comment(AppState& state, const std::string& user_id, const ToolArgs& args) {
    const std::string path = path_arg(args);
    const std::string body = required_arg(args, "body");
    co_await ensure_exists(path);
    // Takes the claims instead of just checking the account, because the comment is stored under
    // their `sub`. The name in the answer comes from the stored comment.
    const auth::Claims claims = co_await acting_claims(state, user_id);
    const meta::FileComment comment = co_await meta::insert_comment(*state.pool, claims.sub, path, body);
    co_return "Commented on " + path + " as " + comment.author_username + ".";
}

awaitable<std::string> add_bookmark(AppState& state, const std::string& user_id, const ToolArgs& args) {
    const std::string path = path_arg(args);
    // The path is looked up before the account check and the insert, as in the other tools that
    // add something, so a path that fails the lookup stores nothing.
    co_await ensure_exists(path);
    co_await check_account(state, user_id);
    const meta::Bookmark bookmark = co_await meta::insert_bookmark(*state.pool, path);
    static_cast<void>(bookmark);
    co_return "Bookmarked " + path + ".";
}

} // namespace corvila::mcp
