// best_person_match of one query embedding against a prepared data.db: the median time
// of one call over a number of calls, and the answer.
#include "ai/faces/match.hpp"

#include <boost/asio/use_future.hpp>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <vector>

using namespace corvila;

namespace {

awaitable<void> run(std::filesystem::path db_path, ai::faces::Embedding query, int runs) {
    auto pool = co_await db::open_database(db_path);
    std::vector<double> seconds;
    std::optional<std::string> answer;
    for (int i = 0; i <= runs; ++i) { // the first call warms the page cache and the pool
        const auto start = std::chrono::steady_clock::now();
        answer = co_await ai::faces::best_person_match(*pool, query);
        const std::chrono::duration<double> took = std::chrono::steady_clock::now() - start;
        if (i > 0) seconds.push_back(took.count());
    }
    std::sort(seconds.begin(), seconds.end());
    std::printf("%.6f %s\n", seconds[seconds.size() / 2], answer ? answer->c_str() : "none");
}

} // namespace

int main(int argc, char** argv) {
    if (argc < 4) {
        std::fprintf(stderr, "usage: %s <data.db> <query: 512 bytes> <runs>\n", argv[0]);
        return 2;
    }
    std::ifstream in(argv[2], std::ios::binary);
    const std::vector<char> bytes{std::istreambuf_iterator<char>(in), {}};
    ai::faces::Embedding query{};
    if (bytes.size() != sizeof query) {
        std::fprintf(stderr, "the query must be %zu bytes\n", sizeof query);
        return 2;
    }
    std::memcpy(query.data(), bytes.data(), sizeof query);
    asio::io_context io;
    auto done = asio::co_spawn(io, run(argv[1], query, std::max(1, std::atoi(argv[3]))), asio::use_future);
    io.run();
    done.get();
}
