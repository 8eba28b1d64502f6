/*
 * Decides which page the window loads first and which URI prefixes count as the app's own.
 */
#include "platform/shell/config.hpp"

namespace corvila::shell {

bool dev_build() {
#ifdef CORVILA_DEV_BUILD
    return true;
#else
    return false;
#endif
}

// A value such as "1" is no URL but still selects DEV_SERVER_URL, even in a release build.
std::string start_url(const char* dev_url_env, bool dev_build) {
    const std::string_view env = dev_url_env ? dev_url_env : "";
    if (env.starts_with("http://") || env.starts_with("https://")) return std::string(env);
    if (!env.empty() || dev_build) return std::string(DEV_SERVER_URL);
    return std::string(APP_URL);
}

std::array<std::string, 2> app_prefixes(const std::string& start_url) {
    std::array<std::string, 2> prefixes{std::string(APP_URL), {}};
    if (!start_url.starts_with(APP_URL)) {
        // scheme://host[:port]/ of the start page.
        const auto host = start_url.find("://");
        const auto slash = host == std::string::npos ? host : start_url.find('/', host + 3);
        prefixes[1] = slash == std::string::npos ? start_url + "/" : start_url.substr(0, slash + 1);
    }
    return prefixes;
}

} // namespace corvila::shell
