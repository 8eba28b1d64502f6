#pragma once
#include "runtime/asio.hpp"

#include <boost/asio/use_future.hpp>

namespace corvila::test {

// Runs one coroutine to its end on an io_context of its own; its value or exception.
template <typename T> T run(awaitable<T> task) {
    asio::io_context io;
    auto result = asio::co_spawn(io, std::move(task), asio::use_future);
    io.run();
    return result.get();
}

} // namespace corvila::test
