#pragma once
#include "runtime/asio.hpp"

#include <mutex>
#include <type_traits>
#include <utility>

namespace corvila {

namespace detail {
template <typename T> struct is_awaitable : std::false_type {};
template <typename T, typename E> struct is_awaitable<asio::awaitable<T, E>> : std::true_type {};
} // namespace detail

// A value reached only under its mutex, for one plain operation at a time. The callable
// cannot be a coroutine, so the lock is never held across a suspension point, a
// database statement or a network call.
template <typename T> class Guarded {
public:
    Guarded() = default;
    explicit Guarded(T value) : value_(std::move(value)) {}

    template <typename Fn> decltype(auto) with(Fn&& fn) {
        using R = std::invoke_result_t<Fn, T&>;
        static_assert(!detail::is_awaitable<std::remove_cvref_t<R>>::value,
                      "a Guarded value must not be held across a suspension point");
        std::lock_guard lock(mutex_);
        return std::forward<Fn>(fn)(value_);
    }

    template <typename Fn> decltype(auto) with(Fn&& fn) const {
        using R = std::invoke_result_t<Fn, const T&>;
        static_assert(!detail::is_awaitable<std::remove_cvref_t<R>>::value,
                      "a Guarded value must not be held across a suspension point");
        std::lock_guard lock(mutex_);
        return std::forward<Fn>(fn)(value_);
    }

private:
    mutable std::mutex mutex_;
    T value_{};
};

} // namespace corvila
