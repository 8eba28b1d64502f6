/*
 * Counts the AI's rows, deletes them, then renews the face crops folder on the blocking pool and
 * answers with the counts taken beforehand.
 */
#include "ai/reset.hpp"

#include "db/answered.hpp"
#include "fs/ops/make_directories.hpp"
#include "fs/ops/remove_tree.hpp"
#include "fs/sys_path.hpp"
#include "fs/task.hpp"

namespace corvila::ai {

awaitable<AiResetCounts> reset_ai_data(db::Pool& pool, const AiState& ai) {
    const AiResetCounts counts = co_await db::with_answered_errors(pool, [](db::Connection& c) {
        auto count = [&c](const char* sql) { return c.query_one(sql).get<std::int64_t>(0); };
        AiResetCounts n;
        n.faces_deleted = count("SELECT COUNT(*) FROM faces");
        n.people_deleted = count("SELECT COUNT(*) FROM people");
        n.tags_deleted = count("SELECT COUNT(*) FROM file_tags WHERE source = 'ai'");
        // People first: their cover faces refer to `faces`.
        c.execute("DELETE FROM people");
        c.execute("DELETE FROM faces");
        c.execute("DELETE FROM file_tags WHERE source = 'ai'");
        // This has to follow the tag delete above: a tag only the AI had given is gone from
        // file_tags by now, so its category goes too. Run earlier, it would keep that category.
        c.execute("DELETE FROM tag_categories WHERE tag NOT IN (SELECT DISTINCT tag FROM file_tags)");
        c.execute("DELETE FROM scan_queue");
        return n;
    });
    auto renew_crops = [&ai] {
        // Caught separately, so that a failed removal still leads on to making the folder.
        try {
            fs::remove_tree(fs::SysPath(ai.face_crops_dir.string()));
        } catch (const std::exception&) {}
        fs::make_directories(ai.face_crops_dir.string(), 0700);
    };
    // The rows are already gone at this point, so a folder failure must not cost the caller the
    // counts.
    try {
        co_await fs::run_blocking(std::move(renew_crops));
    } catch (const std::exception&) {}
    co_return counts;
}

} // namespace corvila::ai
