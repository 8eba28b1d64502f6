// The back end alone, headless, on a given port over given folders: what bench/http/run.sh
// points wrk at.
#include "app/backend.hpp"
#include "app/process.hpp"
#include "log/log.hpp"
#include "runtime/runtime.hpp"

#include <boost/asio/use_future.hpp>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <thread>

using namespace corvila;

// Starts the back end without a window, with its database, models, caches and configuration all
// under the data folder given. The process is prepared and logging silenced before the folder is
// created and the back end's coroutine is spawned on the global runtime. The port is printed and
// flushed once listening, so a script can wait for that line.
int main(int argc, char** argv) {
    if (argc < 4) {
        std::fprintf(stderr, "usage: %s <data dir> <static dir> <port>\n", argv[0]);
        return 2;
    }
    prepare_process();
    log::install_null_logger();
    const std::filesystem::path data = argv[1];
    std::filesystem::create_directories(data);
    BackendConfig config{
        .db_path = data / "data.db",
        .static_dir = argv[2],
        .ai_models_dir = data / "ai_models",
        .face_crops_dir = data / "face_crops",
        .heic_cache_dir = data / "heic_cache",
        .cloud_base_url = std::nullopt,
        .config_dir = data,
        .port = static_cast<std::uint16_t>(std::atoi(argv[3])),
        .on_listening = [](std::uint16_t port) { std::printf("listening on %u\n", port), std::fflush(stdout); },
        .peer = {},
        .window_events = {},
    };
    auto done = asio::co_spawn(Runtime::global().io(), init_backend(std::move(config)), asio::use_future);
    try {
        // Blocks main until the coroutine ends; its exception resurfaces here and becomes exit
        // code 1.
        done.get();
    } catch (const std::exception& e) {
        std::fprintf(stderr, "%s\n", e.what());
        return 1;
    }
}
