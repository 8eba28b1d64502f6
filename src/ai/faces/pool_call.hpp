#pragma once
// The faces and people operations run their statements on one pooled connection, on the
// blocking pool; a database failure reaches the caller as its AppError.
#include "db/error.hpp"
#include "db/pool.hpp"
#include "error/app_error.hpp"

#include <type_traits>

namespace corvila::ai::faces {

template <typename Fn> awaitable<std::invoke_result_t<Fn&, db::Connection&>> on_pool(db::Pool& pool, Fn fn) {
    auto answered = [&fn](db::Connection& c) {
        try {
            return fn(c);
        } catch (const db::Error& e) {
            throw AppError::from_db(e);
        }
    };
    co_return co_await pool.with(answered);
}

} // namespace corvila::ai::faces
