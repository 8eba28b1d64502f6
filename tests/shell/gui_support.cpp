#include "gui_support.hpp"

#include <gtest/gtest.h>

#include <memory>

namespace corvila::shell::test {

bool spin_until(const std::function<bool()>& done, std::chrono::milliseconds timeout) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    // A ticking source, so a blocking iteration always comes back to look at `done`.
    const guint tick = g_timeout_add(10, [](gpointer) -> gboolean { return G_SOURCE_CONTINUE; }, nullptr);
    bool ok;
    while (!(ok = done()) && std::chrono::steady_clock::now() < deadline) g_main_context_iteration(nullptr, TRUE);
    g_source_remove(tick);
    return ok;
}

void spin_for(std::chrono::milliseconds d) {
    const auto until = std::chrono::steady_clock::now() + d;
    spin_until([&] { return std::chrono::steady_clock::now() >= until; }, d + std::chrono::seconds(1));
}

namespace {
struct JsCall {
    bool done = false;
    std::optional<std::string> value;
    std::string error;
};
} // namespace

std::optional<std::string> run_js(const char* body) {
    auto call = std::make_shared<JsCall>();
    webkit_web_view_call_async_javascript_function(
        view(), body, -1, nullptr, nullptr, nullptr, nullptr,
        [](GObject* view, GAsyncResult* result, gpointer data) {
            std::unique_ptr<std::shared_ptr<JsCall>> owner(static_cast<std::shared_ptr<JsCall>*>(data));
            JsCall& c = **owner;
            GError* error = nullptr;
            if (JSCValue* v = webkit_web_view_call_async_javascript_function_finish(WEBKIT_WEB_VIEW(view), result, &error)) {
                char* text = jsc_value_to_string(v);
                c.value = text;
                g_free(text);
                g_object_unref(v);
            } else {
                c.error = error->message;
                g_error_free(error);
            }
            c.done = true;
        },
        new std::shared_ptr<JsCall>(call));
    if (!spin_until([&] { return call->done; })) {
        ADD_FAILURE() << "script did not finish: " << body;
        return std::nullopt;
    }
    if (!call->value) ADD_FAILURE() << "script failed: " << call->error << "\n" << body;
    return call->value;
}

} // namespace corvila::shell::test
