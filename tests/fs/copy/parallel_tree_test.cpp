#include "fs/copy/parallel_tree.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <stdexcept>
#include <thread>

using namespace corvila;
using namespace std::chrono_literals;

// The helper threads are already waiting when the caller's own first task ends last: they
// must still be let go, or run never returns.
TEST(ParallelTree, ReturnsWhenTheCallersFirstTaskEndsAfterAllOthers) {
    fs::ParallelTree tree(4);
    std::atomic<int> ran{0};
    tree.run([&](unsigned) {
        for (int i = 0; i < 3; ++i)
            tree.hand_out([&](unsigned) { ++ran; });
        while (ran.load() < 3)
            std::this_thread::yield();
        std::this_thread::sleep_for(50ms); // the helpers go back to waiting
    });
    EXPECT_EQ(ran.load(), 3);
}

TEST(ParallelTree, TheFirstFailureIsRethrownAndLaterTasksAreDropped) {
    fs::ParallelTree tree(2);
    std::atomic<int> ran{0};
    EXPECT_THROW(tree.run([&](unsigned) {
        tree.hand_out([&](unsigned) { throw std::runtime_error("first"); });
        while (!tree.stopped().load())
            std::this_thread::yield();
        tree.hand_out([&](unsigned) { ++ran; });
    }),
                 std::runtime_error);
    EXPECT_EQ(ran.load(), 0);
}
