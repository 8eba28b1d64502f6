#pragma once
// The shell's fixed settings: identity, the window, its icon and the pages it trusts.
// The commands the pages may call are the table of commands.cpp.
#include <array>
#include <cstdint>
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

struct Identity {
    std::string_view product_name;
    std::string_view version;
    std::string_view identifier;
    std::string_view package_name;
    std::string_view package_version;
    std::string_view bundle_type;
};

inline constexpr Identity IDENTITY{"Corvila", "1.0.0", APP_ID, "qx-corvila", "1.0.0", "deb"};

inline constexpr int ICON_SIZE = 32;
using IconPixels = std::array<std::uint8_t, ICON_SIZE * ICON_SIZE * 4>;

// The window icon, 32x32 RGBA rows of 128 bytes: a rounded square in the app's blue.
constexpr IconPixels make_window_icon() {
    IconPixels px{};
    for (int y = 0; y < ICON_SIZE; ++y)
        for (int x = 0; x < ICON_SIZE; ++x) {
            const int dx = x < 6 ? 6 - x : x > 25 ? x - 25 : 0;
            const int dy = y < 6 ? 6 - y : y > 25 ? y - 25 : 0;
            const bool inside = x >= 1 && x <= 30 && y >= 1 && y <= 30 && dx * dx + dy * dy <= 30;
            const bool mark = x >= 10 && x <= 21 && y >= 10 && y <= 21 && !(x >= 14 && y >= 14);
            const auto i = static_cast<std::size_t>((y * ICON_SIZE + x) * 4);
            px[i] = mark ? 255 : 36;
            px[i + 1] = mark ? 255 : 99;
            px[i + 2] = mark ? 255 : 235;
            px[i + 3] = inside ? 255 : 0;
        }
    return px;
}

inline constexpr IconPixels WINDOW_ICON = make_window_icon();

// What the window loads first. A development build, or CORVILA_DEV_URL set and not
// empty, loads the front end's development server: the variable's value when it is an
// http(s) URL, else DEV_SERVER_URL. `dev_url_env` is the variable's value or null.
std::string start_url(const char* dev_url_env, bool dev_build);

// The URI prefixes of the pages that are the app's own: the app's scheme, and the
// start page's origin when the window starts elsewhere (a development server).
std::array<std::string, 2> app_prefixes(const std::string& start_url);

// Whether this is a development build (CMake option CORVILA_DEV_BUILD).
bool dev_build();

} // namespace corvila::shell
