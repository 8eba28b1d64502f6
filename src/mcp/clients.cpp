/*
 * Connects and disconnects assistant clients by editing their configuration files and keeping the
 * matching access tokens in step. A fixed table describes each client, and small helpers derive
 * from its row the file path, the token name and the server entry. Listing only looks at the file
 * system, while connecting and disconnecting also change the mcp_tokens table through the pool.
 * File work goes through fs::run_blocking. In both changes the file is written before the earlier
 * tokens are deleted, so a failed write leaves the client with the token it had.
 */
#include "mcp/clients.hpp"

#include "error/app_error.hpp"
#include "fs/names.hpp"
#include "fs/task.hpp"
#include "log/log.hpp"
#include "mcp/client_config.hpp"
#include "mcp/current_exe.hpp"
#include "mcp/error_text.hpp"
#include "mcp/local_api.hpp"
#include "mcp/tokens.hpp"
#include "util/utf8.hpp"

#include <sys/stat.h>

#include <cstdlib>
#include <exception>
#include <string_view>

namespace corvila::mcp {

namespace {

const log::Target LOG{"qx_corvila_lib::mcp::clients"};

// With http the client reaches the endpoint's URL itself; with command it starts our executable,
// which gets the same URL as an argument. The choice decides the entry's shape and whether it can
// go out of date.
enum class Form { http, command };

struct Client {
    std::string_view id;
    std::string_view label;
    std::string_view config; // relative to the home folder
    Form form;
    bool file_detects;       // something at the file's path means installed
    std::string_view folder; // a folder here, relative to the home folder, does too
    std::string_view after_saving;
};

// Listing follows this order. The rows have static lifetime, so the coroutines below can hold a
// reference to one across a co_await.
constexpr Client CLIENTS[] = {
    {"claude_code", "Claude Code", ".claude.json", Form::http, true, ".claude",
     "New Claude Code sessions have Corvila (in a running one, reconnect it from /mcp)."},
    {"claude_app", "Claude app", "Library/Application Support/Claude/claude_desktop_config.json", Form::command, false,
     "Library/Application Support/Claude", "Quit and reopen the Claude app to load Corvila."},
};

// Goes into the listed preview, so listing creates no token and reveals none.
constexpr std::string_view PREVIEW_TOKEN = "cvl_… (created when you save)";

const Client& parse_client_id(const std::string& id) {
    for (const auto& client : CLIENTS)
        if (client.id == id) return client;
    throw AppError::not_found("unknown client: " + id);
}

std::string client_home_dir() {
    for (const char* name : {"HOME", "USERPROFILE"})
        if (const char* home = std::getenv(name)) return home;
    throw AppError::internal("couldn't find the home folder");
}

std::string client_config_path(const Client& client, const std::string& home) { return fs::join(home, client.config); }

// Tokens are later found for deletion by this name, so a changed label or suffix leaves the ones
// made before it unmatched.
std::string client_token_name(const Client& client) { return std::string(client.label) + " (set up by Corvila)"; }

nlohmann::ordered_json build_server_entry(const Client& client, std::string_view token) {
    const std::string url = local_mcp_url();
    const std::string bearer = "Bearer " + std::string(token);
    if (client.form == Form::http) return {{"type", "http"}, {"url", url}, {"headers", {{"Authorization", bearer}}}};
    // The token goes into the environment rather than the arguments, which process listings show.
    return {{"command", current_exe_string()},
            {"args", nlohmann::ordered_json::array({"mcp-bridge", url})},
            {"env", {{"CORVILA_AUTH", bearer}}}};
}

bool is_folder(const std::string& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// For a client without file_detects the file counts for nothing by itself, and the folder decides.
// Both checks follow links, so a dangling one is no sign of the client.
bool detected(const Client& client, const std::string& home, const std::string& path) {
    struct stat st {};
    return (client.file_detects && ::stat(path.c_str(), &st) == 0) || is_folder(fs::join(home, client.folder));
}

// Only the bridge's entry names an executable, which moves when the app does.
bool outdated(const Client& client, const nlohmann::ordered_json& entry) {
    if (client.form != Form::command) return false;
    const auto command = entry.find("command"); // end() too when the entry is no object
    // A missing, non-string or different command counts as outdated; connecting again writes the
    // present path.
    return command == entry.end() || !command->is_string() || command->get<std::string>() != current_exe_string();
}

ClientStatus client_status(const Client& client, const std::string& home) {
    const std::string path = client_config_path(client, home);
    // Filled before the file is read, so a file that fails to read is still listed with its path,
    // detection and preview.
    ClientStatus status{
        .id = std::string(client.id),
        .name = std::string(client.label),
        .config_path = util::lossy_utf8(path),
        .detected = detected(client, home, path),
        .preview = pretty_json({{"corvila", build_server_entry(client, PREVIEW_TOKEN)}}),
        .after_saving = std::string(client.after_saving),
    };
    try {
        const auto config = read_client_config(path);
        if (const auto* entry = find_server_entry(config)) {
            status.configured = true;
            status.outdated = outdated(client, *entry);
        }
    } catch (const AppError& e) {
        status.error = setup_error_text(e);
    }
    return status;
}

// With `keep` the token of that id survives; without it all of the user's personal tokens under
// the client's name go.
awaitable<void> delete_client_tokens(db::Pool& pool, const std::string& user_id, const Client& client,
                                     const std::optional<std::string>& keep = std::nullopt) {
    const std::string name = client_token_name(client);
    co_await pool.with([&](db::Connection& c) {
        return keep ? c.execute("DELETE FROM mcp_tokens WHERE user_id = $1 AND kind = 'personal' AND name = $2 "
                                "AND id <> $3",
                                user_id, name, *keep)
                    : c.execute("DELETE FROM mcp_tokens WHERE user_id = $1 AND kind = 'personal' AND name = $2",
                                user_id, name);
    });
}

// The token of a connect whose file was never written: nothing holds it.
awaitable<void> forget_token(db::Pool& pool, const std::string& user_id, const std::string& id) {
    // A failure here is logged and swallowed, so the caller can still rethrow the write error that
    // led here.
    try {
        co_await delete_connection(pool, user_id, id);
    } catch (const std::exception& e) {
        LOG.warn("couldn't delete the unused access token {}: {}", id, e.what());
    }
}

std::optional<std::string> shown(const std::optional<std::string>& path) {
    if (!path) return std::nullopt;
    return util::lossy_utf8(*path);
}

} // namespace

awaitable<std::vector<ClientStatus>> list_clients() {
    const std::string home = client_home_dir();
    auto statuses = [&home] {
        std::vector<ClientStatus> all;
        for (const auto& client : CLIENTS)
            all.push_back(client_status(client, home));
        return all;
    };
    co_return co_await fs::run_blocking(statuses);
}

awaitable<SetupResponse> connect_client(db::Pool& pool, std::string user_id, std::string client_id) {
    const Client& client = parse_client_id(client_id);
    const std::string path = client_config_path(client, client_home_dir());
    auto read = [&path] { return read_client_config(path); };
    // Read before any token is made: a file that cannot be read or parsed ends the request with
    // nothing to undo.
    nlohmann::ordered_json config = co_await fs::run_blocking(read);

    // The new token goes into the file before the earlier ones go: a failure on the way
    // leaves the file, and the token the assistant holds, as they were.
    const CreatedToken token = co_await create_personal_token(pool, user_id, client_token_name(client));
    set_server_entry(config, build_server_entry(client, token.token));
    std::optional<std::string> backup;
    // C++ allows no co_await inside a catch block, so the exception is kept and the token deleted
    // after it.
    std::exception_ptr failed;
    try {
        auto write = [&path, &config] { return write_client_config(path, config); };
        backup = co_await fs::run_blocking(write);
    } catch (...) {
        failed = std::current_exception();
    }
    if (failed) {
        co_await forget_token(pool, user_id, token.id);
        std::rethrow_exception(failed);
    }
    co_await delete_client_tokens(pool, user_id, client, token.id);
    co_return SetupResponse{util::lossy_utf8(path), shown(backup)};
}

awaitable<SetupResponse> disconnect_client(db::Pool& pool, std::string user_id, std::string client_id) {
    const Client& client = parse_client_id(client_id);
    const std::string path = client_config_path(client, client_home_dir());
    auto remove = [&path]() -> std::optional<std::string> {
        auto config = read_client_config(path);
        if (!find_server_entry(config)) return std::nullopt; // nothing to write, no file made
        set_server_entry(config, std::nullopt);
        return write_client_config(path, config);
    };
    // An error here ends the request before the tokens go, so an entry still in the file keeps its
    // token. A file without an entry is no error, and the tokens go all the same.
    const std::optional<std::string> backup = co_await fs::run_blocking(remove);
    co_await delete_client_tokens(pool, user_id, client);
    co_return SetupResponse{util::lossy_utf8(path), shown(backup)};
}

} // namespace corvila::mcp
