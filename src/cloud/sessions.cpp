#include "cloud/sessions.hpp"

#include "util/time.hpp"

namespace corvila::cloud {

awaitable<std::map<std::string, std::string>> load_cloud_sessions(db::Pool& pool) {
    try {
        co_await pool.with([](db::Connection& c) {
            // RFC 3339 in UTC with one offset compares correctly as text.
            c.execute("DELETE FROM cloud_sessions WHERE expires_at <= $1", util::now_rfc3339());
        });
    } catch (const db::Error&) {
    }
    try {
        co_return co_await pool.with([](db::Connection& c) {
            std::map<std::string, std::string> tokens;
            for (const auto& row : c.query("SELECT user_id, token FROM cloud_sessions"))
                tokens[row.get<std::string>("user_id")] = row.get<std::string>("token");
            return tokens;
        });
    } catch (const db::Error&) {
        co_return std::map<std::string, std::string>{};
    }
}

} // namespace corvila::cloud
