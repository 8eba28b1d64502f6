// Start-up time of the desktop app: from process start to the local API accepting
// connections, median of 10 runs, on a fresh data folder (migrations included) and on
// one left by an earlier start. Needs a display: run it through bench/startup/run.sh.
#include "support/subprocess.hpp"
#include "support/temp_dir.hpp"

#include <algorithm>
#include <cstdio>
#include <vector>

using namespace corvila::test;
using namespace std::chrono;

namespace {

double start_once(const std::filesystem::path& home, const TempDir& out) {
    auto env = current_environment();
    for (auto key : {"XDG_DATA_HOME", "XDG_CONFIG_HOME", "XDG_CACHE_HOME", "CORVILA_LOG"})
        env.erase(key);
    env.insert_or_assign("HOME", home.string());
    env.insert_or_assign("NO_AT_BRIDGE", std::string("1"));
    const auto port = free_port();
    const auto begin = steady_clock::now();
    Subprocess app({CORVILA_TEST_APP, std::to_string(port)}, env, out.path());
    if (!wait_for_port(port, seconds(30))) {
        std::fprintf(stderr, "the app did not listen: %s\n", app.stderr_text().c_str());
        std::exit(1);
    }
    return duration<double, std::milli>(steady_clock::now() - begin).count();
}

double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v.size() % 2 ? v[v.size() / 2] : (v[v.size() / 2 - 1] + v[v.size() / 2]) / 2;
}

} // namespace

int main() {
    constexpr int RUNS = 10;
    TempDir out;
    std::vector<double> fresh, warm;
    for (int i = 0; i < RUNS; ++i) {
        TempDir home;
        fresh.push_back(start_once(home.path(), out));
        warm.push_back(start_once(home.path(), out));
    }
    std::printf("startup to listening, median of %d: fresh data folder %.1f ms, existing data folder %.1f ms\n", RUNS,
                median(fresh), median(warm));
}
