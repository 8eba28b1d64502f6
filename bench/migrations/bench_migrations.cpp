/*
 * Measures the migrations in two situations: on an empty database, where just run_migrations is
 * timed, and on a migrated one, where opening the database is timed too. Each benchmark works in a
 * temporary folder that is removed when it ends, and closes its pool with the timer paused.
 */
#include "db/migrate.hpp"
#include "support/run_async.hpp"

#include <benchmark/benchmark.h>
#include <boost/asio/use_future.hpp>

#include <cstdlib>
#include <filesystem>

using namespace corvila;

using corvila::test::run;

namespace {

// A folder of its own next to where data.db would live (same file system as /tmp).
struct Folder {
    // mkdtemp replaces the X's in the string itself, so the path is taken from it afterwards.
    Folder() {
        std::string pattern = (std::filesystem::temp_directory_path() / "corvila-bench-XXXXXX").string();
        if (!::mkdtemp(pattern.data())) std::abort();
        path = pattern;
    }
    ~Folder() { std::filesystem::remove_all(path); }
    // Removes entries without descending, which suits the flat files of a database; a folder with
    // content would make it throw.
    void clear() {
        for (const auto& entry : std::filesystem::directory_iterator(path))
            std::filesystem::remove(entry.path());
    }
    std::filesystem::path path;
};

void BM_MigrateFreshDatabase(benchmark::State& state) {
    Folder folder;
    for (auto _ : state) {
        state.PauseTiming();
        // Deletes the previous turn's database, so each turn migrates from nothing.
        folder.clear();
        auto pool = run(db::open_database(folder.path / "data.db"));
        state.ResumeTiming();

        run(db::run_migrations(*pool));

        state.PauseTiming();
        // Closes the database before the next turn deletes its files.
        pool.reset();
        state.ResumeTiming();
    }
}
BENCHMARK(BM_MigrateFreshDatabase)->Unit(benchmark::kMillisecond)->Repetitions(5)->ReportAggregatesOnly(true);

// What every later start pays: open, read the records, compare 14 checksums.
void BM_OpenAndCheckUpToDateDatabase(benchmark::State& state) {
    Folder folder;
    // Migrates once outside the loop; the temporary pool is gone at the end of this statement, so
    // the loop opens a closed, finished database.
    run(db::run_migrations(*run(db::open_database(folder.path / "data.db"))));
    for (auto _ : state) {
        auto pool = run(db::open_database(folder.path / "data.db"));
        run(db::run_migrations(*pool));
        state.PauseTiming();
        pool.reset();
        state.ResumeTiming();
    }
}
BENCHMARK(BM_OpenAndCheckUpToDateDatabase)->Unit(benchmark::kMillisecond)->Repetitions(5)->ReportAggregatesOnly(true);

} // namespace
