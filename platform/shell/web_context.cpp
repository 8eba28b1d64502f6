#include "shell/shell_impl.hpp"

#include "shell/assets.hpp"
#include "shell/config.hpp"

#include <cerrno>

namespace corvila::shell {
namespace {

// Created here, 0700 like every folder of ours (WebKit would make it 0755): the
// cache holds HSTS data and the site's stored responses.
std::string webkit_folder(const std::filesystem::path& base) {
    if (base.empty()) return {};
    std::string folder = (base / "webkit").string();
    if (g_mkdir_with_parents(folder.c_str(), 0700) != 0)
        LOG.warn("couldn't create {}: {}", folder, g_strerror(errno));
    return folder;
}

const char* or_null(const std::string& s) { return s.empty() ? nullptr : s.c_str(); }

// Without a table every request answers "not found"; the window still comes up.
constexpr AssetTable NO_ASSETS{nullptr, 0};

} // namespace

WebKitWebContext* create_web_context(Shell::Impl& impl) {
    // Explicit folders, so corvila://localhost keeps its localStorage across starts.
    const std::string data = webkit_folder(impl.options.data_dir);
    const std::string cache = webkit_folder(impl.options.cache_dir);
    WebKitWebsiteDataManager* manager = webkit_website_data_manager_new(
        "base-data-directory", or_null(data), "base-cache-directory", or_null(cache), nullptr);
    WebKitWebContext* context = webkit_web_context_new_with_website_data_manager(manager);
    g_object_unref(manager);

    // Must be decided before the first view exists.
    const std::string problem = impl.sandbox_problem.get();
    if (problem.empty())
        webkit_web_context_set_sandbox_enabled(context, TRUE);
    else
        LOG.warn("web content runs without the WebKit sandbox: {}", problem);

    register_app_scheme(context, impl.options.assets ? *impl.options.assets : NO_ASSETS);
    return context;
}

} // namespace corvila::shell
