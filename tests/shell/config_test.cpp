#include "platform/shell/app_handle.hpp"
#include "platform/shell/config.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

namespace corvila::shell {
namespace {

TEST(StartUrl, ChoosesBetweenTheAppAndTheDevelopmentServer) {
    struct Case {
        const char* env;
        bool dev_build;
        const char* url;
    };
    const Case cases[] = {
        {nullptr, false, "corvila://localhost/"},
        {"", false, "corvila://localhost/"},                         // empty counts as unset
        {nullptr, true, "http://127.0.0.1:1420/"},                   // development build
        {"1", false, "http://127.0.0.1:1420/"},                      // set, not a URL
        {"http://127.0.0.1:5173/", false, "http://127.0.0.1:5173/"}, // its own server
        {"https://dev.example:8443/x", true, "https://dev.example:8443/x"},
        {"file:///etc/passwd", false, "http://127.0.0.1:1420/"}, // only http(s) is taken as given
    };
    for (const Case& c : cases)
        EXPECT_EQ(start_url(c.env, c.dev_build), c.url) << (c.env ? c.env : "(unset)");
}

// One process, one handle: the set is racy by nature, so race it.
TEST(AppHandle, FirstSetWinsAcrossThreads) {
    ASSERT_EQ(app_handle(), nullptr);
    static char slots[8];
    std::atomic<int> stored{0};
    std::vector<std::jthread> threads;
    for (char& slot : slots)
        threads.emplace_back([&, p = reinterpret_cast<Shell*>(&slot)] { stored += set_app_handle(p); });
    threads.clear();
    EXPECT_EQ(stored.load(), 1);
    Shell* winner = app_handle();
    ASSERT_NE(winner, nullptr);
    EXPECT_FALSE(set_app_handle(reinterpret_cast<Shell*>(&stored)));
    EXPECT_EQ(app_handle(), winner);
}

} // namespace
} // namespace corvila::shell
