#include "app/run_app.hpp"

#include "app/setup.hpp"
#include "embedded/web_assets.hpp"
#include "legacy_identifier/legacy_identifier.hpp"
#include "log/log.hpp"
#include "platform/dirs/dirs.hpp"
#include "platform/shell/shell.hpp"
#include "runtime/fatal.hpp"

#include <cstring>
#include <exception>
#include <pthread.h>
#include <string>
#include <unistd.h>

namespace corvila {

namespace {

constexpr std::size_t CONFIG_STACK_BYTES = 8388608;

// The shell's configuration: constants only, and the setup hook.
shell::ShellOptions shell_context(std::uint16_t port) {
    shell::ShellOptions options;
    options.assets = &embedded::web_assets;
    options.setup = [port](shell::Shell& shell) { setup_app(shell, port); };
    // Unresolvable folders make the setup step panic before WebKit needs them.
    options.data_dir = dirs::app_dir(dirs::AppDir::data).value_or(std::filesystem::path());
    options.cache_dir = dirs::app_dir(dirs::AppDir::cache).value_or(std::filesystem::path());
    options.config_dir = dirs::app_dir(dirs::AppDir::config).value_or(std::filesystem::path());
    return options;
}

struct ConfigJob {
    std::uint16_t port;
    shell::ShellOptions result;
};

void* build_config(void* arg) {
    auto* job = static_cast<ConfigJob*>(arg);
    try {
        job->result = shell_context(job->port);
    } catch (const std::exception& e) {
        std::string line = std::string("shell configuration failed during creation: ") + e.what() + "\n";
        (void)!::write(STDERR_FILENO, line.data(), line.size());
        ::_exit(101);
    }
    return nullptr;
}

// Built on a thread of its own with a large stack, as the full configuration with its
// asset table is big.
shell::ShellOptions build_shell_config(std::uint16_t port) {
    ConfigJob job{port, {}};
    pthread_attr_t attr;
    pthread_attr_init(&attr);
    pthread_attr_setstacksize(&attr, CONFIG_STACK_BYTES);
    pthread_t thread;
    int rc = pthread_create(&thread, &attr, build_config, &job);
    pthread_attr_destroy(&attr);
    if (rc != 0) fatal("unable to create thread with 8MiB stack", std::strerror(rc));
    pthread_join(thread, nullptr);
    return std::move(job.result);
}

} // namespace

void run_app(AppOptions options) {
    log::install_desktop_logger();
    legacy_identifier::move_legacy_app_data();
    shell::run_shell(build_shell_config(options.port));
}

} // namespace corvila
