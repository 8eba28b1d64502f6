/*
 * Fetches the ONNX Runtime library and the CLIP model in background tasks and records how each
 * ended. An ensure function claims a download record, then spawns the task that owns it and has to
 * settle it with finish_download, failed or not. The CLIP task needs the runtime too: when the
 * library is missing it either claims that record and fetches the archive itself, or waits for the
 * task that holds it. File and network work goes through co_blocking, and failures are turned into
 * text for the record.
 */
#include "ai/downloads.hpp"

#include "ai/download_state.hpp"
#include "ai/onnxruntime_locate.hpp"
#include "error/app_error.hpp"
#include "fs/ops/make_directories.hpp"
#include "fs/ops/temp_sibling.hpp"
#include "fs/ops/write_all.hpp"
#include "http/client.hpp"
#include "log/log.hpp"
#include "runtime/co_blocking.hpp"
#include "runtime/runtime.hpp"
#include "util/unique_fd.hpp"

#include <archive.h>
#include <archive_entry.h>
#include <fcntl.h>
#include <fmt/format.h>
#include <openssl/evp.h>
#include <unistd.h>

#include <algorithm>
#include <charconv>
#include <optional>

namespace corvila::ai {

namespace {

const log::Target LOG{"qx_corvila_lib::ai::clip"};
constexpr const char* ARCHIVE_FILE = "onnxruntime-runtime.tgz";
constexpr const char* ARCHIVED_LIBRARY = "libonnxruntime.so.1.20.0";

// 0 stands for an unknown length: no header, a number too large, or text that is not all digits,
// such as "12a".
std::uint64_t content_length(const http::HttpResponse& head) {
    std::uint64_t length = 0;
    if (auto text = head.header("content-length")) {
        auto [p, ec] = std::from_chars(text->data(), text->data() + text->size(), length);
        if (ec != std::errc() || p != text->data() + text->size()) length = 0;
    }
    return length;
}

} // namespace

// The body goes to a part file beside the destination, and the rename at the end puts it in place
// in one step, so an unfinished transfer never appears under the final name. A failure can leave
// the part file behind; the next attempt truncates it.
void download_to_file(const std::string& url, const std::filesystem::path& destination, DownloadState& record,
                      const AiConfig& config) {
    http::HttpClientOptions options;
    options.connect_timeout = config.connect_timeout;
    options.low_speed_limit = config.min_speed;
    options.low_speed_time = config.stall_time;
    const http::HttpClient client(options);

    std::filesystem::path part = destination;
    part.replace_extension(".part");
    util::UniqueFd file;
    std::optional<int> refused_status;
    std::optional<std::string> write_error;
    // Run at the first accepted piece rather than before the request, so a refused download
    // creates no file and leaves the counters alone.
    auto start = [&](const http::HttpResponse& head) {
        record.total.store(content_length(head), std::memory_order_relaxed);
        record.downloaded.store(0, std::memory_order_relaxed);
        file = util::UniqueFd(::open(part.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600));
        if (!file) throw AppError::from_errno(errno);
    };
    auto sink = [&](const http::HttpResponse& head, std::string_view piece) {
        if (head.status < 200 || head.status > 299) {
            refused_status = head.status;
            return false;
        }
        // A failure is kept as text and the transfer stopped by returning false; the catch around
        // the request then reports this cause instead of the client's own error.
        try {
            if (!file) start(head);
            fs::write_all(file.get(), piece);
        } catch (const std::exception& e) {
            write_error = e.what();
            return false;
        }
        record.downloaded.fetch_add(piece.size(), std::memory_order_relaxed);
        return true;
    };
    auto refused = [&](int status) {
        return AppError::internal(fmt::format("download failed ({}): HTTP {}", url, status));
    };

    http::HttpResponse head;
    try {
        head = client.request_streamed("GET", url, {}, sink);
    } catch (const http::HttpClientError&) {
        if (refused_status) throw refused(*refused_status);
        if (write_error) throw AppError::internal(*write_error);
        throw;
    }
    // A refusal without a body never reaches the sink, so the status is checked here as well.
    if (head.status < 200 || head.status > 299) throw refused(head.status);
    if (!file) start(head); // an empty body still makes a file
    // Closed explicitly because a write error can surface as late as close(), and it must prevent
    // the rename.
    if (const int error = file.close()) throw AppError::from_errno(error);
    if (::rename(part.c_str(), destination.c_str()) != 0) throw AppError::from_errno(errno);
}

namespace {

// Lower-case hex, two digits a byte (10 becomes "0a"), 64 characters in all; install_onnx_runtime
// lowers the pin to match.
std::string file_sha256(const std::filesystem::path& path) {
    util::UniqueFd file(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    if (!file) throw AppError::from_errno(errno);
    std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> ctx(EVP_MD_CTX_new(), &EVP_MD_CTX_free);
    if (!ctx || !EVP_DigestInit_ex(ctx.get(), EVP_sha256(), nullptr)) throw AppError::internal("SHA-256 unavailable");
    std::vector<char> buffer(1 << 16);
    for (;;) {
        const ssize_t n = ::read(file.get(), buffer.data(), buffer.size());
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) throw AppError::from_errno(errno);
        if (n == 0) break;
        EVP_DigestUpdate(ctx.get(), buffer.data(), static_cast<std::size_t>(n));
    }
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int size = 0;
    EVP_DigestFinal_ex(ctx.get(), digest, &size);
    std::string hex;
    for (unsigned int i = 0; i < size; ++i)
        hex += fmt::format("{:02x}", digest[i]);
    return hex;
}

std::string lower(std::string text) {
    std::transform(text.begin(), text.end(), text.begin(),
                   [](unsigned char c) { return static_cast<char>(c >= 'A' && c <= 'Z' ? c + 32 : c); });
    return text;
}

// Asked twice: by fetch_runtime before any traffic, and by install_onnx_runtime, which can also be
// called by itself.
void require_pin(const std::string& pin) {
    if (pin.empty()) throw AppError::internal("no SHA-256 pinned for the onnx runtime archive");
}

struct ArchiveReader {
    archive* a = archive_read_new();
    ~ArchiveReader() { archive_read_free(a); }
    [[noreturn]] void fail() const {
        const char* text = archive_error_string(a);
        throw AppError::internal(text ? text : "unreadable archive");
    }
};

// Only a regular file counts: a symlink of the same name carries no data to write. Matching the
// end of the path leaves the archive's folder names free to differ.
bool is_the_library(archive_entry* entry) {
    const char* name = archive_entry_pathname(entry);
    if (!name || archive_entry_filetype(entry) != AE_IFREG) return false;
    const std::string_view path(name);
    return path.ends_with(ARCHIVED_LIBRARY) && path.find(".dSYM") == std::string_view::npos;
}

} // namespace

void install_onnx_runtime(const std::filesystem::path& archive, const std::filesystem::path& models_dir,
                          const std::string& sha256_pin) {
    require_pin(sha256_pin);
    const std::string expected = lower(sha256_pin);
    // The whole file is hashed before libarchive opens it, so a mismatch ends the install with
    // nothing unpacked.
    if (const std::string actual = file_sha256(archive); actual != expected) {
        throw AppError::internal(
            fmt::format("onnx runtime archive checksum mismatch: expected {}, got {}", sha256_pin, actual));
    }

    ArchiveReader reader;
    archive_read_support_filter_gzip(reader.a);
    archive_read_support_format_tar(reader.a);
    if (archive_read_open_filename(reader.a, archive.c_str(), 1 << 16) != ARCHIVE_OK) reader.fail();
    for (;;) {
        archive_entry* entry = nullptr;
        const int rc = archive_read_next_header(reader.a, &entry);
        if (rc == ARCHIVE_EOF) break;
        // ARCHIVE_WARN still delivers a usable entry; codes other than these end the install.
        if (rc != ARCHIVE_OK && rc != ARCHIVE_WARN) reader.fail();
        if (!is_the_library(entry)) continue;

        // The entry's name never becomes a path: the file always lands under our own name.
        util::UniqueFd dir(::open(models_dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
        if (!dir) throw AppError::from_errno(errno);
        fs::TempSibling out(dir.get(), RUNTIME_LIBRARY_FILE, 0755);
        std::vector<char> buffer(1 << 16);
        for (;;) {
            const la_ssize_t n = archive_read_data(reader.a, buffer.data(), buffer.size());
            if (n < 0) reader.fail();
            if (n == 0) break;
            fs::write_all(out.fd(), std::string_view(buffer.data(), static_cast<std::size_t>(n)));
        }
        // The order matters: the data is synced first, then commit() is called, then the folder is
        // synced, so that the final name does not reach the disk ahead of the contents.
        if (::fsync(out.fd()) != 0) throw AppError::from_errno(errno);
        out.commit();
        ::fsync(dir.get());
        return;
    }
    throw AppError::internal(fmt::format("{} not found in onnxruntime release archive", ARCHIVED_LIBRARY));
}

namespace {

void make_models_dir(const AiShared& ai) {
    if (const int error = fs::make_directories(ai.models_dir.string(), 0700)) throw AppError::from_errno(error);
}

bool runtime_present(const AiShared& ai) {
    return find_onnxruntime_dylib(ai.models_dir, ai.config.system_runtimes).has_value();
}

// Downloads and installs the runtime, counting on `counting`; the failure text, if any.
awaitable<std::optional<std::string>> fetch_runtime(std::shared_ptr<AiShared> ai, DownloadState& counting) {
    try {
        // Without a pin nothing could be installed: the archive is not even fetched.
        require_pin(ai->config.runtime_archive_sha256);
        const auto archive = ai->models_dir / ARCHIVE_FILE;
        const std::string url = ai->config.runtime_host + ai->config.runtime_archive_path;
        // The lambdas refer to locals of this coroutine, which stay in its frame while it is
        // suspended. Its own shared_ptr keeps the shared state alive through both steps.
        co_await co_blocking([&] { download_to_file(url, archive, counting, ai->config); });
        co_await co_blocking([&] { install_onnx_runtime(archive, ai->models_dir, ai->config.runtime_archive_sha256); });
    } catch (const std::exception& e) {
        co_return std::string(e.what());
    }
    co_return std::nullopt;
}

// Waits for another task's runtime download to settle; the failure text, if any.
awaitable<std::optional<std::string>> wait_for_runtime(std::shared_ptr<AiShared> ai) {
    asio::steady_timer timer(co_await asio::this_coro::executor);
    // Looks first and sleeps after: with 3 looks the status is read at 0, 1 and 2 intervals, and
    // the wait is given up after the third. A status other than `ready` or `error` just means
    // another round.
    for (int look = 0; look < ai->config.runtime_wait_looks; ++look) {
        const ModelStatus status = model_status(ai->runtime_download);
        if (status.kind == ModelStatus::Kind::ready) co_return std::nullopt;
        if (status.kind == ModelStatus::Kind::error)
            co_return fmt::format("onnx runtime download failed: {}", status.error);
        timer.expires_after(ai->config.runtime_wait_interval);
        co_await timer.async_wait(use_awaitable);
    }
    co_return std::string("timed out waiting for onnx runtime download");
}

} // namespace

// The caller must already hold the claim on runtime_download. Exceptions become text here so that
// finish_download is still reached; otherwise the flag would stay set and later claims would be
// refused. A library already present skips the fetch and settles as `ready`.
awaitable<void> download_onnx_runtime(std::shared_ptr<AiShared> ai) {
    std::optional<std::string> error;
    try {
        const bool present = co_await co_blocking([&] {
            make_models_dir(*ai);
            return runtime_present(*ai);
        });
        if (!present) error = co_await fetch_runtime(ai, ai->runtime_download);
    } catch (const std::exception& e) {
        error = e.what();
    }
    if (error) LOG.warn("onnx runtime download failed: {}", *error);
    const bool ok = !error;
    finish_download(ai->runtime_download, std::move(error));
    // Comes after the record is settled, so a woken worker can find `ready`; a failure wakes
    // nobody.
    if (ok) ai->worker_wakeup->notify_one();
}

awaitable<void> download_clip_model(std::shared_ptr<AiShared> ai) {
    std::optional<std::string> error;
    try {
        const bool present = co_await co_blocking([&] {
            make_models_dir(*ai);
            return runtime_present(*ai);
        });
        if (!present) {
            // The claim also fails when the record is already `ready`; wait_for_runtime then
            // returns at its first look.
            if (try_begin_download(ai->runtime_download)) {
                // This task fetches the runtime itself; the CLIP progress shows the archive.
                error = co_await fetch_runtime(ai, ai->clip_download);
                // Settled before the model is fetched, so tasks waiting for the runtime need not
                // wait for the model too. The error is copied because it still decides the steps
                // below.
                finish_download(ai->runtime_download, error);
            } else {
                error = co_await wait_for_runtime(ai);
            }
        }
        if (!error) {
            const std::string url = ai->config.model_host + ai->config.model_path;
            // The counters start afresh with the model's first piece, so progress shown for the
            // archive drops back to 0. A failed runtime skips this step, and its text becomes the
            // CLIP record's error.
            co_await co_blocking([&] { download_to_file(url, ai->clip_model_path, ai->clip_download, ai->config); });
        }
    } catch (const std::exception& e) {
        error = e.what();
    }
    if (error) LOG.warn("clip model download failed: {}", *error);
    const bool ok = !error;
    finish_download(ai->clip_download, std::move(error));
    if (ok) ai->worker_wakeup->notify_one();
}

// The claim comes before the spawn, so of several calls at once only one starts a task, and the
// record reads `downloading` before that task first runs. After a failure a later call can claim
// again.
void ensure_onnx_runtime(asio::any_io_executor executor, const AiState& ai) {
    if (try_begin_download(ai.shared->runtime_download))
        spawn_detached(executor, download_onnx_runtime(ai.shared), "onnx runtime download");
}

// Claims the CLIP record only; the task deals with the runtime's record itself.
void ensure_clip_model(asio::any_io_executor executor, const AiState& ai) {
    if (try_begin_download(ai.shared->clip_download))
        spawn_detached(executor, download_clip_model(ai.shared), "clip model download");
}

} // namespace corvila::ai
