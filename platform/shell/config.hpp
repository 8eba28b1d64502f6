#pragma once
// The shell's fixed settings. Later the full configuration (permissions, plugins,
// several windows) grows from here.
#include <string>
#include <string_view>

namespace corvila::shell {

inline constexpr std::string_view APP_ID = "com.ombrant.corvila";
inline constexpr std::string_view SCHEME = "corvila";
inline constexpr std::string_view APP_URL = "corvila://localhost/";
inline constexpr std::string_view DEV_SERVER_URL = "http://127.0.0.1:1420/";

struct WindowConfig {
    const char* label;
    const char* title;
    int width;
    int height;
    int min_width;
    int min_height;
};

inline constexpr WindowConfig MAIN_WINDOW{"main", "Corvila", 1400, 900, 800, 600};

// What the window loads first. A development build, or CORVILA_DEV_URL set and not
// empty, loads the front end's development server: the variable's value when it is an
// http(s) URL, else DEV_SERVER_URL. `dev_url_env` is the variable's value or null.
std::string start_url(const char* dev_url_env, bool dev_build);

// Whether this is a development build (CMake option CORVILA_DEV_BUILD).
bool dev_build();

} // namespace corvila::shell
