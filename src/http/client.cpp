/*
 * Performs blocking HTTP exchanges with libcurl. request and request_streamed describe the call in
 * an Exchange, and exchange turns that into an easy handle, whose callbacks fill the HttpResponse
 * while Transfer drives it. Transfer borrows a multi handle from the process-wide MultiPool, so
 * connections can be reused across calls and clients. A failed transfer is thrown as
 * HttpClientError, whose kind tells a failure to connect from the rest. request_async runs the
 * same path on a blocking thread.
 */
#include "http/client.hpp"

#include "runtime/co_blocking.hpp"

#include <curl/curl.h>
#include <dirent.h>
#include <fcntl.h>
#include <sys/socket.h>

#include <algorithm>
#include <cstdlib>
#include <memory>
#include <mutex>

namespace corvila::http {

namespace {

void global_init_once() {
    static std::once_flag once;
    // call_once leaves the flag unset when the lambda throws, so the next client tries the
    // initialisation again.
    std::call_once(once, [] {
        if (CURLcode rc = curl_global_init(CURL_GLOBAL_DEFAULT); rc != CURLE_OK) {
            throw HttpClientError(HttpClientError::Kind::Other, rc,
                                  std::string("libcurl failed to initialise: ") + curl_easy_strerror(rc));
        }
    });
}

// Folds ASCII letters only, whatever the locale; other bytes pass unchanged.
std::string to_lower(std::string_view text) {
    std::string out(text);
    std::transform(out.begin(), out.end(), out.begin(),
                   [](unsigned char c) { return static_cast<char>(c >= 'A' && c <= 'Z' ? c + 32 : c); });
    return out;
}

bool is_token_char(unsigned char c) {
    if (c >= '0' && c <= '9') return true;
    // Setting bit 0x20 folds upper case onto lower: 'A' (0x41) becomes 'a' (0x61). The neighbours
    // stay outside the range, as '@' becomes 0x60 and '[' becomes 0x7b.
    if ((c | 0x20) >= 'a' && (c | 0x20) <= 'z') return true;
    return std::string_view("!#$%&'*+-.^_`|~").find(static_cast<char>(c)) != std::string_view::npos;
}

// A value with CR or LF would let one header smuggle in others; other controls are
// invalid in a field value as well. Tab is allowed.
bool is_valid_value(std::string_view value) {
    return std::none_of(value.begin(), value.end(),
                        [](unsigned char c) { return (c < 0x20 && c != '\t') || c == 0x7f; });
}

// The code is CURLE_OK because no libcurl call failed. The message carries the header's name but
// not its value.
HttpClientError invalid_header(const std::string& name) {
    return HttpClientError(HttpClientError::Kind::Other, CURLE_OK,
                           "invalid header \"" + name + "\": not a valid header name or value");
}

// One deleter serves three handle types: the pointer's type picks the matching libcurl cleanup.
struct CurlDeleter {
    void operator()(CURL* h) const { curl_easy_cleanup(h); }
    void operator()(curl_slist* l) const { curl_slist_free_all(l); }
    void operator()(CURLU* u) const { curl_url_cleanup(u); }
};
using EasyHandle = std::unique_ptr<CURL, CurlDeleter>;
using HeaderList = std::unique_ptr<curl_slist, CurlDeleter>;
using UrlHandle = std::unique_ptr<CURLU, CurlDeleter>;

// Parsed up front, without libcurl's scheme guessing: "example" must not become
// "http://example/" and then fail as an unknown host, which reads as "can't connect".
UrlHandle parse_url(const std::string& url) {
    UrlHandle parsed(curl_url());
    if (!parsed) throw std::bad_alloc();
    if (CURLUcode rc = curl_url_set(parsed.get(), CURLUPART_URL, url.c_str(), 0); rc != CURLUE_OK) {
        throw HttpClientError(HttpClientError::Kind::Other, CURLE_URL_MALFORMAT,
                              std::string("invalid URL: ") + curl_url_strerror(rc));
    }
    return parsed;
}

// `raw_body`: a body without a declared type goes without one, not as libcurl's form type.
HeaderList build_header_list(const Headers& headers, bool raw_body) {
    HeaderList list;
    auto append = [&](const std::string& line) {
        // libcurl returns the head of the list, which from the second line on is the pointer
        // already held. It must be released before the reset, or the reset would free the very
        // list it is given. When the append fails, `list` still owns the earlier lines and frees
        // them.
        curl_slist* next = curl_slist_append(list.get(), line.c_str());
        if (!next) throw std::bad_alloc();
        (void)list.release();
        list.reset(next);
    };
    bool has_expect = false, has_type = false;
    for (const auto& [name, value] : headers) {
        bool name_ok =
            !name.empty() && std::all_of(name.begin(), name.end(), [](unsigned char c) { return is_token_char(c); });
        if (!name_ok || !is_valid_value(value)) throw invalid_header(name);
        has_expect = has_expect || to_lower(name) == "expect";
        has_type = has_type || to_lower(name) == "content-type";
        // "name:" with nothing but blanks after it would make libcurl drop the header;
        // "name;" sends it empty.
        bool blank = value.find_first_not_of(" \t") == std::string::npos;
        // "X-A" with "1" becomes "X-A: 1"; with "" or " " it becomes "X-A;".
        append(blank ? name + ";" : name + ": " + value);
    }
    // libcurl would otherwise wait up to a second for "100 Continue" on large bodies.
    if (!has_expect) append("Expect:");
    // A name with nothing after the colon removes libcurl's own header. exchange sets raw_body
    // only for a body read through read_body, so a body given as text without a type keeps the
    // form type.
    if (raw_body && !has_type) append("Content-Type:");
    return list;
}

size_t collect_body(char* data, size_t size, size_t count, void* user) {
    static_cast<std::string*>(user)->append(data, size * count);
    return size * count;
}

// Borrowed pointers into the frame of exchange, valid while its transfer runs.
struct StreamTarget {
    CURL* handle;
    HttpResponse* response;
    const HttpClient::BodySink* sink;
};

size_t stream_body(char* data, size_t size, size_t count, void* user) {
    auto& target = *static_cast<StreamTarget*>(user);
    // Filled in before the sink's first call, so it can tell an error page from the wanted
    // content. Later pieces find it set and skip the query.
    if (target.response->status == 0) {
        long status = 0;
        curl_easy_getinfo(target.handle, CURLINFO_RESPONSE_CODE, &status);
        target.response->status = static_cast<int>(status);
    }
    // Any other count than the one given stops the transfer.
    return (*target.sink)(*target.response, std::string_view(data, size * count)) ? size * count : 0;
}

struct HeadTarget {
    CURL* handle;
    HttpResponse* response;
    const std::function<bool(const HttpResponse&)>* on_head;
};

// libcurl passes one header line per call, line ending included, and an empty line after the last.
// Lines of one answer gather in response->headers until the next status line clears them.
size_t collect_header(char* data, size_t size, size_t count, void* user) {
    auto& target = *static_cast<HeadTarget*>(user);
    auto& headers = target.response->headers;
    std::string_view line(data, size * count);
    while (!line.empty() && (line.back() == '\n' || line.back() == '\r'))
        line.remove_suffix(1);
    auto trim = [](std::string_view s) {
        while (!s.empty() && (s.front() == ' ' || s.front() == '\t'))
            s.remove_prefix(1);
        while (!s.empty() && (s.back() == ' ' || s.back() == '\t'))
            s.remove_suffix(1);
        return s;
    };
    if (line.empty()) {
        // The end of a head: the final answer's unless informational (1xx) or redirected.
        long status = 0;
        curl_easy_getinfo(target.handle, CURLINFO_RESPONSE_CODE, &status);
        // With redirects followed, the head of a redirect (301, say) gets here too, so on_head can
        // run more than once per exchange, each time with that answer's status and headers.
        if (target.on_head && *target.on_head && status >= 200) {
            target.response->status = static_cast<int>(status);
            // Claiming 0 bytes of a non-empty line makes libcurl end the transfer with an error,
            // so a refusal by on_head surfaces as an exception from exchange.
            if (!(*target.on_head)(*target.response)) return 0;
        }
    } else if (line.starts_with("HTTP/")) {
        headers.clear(); // a new answer: after a redirect or "100 Continue"
    } else if (!line.empty() && (line.front() == ' ' || line.front() == '\t')) {
        // A line starting with a blank continues the previous value: "a" followed by "  b" gives
        // "a b". Without a previous header it is dropped.
        if (!headers.empty()) {
            headers.back().second += ' ';
            headers.back().second += trim(line);
        }
    } else if (auto colon = line.find(':'); colon != std::string_view::npos) {
        // Names are stored in lower case, which HttpResponse::header relies on. Only the first
        // colon splits, so a value may hold more of them, and repeated headers stay separate
        // entries.
        headers.emplace_back(to_lower(line.substr(0, colon)), std::string(trim(line.substr(colon + 1))));
    }
    return size * count;
}

struct BodyReader {
    const std::function<std::size_t(char*, std::size_t)>* read;
    std::uint64_t left;
};

// Hands out at most the declared size: with 10 bytes left and room for 16384, the reader is asked
// for 10. Once `left` is 0 the return value 0 tells libcurl that the body is complete.
size_t read_upload(char* buffer, size_t size, size_t count, void* user) {
    auto& reader = *static_cast<BodyReader*>(user);
    const std::size_t wanted = static_cast<std::size_t>(std::min<std::uint64_t>(size * count, reader.left));
    if (wanted == 0) return 0;
    std::size_t got = 0;
    // The callback is called from C code, which an exception must not pass through; it becomes an
    // abort instead.
    try {
        got = (*reader.read)(buffer, wanted);
    } catch (...) {
        return CURL_READFUNC_ABORT;
    }
    if (got == 0 || got > wanted) return CURL_READFUNC_ABORT; // ended early: a short body must not pass
    reader.left -= got;
    return got;
}

// A non-zero return makes libcurl abort the transfer. The progress numbers are not needed.
int check_stop(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
    return (*static_cast<const std::function<bool()>*>(user))() ? 1 : 0;
}

// Sockets must not leak into child processes (the web view's helpers among them).
curl_socket_t open_cloexec_socket(void*, curlsocktype, curl_sockaddr* address) {
    // The flag is part of the creating call, so no fork on another thread can slip in before it is
    // set.
    return ::socket(address->family, address->socktype | SOCK_CLOEXEC, address->protocol);
}

std::vector<int> open_fds() {
    std::vector<int> fds;
    if (DIR* dir = ::opendir("/proc/self/fd")) {
        while (dirent* entry = ::readdir(dir)) {
            int fd = std::atoi(entry->d_name);
            // Skips "." and ".." as well as the descriptor of this very listing, which is closed
            // before the function returns.
            if (entry->d_name[0] != '.' && fd != ::dirfd(dir)) fds.push_back(fd);
        }
        ::closedir(dir);
    }
    // Sorted for the binary search in MultiPool::create.
    std::sort(fds.begin(), fds.end());
    return fds;
}

// Transfers run on multi handles kept for reuse (which keeps connections alive too).
// libcurl 7.88 gives every multi handle a socket pair for wake-ups without
// close-on-exec and no way to reach it, so the descriptors that appear while one is
// made get the flag. Whatever else appears in that moment wants it as well: every
// descriptor of this program is close-on-exec.
class MultiPool {
public:
    static MultiPool& global() {
        static auto* pool = new MultiPool(); // never destroyed: transfers may outlive main
        return *pool;
    }

    CURLM* acquire() {
        {
            // The lock covers only the list and is gone before create runs, so a slow creation
            // does not hold up threads that return a handle. The handle returned last is taken
            // first.
            std::lock_guard lock(mutex_);
            if (!idle_.empty()) {
                CURLM* multi = idle_.back();
                idle_.pop_back();
                return multi;
            }
        }
        return create();
    }

    void release(CURLM* multi) {
        {
            std::lock_guard lock(mutex_);
            if (idle_.size() < MAX_IDLE) {
                idle_.push_back(multi);
                return;
            }
        }
        // With 16 idle handles already kept, a further one is destroyed, along with its cached
        // connections, outside the lock.
        curl_multi_cleanup(multi);
    }

private:
    static constexpr std::size_t MAX_IDLE = 16;

    CURLM* create() {
        // A mutex of its own lets one creation run at a time while idle handles can still be taken
        // and returned.
        std::lock_guard lock(create_mutex_);
        std::vector<int> before = open_fds();
        CURLM* multi = curl_multi_init();
        if (!multi)
            throw HttpClientError(HttpClientError::Kind::Other, CURLE_FAILED_INIT,
                                  "libcurl multi handle creation failed");
        for (int fd : open_fds()) {
            // With {0, 1, 2, 7} before and {0, 1, 2, 7, 8, 9} now, only 8 and 9 are looked at. One
            // that has been closed meanwhile fails F_GETFD and is passed over.
            if (std::binary_search(before.begin(), before.end(), fd)) continue;
            int flags = ::fcntl(fd, F_GETFD);
            if (flags >= 0 && !(flags & FD_CLOEXEC)) ::fcntl(fd, F_SETFD, flags | FD_CLOEXEC);
        }
        return multi;
    }

    std::mutex mutex_;
    std::mutex create_mutex_;
    std::vector<CURLM*> idle_;
};

// One transfer on a multi handle of the pool; the easy handle is detached again at the end.
class Transfer {
public:
    explicit Transfer(CURL* easy) : easy_(easy), multi_(MultiPool::global().acquire()) {
        if (CURLMcode rc = curl_multi_add_handle(multi_, easy_); rc != CURLM_OK) {
            // The destructor does not run for an object whose constructor throws, so the multi
            // handle goes back by hand.
            MultiPool::global().release(multi_);
            throw HttpClientError(HttpClientError::Kind::Other, CURLE_FAILED_INIT, curl_multi_strerror(rc));
        }
    }
    ~Transfer() {
        // Detached first: the pool may give the multi handle to another thread at once, or destroy
        // it. As a destructor this also covers a throw from run.
        curl_multi_remove_handle(multi_, easy_);
        MultiPool::global().release(multi_);
    }
    Transfer(const Transfer&) = delete;
    Transfer& operator=(const Transfer&) = delete;

    // Blocks until the transfer ends.
    CURLcode run() {
        for (int running = 1;;) {
            CURLMcode rc = curl_multi_perform(multi_, &running);
            // Sleeps until a socket is ready, but for a second at most, so that libcurl regularly
            // gets a turn for its timeouts and the stop callback even when no data moves.
            if (rc == CURLM_OK && running) rc = curl_multi_poll(multi_, nullptr, 0, 1000, nullptr);
            if (rc != CURLM_OK) {
                throw HttpClientError(HttpClientError::Kind::Other, CURLE_FAILED_INIT, curl_multi_strerror(rc));
            }
            if (!running) break;
        }
        int left = 0;
        // perform only tells that nothing runs any more; the transfer's own result waits in the
        // message queue.
        while (CURLMsg* message = curl_multi_info_read(multi_, &left)) {
            if (message->msg == CURLMSG_DONE && message->easy_handle == easy_) return message->data.result;
        }
        return CURLE_FAILED_INIT; // libcurl ended without a result: never expected
    }

private:
    CURL* easy_;
    CURLM* multi_;
};

// Decides between Kind::Connect and Kind::Other in exchange. The cases listed end before a request
// goes out on the connection concerned, during lookup, connecting or the TLS handshake.
bool failed_before_sending(CURLcode rc, CURL* handle) {
    switch (rc) {
    case CURLE_COULDNT_RESOLVE_PROXY:
    case CURLE_COULDNT_RESOLVE_HOST:
    case CURLE_COULDNT_CONNECT:
    case CURLE_SSL_CONNECT_ERROR:
    case CURLE_PEER_FAILED_VERIFICATION:
        return true;
    case CURLE_OPERATION_TIMEDOUT: {
        // Timed out while connecting when the request never got ready to be sent.
        curl_off_t pretransfer = 0;
        curl_easy_getinfo(handle, CURLINFO_PRETRANSFER_TIME_T, &pretransfer);
        // A timeout with 0 here struck while connecting; with 35000 microseconds the connection
        // was ready, so the request may have been sent.
        return pretransfer == 0;
    }
    default:
        return false;
    }
}

std::string describe(CURLcode rc, const char* detail) {
    std::string text = curl_easy_strerror(rc);
    // The detail is added in brackets, "text (detail)", unless it is empty or says the same.
    if (detail[0] != '\0' && text != detail) {
        text += " (";
        text += detail;
        text += ")";
    }
    return text;
}

// curl_easy_setopt is variadic and converts nothing, so T must be exactly what the option expects:
// long for plain numbers (hence 1L, not 1) and curl_off_t for the _LARGE ones.
template <typename T> void set(CURL* handle, CURLoption option, T value) {
    if (CURLcode rc = curl_easy_setopt(handle, option, value); rc != CURLE_OK) {
        throw HttpClientError(HttpClientError::Kind::Other, rc, describe(rc, ""));
    }
}

} // namespace

// Any case matches, since stored names are in lower case already. With repeated headers the first
// wins. The view points into this response and must not outlive it.
std::optional<std::string_view> HttpResponse::header(std::string_view name) const {
    std::string wanted = to_lower(name);
    for (const auto& [n, v] : headers) {
        if (n == wanted) return v;
    }
    return std::nullopt;
}

HttpClient::HttpClient(HttpClientOptions options) : options_(std::move(options)) { global_init_once(); }

HttpResponse HttpClient::request(std::string_view method, const std::string& url, const Headers& headers,
                                 std::string_view body) const {
    Exchange x;
    x.method = method;
    x.url = url;
    x.headers = headers;
    x.body = body;
    return exchange(x);
}

HttpResponse HttpClient::request_streamed(std::string_view method, const std::string& url, const Headers& headers,
                                          const BodySink& sink) const {
    Exchange x;
    x.method = method;
    x.url = url;
    x.headers = headers;
    x.on_body = sink;
    return exchange(x);
}

// libcurl keeps plain pointers to the error buffer, body, header list and callback targets set
// here, so these locals, and `x` itself, have to stay put until run returns.
HttpResponse HttpClient::exchange(const Exchange& x) const {
    const std::string_view method = x.method;
    const std::string_view body = x.body;
    // An empty on_body counts as none, and the body is then collected in response.body.
    const BodySink* sink = x.on_body ? &x.on_body : nullptr;
    UrlHandle parsed_url = parse_url(x.url);
    HeaderList header_list = build_header_list(x.headers, static_cast<bool>(x.read_body));
    EasyHandle easy(curl_easy_init());
    if (!easy) throw HttpClientError(HttpClientError::Kind::Other, CURLE_FAILED_INIT, "libcurl handle creation failed");
    CURL* h = easy.get();

    char error_detail[CURL_ERROR_SIZE] = {};
    HttpResponse response;
    // A string_view need not end in a NUL, which CURLOPT_CUSTOMREQUEST needs.
    std::string method_text(method);

    set(h, CURLOPT_ERRORBUFFER, error_detail);
    set(h, CURLOPT_NOSIGNAL, 1L);
    set(h, CURLOPT_PROTOCOLS_STR, "http,https");
    set(h, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
    set(h, CURLOPT_OPENSOCKETFUNCTION, &open_cloexec_socket);
    set(h, CURLOPT_CURLU, parsed_url.get());
    set(h, CURLOPT_HTTPHEADER, header_list.get());
    if (options_.connect_timeout)
        set(h, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(options_.connect_timeout->count()));
    // A timeout of the exchange takes precedence over the client's. It limits the whole transfer,
    // connecting included.
    if (const auto timeout = x.timeout ? x.timeout : options_.timeout)
        set(h, CURLOPT_TIMEOUT_MS, static_cast<long>(timeout->count()));
    // With 0, libcurl's default stays and a redirect is returned as the answer.
    if (options_.max_redirects > 0) {
        set(h, CURLOPT_FOLLOWLOCATION, 1L);
        set(h, CURLOPT_MAXREDIRS, options_.max_redirects);
    }

    BodyReader reader{&x.read_body, x.body_size};
    // The first match wins: HEAD sends no body, and read_body goes before a body held in memory.
    // An empty POST still takes the last branch, which is what makes it a POST. The size is given
    // explicitly, so the body may contain NUL bytes; the bytes are not copied.
    if (method == "HEAD") {
        set(h, CURLOPT_NOBODY, 1L);
    } else if (x.read_body) {
        set(h, CURLOPT_POST, 1L);
        set(h, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(x.body_size));
        set(h, CURLOPT_READFUNCTION, &read_upload);
        set(h, CURLOPT_READDATA, &reader);
    } else if (!body.empty() || method == "POST") {
        set(h, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(body.size()));
        set(h, CURLOPT_POSTFIELDS, body.empty() ? "" : body.data()); // NULL would read standard input
    }
    // This replaces only the method's name in the request. A PUT with a body is set up like a POST
    // and a DELETE without one like a GET, and both then go out under their own name.
    if (method != "GET" && method != "POST" && method != "HEAD") {
        set(h, CURLOPT_CUSTOMREQUEST, method_text.c_str());
    } else if (method == "GET" && (!body.empty() || x.read_body)) {
        set(h, CURLOPT_CUSTOMREQUEST, "GET"); // a body would otherwise turn it into POST
    }

    // Ends a transfer that stays below the limit, in bytes per second, for low_speed_time seconds,
    // which catches a stalled one without capping a long download.
    if (options_.low_speed_limit > 0) {
        set(h, CURLOPT_LOW_SPEED_LIMIT, options_.low_speed_limit);
        set(h, CURLOPT_LOW_SPEED_TIME, static_cast<long>(options_.low_speed_time.count()));
    }

    StreamTarget stream{h, &response, sink};
    if (sink) {
        set(h, CURLOPT_WRITEFUNCTION, &stream_body);
        set(h, CURLOPT_WRITEDATA, &stream);
    } else {
        set(h, CURLOPT_WRITEFUNCTION, &collect_body);
        set(h, CURLOPT_WRITEDATA, &response.body);
    }
    if (x.receive_buffer) set(h, CURLOPT_BUFFERSIZE, *x.receive_buffer);
    // libcurl leaves its progress callback off by default, so NOPROGRESS has to be cleared for
    // check_stop to be called.
    if (x.stop_requested) {
        set(h, CURLOPT_NOPROGRESS, 0L);
        set(h, CURLOPT_XFERINFOFUNCTION, &check_stop);
        set(h, CURLOPT_XFERINFODATA, &x.stop_requested);
    }
    // Installed even without an on_head, because collect_header is also what fills
    // response.headers.
    HeadTarget head{h, &response, &x.on_head};
    set(h, CURLOPT_HEADERFUNCTION, &collect_header);
    set(h, CURLOPT_HEADERDATA, &head);

    // The temporary Transfer is gone once rc is set, so the multi handle is back in the pool
    // before the error is examined. The easy handle lives on and can still be queried.
    if (CURLcode rc = Transfer(h).run(); rc != CURLE_OK) {
        auto kind = failed_before_sending(rc, h) ? HttpClientError::Kind::Connect : HttpClientError::Kind::Other;
        // A failed connect after a redirect still leaves the redirect's status behind.
        long status = 0;
        if (kind == HttpClientError::Kind::Other) curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &status);
        throw HttpClientError(kind, rc, describe(rc, error_detail),
                              status > 0 ? std::optional<int>(static_cast<int>(status)) : std::nullopt);
    }
    // An HTTP error status is no failure here: a 404 is returned like a 200, and judging it is
    // left to the caller.
    long status = 0;
    curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &status);
    response.status = static_cast<int>(status);
    return response;
}

awaitable<HttpResponse> HttpClient::request_async(std::string method, std::string url, Headers headers,
                                                  std::string body) const {
    // Not a coroutine itself: everything is copied into the job now, so neither this
    // client nor the arguments need to outlive the call.
    return co_blocking([client = *this, method = std::move(method), url = std::move(url), headers = std::move(headers),
                        body = std::move(body)] { return client.request(method, url, headers, body); });
}

} // namespace corvila::http
