#pragma once
// The tools over real files and a real data.db: a temporary HOME whose name holds a
// blank, "_", "%" and a non-ASCII letter, with files of known sizes and times, a
// dotfile, a UTF-16 file, a link to a folder and a FIFO; tags, ratings, a group,
// comments, faces, bookmarks and saved searches; and a window that records its events.
#include "auth/auth_db.hpp"
#include "fs/disks/home_env.hpp"
#include "mcp/tool_frame.hpp"
#include "state/window_events.hpp"

#include <nlohmann/json.hpp>

#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace corvila::test {

// Keeps each event as "name payload", and "raise" for each raise.
class RecordingWindow final : public WindowEvents {
public:
    bool ready() const override { return true; }
    void emit(const std::string& name, const std::string& payload) override;
    void raise_main_window() override { log.push_back("raise"); }

    std::optional<std::string> refusal; // emit throws this text when set
    std::vector<std::string> log;
};

struct ToolCase {
    const char* tool;
    std::string args; // JSON; "{home}" stands for the home folder
    std::string text; // "{home}" likewise
    bool is_error = false;
};

class ToolsTest : public MigratedDb {
protected:
    // 2024-05-01T10:20:30Z: every fixture entry's modification time.
    static constexpr long FIXED_TIME = 1714558830;
    static constexpr const char* FIXED_SHORT = "2024-05-01 10:20";

    void SetUp() override;

    // A state whose window is `window` (none: no application handle).
    void use_window(std::shared_ptr<WindowEvents> window);

    mcp::ToolResult call(const std::string& name, const std::string& args_json = "{}");
    // Runs each case, naming the failed ones.
    void expect_cases(const std::vector<ToolCase>& cases);

    // "{home}" replaced by the home folder.
    std::string at_home(std::string text) const;
    std::string home_path(const std::string& name) const { return home.string() + "/" + name; }
    void set_fixed_time(const std::filesystem::path& path) const;
    void delete_account();

    HomeEnv home_env;
    std::filesystem::path home;
    std::shared_ptr<RecordingWindow> window = std::make_shared<RecordingWindow>();
    std::shared_ptr<AppState> state;
};

} // namespace corvila::test
