#pragma once
// The one place that pulls in Boost.Asio. Boost 1.74's awaitable uses std::exchange
// without including <utility>, so it must come first.
#include <utility>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

namespace corvila {
namespace asio = boost::asio;
template <typename T = void> using awaitable = asio::awaitable<T>;
using asio::use_awaitable;
} // namespace corvila
