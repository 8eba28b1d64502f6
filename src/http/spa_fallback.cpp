/*
 * Runs the wrapped handler first, then swaps a static 404 for the start page, read on the blocking
 * pool.
 */
#include "http/spa_fallback.hpp"

#include "runtime/co_blocking.hpp"

#include <fstream>
#include <optional>
#include <sstream>

namespace corvila::http {

awaitable<Response> spa_fallback(Request& request, const Handler& next, const std::filesystem::path& start_page) {
    // Taken before the handler runs, since it gets the request by mutable reference.
    const bool is_api = request.path().starts_with("/api");
    Response answer = co_await next(request);
    if (is_api || answer.status != 404 || !answer.from_static) co_return answer;
    auto page = co_await co_blocking([&]() -> std::optional<std::string> {
        std::ifstream in(start_page, std::ios::binary);
        if (!in) return std::nullopt;
        std::ostringstream bytes;
        bytes << in.rdbuf();
        if (in.bad()) return std::nullopt;
        return std::move(bytes).str();
    });
    if (!page) co_return answer;
    // A fresh 200 answer, so nothing of the 404, its headers included, carries over.
    co_return Response::text(200, std::move(*page), "text/html; charset=utf-8");
}

} // namespace corvila::http
