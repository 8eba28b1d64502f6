#include "platform/shell/config.hpp"

namespace corvila::shell {

bool dev_build() {
#ifdef CORVILA_DEV_BUILD
    return true;
#else
    return false;
#endif
}

std::string start_url(const char* dev_url_env, bool dev_build) {
    const std::string_view env = dev_url_env ? dev_url_env : "";
    if (env.starts_with("http://") || env.starts_with("https://")) return std::string(env);
    if (!env.empty() || dev_build) return std::string(DEV_SERVER_URL);
    return std::string(APP_URL);
}

} // namespace corvila::shell
