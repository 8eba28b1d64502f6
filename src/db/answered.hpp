#pragma once
// A pooled call for the operations that answer users: a database failure reaches the
// caller as its AppError.
#include "db/error.hpp"
#include "db/pool.hpp"
#include "error/app_error.hpp"

#include <type_traits>

namespace corvila::db {

// fn(Connection&) on a pooled connection; a database failure becomes AppError::from_db
// (no row: 404 "resource not found", else 500 with the database's text).
template <typename Fn> awaitable<std::invoke_result_t<Fn&, Connection&>> with_answered_errors(Pool& pool, Fn fn) {
    try {
        co_return co_await pool.with(std::move(fn));
    } catch (const Error& e) {
        throw AppError::from_db(e);
    }
}

} // namespace corvila::db
