/*
 * Serves the embedded assets to WebKit under the app's scheme. on_request finds the asset for a
 * path and starts a task; a worker thread decompresses it, and respond, back on the main thread,
 * wraps the bytes in a response or reports the error. Assets are passed along as bare pointers
 * into the table, so the table must outlive the context and any task still running.
 */
#include "platform/shell/webview/webview.hpp"

#include "platform/shell/assets.hpp"
#include "platform/shell/config.hpp"

namespace corvila::shell::webview {
namespace {

void finish_with_error(WebKitURISchemeRequest* request, const std::string& message) {
    // WebKit takes its own copy of the error, so it is freed here after the request is finished.
    GError* error = g_error_new_literal(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, message.c_str());
    webkit_uri_scheme_request_finish_error(request, error);
    g_error_free(error);
}

// Off the main thread: a large bundle takes milliseconds to decompress.
void decompress_in_thread(GTask* task, gpointer, gpointer data, GCancellable*) {
    const auto& asset = *static_cast<const Asset*>(data);
    // The bytes move into a heap string that the task owns until respond takes it; the deleter
    // covers a result nobody collects.
    if (auto bytes = decompress(asset))
        g_task_return_pointer(task, new std::string(std::move(*bytes)),
                              [](gpointer p) { delete static_cast<std::string*>(p); });
    else
        g_task_return_new_error(task, G_IO_ERROR, G_IO_ERROR_INVALID_DATA, "embedded %.*s is corrupt",
                                static_cast<int>(asset.key.size()), asset.key.data());
}

// Back on the main thread.
void respond(GObject* source, GAsyncResult* result, gpointer data) {
    auto* request = WEBKIT_URI_SCHEME_REQUEST(source);
    const auto& asset = *static_cast<const Asset*>(data);
    GError* error = nullptr;
    auto* bytes = static_cast<std::string*>(g_task_propagate_pointer(G_TASK(result), &error));
    // Null means failure only: an empty asset still arrives as a pointer to an empty string and is
    // served with size 0.
    if (!bytes) {
        log_error("couldn't serve {}: {}", asset.key, error->message);
        webkit_uri_scheme_request_finish_error(request, error);
        g_error_free(error);
        return;
    }
    const auto size = static_cast<gint64>(bytes->size());
    // Wraps the string without copying it. From here the bytes object owns it: the stream keeps
    // the bytes, the response keeps the stream, and the string is deleted when the last of them
    // lets go.
    GBytes* body = g_bytes_new_with_free_func(
        bytes->data(), bytes->size(), [](gpointer p) { delete static_cast<std::string*>(p); }, bytes);
    GInputStream* stream = g_memory_input_stream_new_from_bytes(body);
    g_bytes_unref(body);

    const std::string type(content_type_for(asset.key));
    WebKitURISchemeResponse* response = webkit_uri_scheme_response_new(stream, size);
    g_object_unref(stream);
    webkit_uri_scheme_response_set_status(response, 200, nullptr);
    webkit_uri_scheme_response_set_content_type(response, type.c_str());
    // The content type alone does not reach fetch(): its headers stay empty without this.
    SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
    soup_message_headers_append(headers, "Content-Type", type.c_str());
    // Takes ownership of the headers, which is why they aren't released here.
    webkit_uri_scheme_response_set_http_headers(response, headers);
    webkit_uri_scheme_request_finish_with_response(request, response);
    g_object_unref(response);
}

void on_request(WebKitURISchemeRequest* request, gpointer data) {
    const auto& assets = *static_cast<const AssetTable*>(data);
    const char* path = webkit_uri_scheme_request_get_path(request);
    // A request without a path is treated as one for the root.
    const Asset* asset = resolve_asset(assets, path ? path : "/");
    if (!asset) {
        log_error("no /index.html among the embedded assets");
        finish_with_error(request, "not found");
        return;
    }
    // Per request and never cached: the table stays the only copy in memory.
    GTask* task = g_task_new(request, nullptr, respond, const_cast<Asset*>(asset));
    // No destroy function, as the asset belongs to the table. The worker reads it from here, while
    // respond gets the same pointer as its callback data.
    g_task_set_task_data(task, const_cast<Asset*>(asset), nullptr);
    g_task_run_in_thread(task, decompress_in_thread);
    // The running task holds its own reference, and one to the request, until respond has been
    // called.
    g_object_unref(task);
}

} // namespace

void register_app_scheme(WebKitWebContext* context, const AssetTable& assets) {
    const std::string scheme(SCHEME);
    // The table's address is kept for later requests and nothing is copied, hence no destroy
    // function.
    webkit_web_context_register_uri_scheme(context, scheme.c_str(), on_request, const_cast<AssetTable*>(&assets),
                                           nullptr);
    // Keeps isSecureContext true for the page (crypto.subtle, clipboard and the like).
    webkit_security_manager_register_uri_scheme_as_secure(webkit_web_context_get_security_manager(context),
                                                          scheme.c_str());
}

} // namespace corvila::shell::webview
