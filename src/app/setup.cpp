/*
 * Prepares the application's folders and then launches the back end as a detached task. The data,
 * static and config folders are resolved and created in turn, and a failure goes to fatal. The
 * configuration is put together last, since its paths and the cloud address depend on those
 * folders.
 */
#include "app/setup.hpp"

#include "app/backend.hpp"
#include "app/shell_events.hpp"
#include "cloud_config/cloud_config.hpp"
#include "platform/dirs/dirs.hpp"
#include "platform/shell/app_handle.hpp"
#include "runtime/fatal.hpp"
#include "runtime/runtime.hpp"

namespace corvila {

namespace fs = std::filesystem;

namespace {

void create_or_panic(const fs::path& dir, const char* message) {
    if (auto ec = dirs::create_dirs_0700(dir)) fatal(message, ec.message());
}

} // namespace

void setup_app(shell::Shell& shell, std::uint16_t port) {
    // Set before the back end starts, because the ShellWindowEvents given to it below looks this
    // handle up on each call.
    shell::set_app_handle(&shell);

    auto data_dir = dirs::app_dir(dirs::AppDir::data);
    // The dereferences below rely on fatal not returning.
    if (!data_dir) fatal("failed to resolve app data dir", dirs::unresolved_reason(dirs::AppDir::data));
    create_or_panic(*data_dir, "failed to create app data dir");
    const fs::path db_path = *data_dir / "data.db";
    const fs::path static_dir = *data_dir / "static";
    create_or_panic(static_dir, "failed to create static dir");

    auto config_dir = dirs::app_dir(dirs::AppDir::config);
    if (!config_dir) fatal("failed to resolve app config dir", dirs::unresolved_reason(dirs::AppDir::config));
    create_or_panic(*config_dir, "failed to create app config dir");

    // The model, face crop and HEIC cache folders are only named here, not created.
    BackendConfig backend{
        .db_path = db_path,
        .static_dir = static_dir,
        .ai_models_dir = *data_dir / "ai_models",
        .face_crops_dir = *data_dir / "face_crops",
        .heic_cache_dir = *data_dir / "heic_cache",
        .cloud_base_url = cloud_config::load_cloud_config(*config_dir),
        .config_dir = *config_dir,
        .port = port,
        .on_listening = {},
        .peer = {},
        .window_events = std::make_shared<ShellWindowEvents>(),
    };
    spawn_detached(Runtime::global().executor(), init_backend(std::move(backend)), "backend");
}

} // namespace corvila
