/*
 * Copies files and folder trees between the local disk and a paired device, with their tags when
 * asked. Items are taken one after another, and a folder is made before its children, as its path
 * is their parent. File transfers block, so they run through co_blocking inside an attempt given
 * to with_device_attempts, and leave their result in a local of the waiting coroutine. A failed
 * item ends the whole copy and what was copied before it stays, while failures with tags are
 * swallowed.
 */
#include "peer/copy.hpp"

#include "db/pool.hpp"
#include "error/app_error.hpp"
#include "fs/browse/browse.hpp"
#include "fs/names.hpp"
#include "fs/ops/claim_name.hpp"
#include "fs/ops/make_directories.hpp"
#include "fs/ops/temp_sibling.hpp"
#include "fs/ops/write_all.hpp"
#include "fs/records.hpp"
#include "fs/task.hpp"
#include "fs/text.hpp"
#include "peer/device_call.hpp"
#include "peer/remote_fs.hpp"
#include "state/app_state.hpp"
#include "util/time.hpp"
#include "util/unique_fd.hpp"
#include "util/utf8.hpp"
#include "util/uuid.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <exception>
#include <set>

namespace corvila::peer {

namespace {

using Attempt = std::function<awaitable<void>(const PairedDevice&)>;

// The name becomes one step of a local path, so anything that could lead elsewhere is refused:
// "..", "a/b" and "a\b" fail, while "..a" passes.
bool is_plain_name(std::string_view name) {
    return !name.empty() && name != "." && name != ".." && name.find('/') == std::string_view::npos &&
           name.find('\\') == std::string_view::npos;
}

// O_DIRECTORY makes the open fail on anything but a folder. Names are then claimed against this
// descriptor, not against the path text.
util::UniqueFd open_folder(const std::string& path) {
    util::UniqueFd fd(::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!fd) throw AppError::from_errno(errno);
    return fd;
}

// --- From the device ---

// The device's tags of `remote_path` on the local `target`, but for those the target
// has already (in any case); every failure leaves the tags out.
awaitable<void> copy_device_tags(AppState& state, const std::string& device_id, const std::string& remote_path,
                                 const std::string& target) {
    std::vector<std::string> tags;
    try {
        const std::string tags_path = "/tags";
        QueryPairs query{{"path", remote_path}};
        const std::optional<std::chrono::milliseconds> timeout = DEVICE_CALL_TIMEOUT;
        const auto response = co_await call_paired_device(state, device_id, tags_path, std::move(query), timeout);
        tags = read_device_json(response, read_string_list);
    } catch (const std::exception&) {
        co_return;
    }
    try {
        co_await state.pool->with([&](db::Connection& c) {
            std::set<std::string> local;
            try {
                for (const auto& row : c.query("SELECT LOWER(tag) AS t FROM file_tags WHERE path = ?", target))
                    local.insert(row.get<std::string>("t"));
            } catch (const std::exception&) {
                local.clear();
            }
            for (const auto& tag : tags) {
                // Tags are stored trimmed here, and one that trims to nothing is passed over.
                const std::string trimmed(util::trim_unicode_whitespace(tag));
                if (trimmed.empty() || local.count(fs::unicode_lower(trimmed))) continue;
                try {
                    c.execute("INSERT INTO file_tags (id, path, tag, created_at) VALUES (?, ?, ?, ?)",
                              util::new_uuid_v4(), target, trimmed, util::now_rfc3339());
                } catch (const std::exception&) {
                    // one tag less
                }
            }
        });
    } catch (const std::exception&) {
        // no connection: no tags
    }
}

// Blocking: the device's file streamed into a hidden sibling of a freshly claimed name
// in `folder`, renamed onto it once complete. Gives the target's path.
std::string download_file(const http::HttpClient& client, const PairedDevice& device, const std::string& remote_path,
                          const std::string& folder, const std::string& name) {
    auto exchange = device_exchange(device, "/content", {{"path", remote_path}});
    exchange.timeout = std::chrono::milliseconds(0);
    exchange.receive_buffer = 1 << 20;
    const auto dir = open_folder(folder);
    // The callbacks below fill these by reference, and the code after the exchange tells from them
    // what went wrong.
    int status = 0;
    std::optional<fs::ClaimedName> claimed;
    std::optional<fs::TempSibling> temp;
    std::exception_ptr local_error;
    exchange.on_head = [&](const http::HttpResponse& head) {
        status = head.status;
        // Tested before anything is claimed, so a 404 leaves the folder as it was.
        if (status < 200 || status > 299) return false;
        try {
            // The claim comes first because the temporary file is named after what was claimed,
            // not after `name`.
            claimed = fs::ClaimedName::claim(dir.get(), name, false);
            temp.emplace(dir.get(), claimed->name(), 0666);
        } catch (...) {
            // Kept and not thrown through the client; it is rethrown once the exchange has ended.
            local_error = std::current_exception();
            return false;
        }
        return true;
    };
    exchange.on_body = [&](const http::HttpResponse&, std::string_view piece) {
        try {
            // `temp` is set by now, since on_head returns true only after making it.
            fs::write_all(temp->fd(), piece);
        } catch (...) {
            local_error = std::current_exception();
            return false;
        }
        return true;
    };
    // Undoes a download that will not finish. `claimed` may be empty, when the status was refused
    // or the claim itself threw, hence the test.
    auto give_up = [&] {
        temp.reset();
        if (claimed) claimed->drop_placeholder(dir.get());
    };
    try {
        exchange_once(client, std::move(exchange));
        // A stored error has to come out before the commit, or a partly written file would be
        // renamed onto the claimed name.
        if (local_error) std::rethrow_exception(local_error);
        temp->commit();
    } catch (const TransportFailure&) {
        throw; // nothing was made
    } catch (const http::HttpClientError& e) {
        give_up();
        // The most telling cause is given first: a local failure such as a full disk, then a
        // refusing status, then the client's own text. A 404 reads "failed to download", while a
        // connection lost after a 200 gives the client's message.
        if (local_error) std::rethrow_exception(local_error);
        if (status < 200 || status > 299)
            throw AppError::internal("failed to download " + remote_path + " from the device");
        throw AppError::internal(e.what());
    } catch (...) {
        // A local error rethrown above and a failed commit both land here: the leftovers go and
        // the error passes on unchanged.
        give_up();
        throw;
    }
    return fs::join(folder, claimed->name());
}

// Blocking: a freshly claimed folder name in `folder`; gives its path.
std::string make_folder(const std::string& folder, const std::string& name) {
    const auto dir = open_folder(folder);
    // The path is built from the claimed name, so children land in the folder really made.
    return fs::join(folder, fs::ClaimedName::claim(dir.get(), name, true).name());
}

// Works depth first: copying a remote folder "a" holding "b.txt" into /x makes /x/a, then
// /x/a/b.txt, and gives the folder its tags last.
awaitable<void> copy_item_from_device(AppState& state, const std::string& device_id, const std::string& remote_path,
                                      const std::string& name, bool is_dir, const std::string& local_parent,
                                      bool copy_tags) {
    // Repeated at each level, since the names of children come from the device's listing.
    if (!is_plain_name(name)) throw AppError::bad_request("invalid name");
    std::string target;
    if (is_dir) {
        target = co_await fs::run_blocking([&] { return make_folder(local_parent, name); });
        const std::optional<bool> no_flag;
        const auto entries = co_await remote_children(state, device_id, remote_path, no_flag);
        for (const auto& entry : entries)
            co_await copy_item_from_device(state, device_id, entry.path, entry.name, entry.is_dir, target, copy_tags);
    } else {
        const auto client = state.peer.peer_http_client;
        // Each attempt claims a name of its own, so `target` has to be set from the one that
        // finished.
        const Attempt attempt = [&](const PairedDevice& device) -> awaitable<void> {
            auto run = [&] { return download_file(*client, device, remote_path, local_parent, name); };
            target = co_await co_blocking(std::move(run));
        };
        co_await with_device_attempts(state, device_id, attempt);
    }
    // `target` is the path really made, so the tags follow the copy even where its name differs
    // from the one asked for.
    if (copy_tags) co_await copy_device_tags(state, device_id, remote_path, target);
}

// --- To the device ---

awaitable<void> push_tags_to_device(AppState& state, const std::string& device_id, const std::string& local_path,
                                    const std::string& remote_path) {
    std::vector<std::string> tags;
    try {
        tags = co_await state.pool->with([&](db::Connection& c) {
            std::vector<std::string> out;
            for (const auto& row : c.query("SELECT tag FROM file_tags WHERE path = ?", local_path))
                out.push_back(row.get<std::string>("tag"));
            return out;
        });
    } catch (const std::exception&) {
        co_return;
    }
    // An untagged item costs no call to the device.
    if (tags.empty()) co_return;
    try {
        const std::string tags_path = "/tags";
        nlohmann::ordered_json body{{"path", remote_path}, {"tags", tags}};
        co_await post_json_to_device(state, device_id, tags_path, std::move(body));
    } catch (const std::exception&) {
        // the copy stands without them
    }
}

// The size belongs to the open descriptor, so what is announced and what is read concern the same
// file even if the path is replaced meanwhile.
struct LocalFile {
    util::UniqueFd fd;
    std::uint64_t size = 0;
};

LocalFile open_local_file(const std::string& path) {
    LocalFile file{util::UniqueFd(::open(path.c_str(), O_RDONLY | O_CLOEXEC)), 0};
    if (!file.fd) throw AppError::from_errno(errno);
    struct stat st;
    if (::fstat(file.fd.get(), &st) != 0) throw AppError::from_errno(errno);
    // Opening a folder for reading succeeds, so it has to be turned away here and not at the first
    // read.
    if (S_ISDIR(st.st_mode)) throw AppError::from_errno(EISDIR);
    file.size = static_cast<std::uint64_t>(st.st_size);
    return file;
}

// Blocking: POST /write with the file's bytes read from its start; gives the status.
int upload_file(const http::HttpClient& client, const PairedDevice& device, const LocalFile& file,
                const std::string& remote_path) {
    auto exchange = device_exchange(device, "/write", {{"path", remote_path}});
    exchange.method = "POST";
    exchange.timeout = std::chrono::milliseconds(0);
    exchange.body_size = file.size;
    // pread leaves the descriptor's own position alone and the offset starts at 0 in each call, so
    // a repeated attempt sends the file from its first byte. For 10 bytes and a 4-byte buffer,
    // reads start at 0, 4 and 8 and give 4, 4 and 2 bytes.
    std::uint64_t offset = 0;
    std::exception_ptr local_error;
    exchange.read_body = [&](char* buffer, std::size_t size) -> std::size_t {
        for (;;) {
            const ssize_t got = ::pread(file.fd.get(), buffer, size, static_cast<off_t>(offset));
            if (got > 0) {
                offset += static_cast<std::uint64_t>(got);
                return static_cast<std::size_t>(got);
            }
            // A signal interrupted the read before any byte came, so the same offset is tried
            // again.
            if (got < 0 && errno == EINTR) continue;
            // A result of 0 is the end of the file while the client still asks for bytes, so the
            // file no longer has the size taken at opening.
            local_error = std::make_exception_ptr(
                got < 0 ? AppError::from_errno(errno) : AppError::internal("the file got shorter while it was sent"));
            return 0;
        }
    };
    int status = 0;
    exchange.on_head = [&](const http::HttpResponse& head) {
        status = head.status;
        return true;
    };
    // The answer's body is read and dropped, as the caller judges by the status alone.
    exchange.on_body = [](const http::HttpResponse&, std::string_view) { return true; };
    try {
        exchange_once(client, std::move(exchange));
    } catch (const std::exception&) {
        // A failed local read is told first, as it broke off the sending. With status 0 no answer
        // came, so the client's error goes on; with 413, say, that status is returned.
        if (local_error) std::rethrow_exception(local_error);
        if (status == 0) throw;
        // an answer came; what followed it does not matter
    }
    return status;
}

awaitable<void> copy_item_to_device(AppState& state, const std::string& device_id, const std::string& remote_parent,
                                    const std::string& local_path, const std::string& name, bool is_dir,
                                    bool copy_tags) {
    if (is_dir) {
        const std::string mkdir_path = "/mkdir";
        nlohmann::ordered_json body{{"parent", remote_parent}, {"name", name}};
        const auto response = co_await post_json_to_device(state, device_id, mkdir_path, std::move(body));
        // The path the device reports is used from here on for tags and children, not one put
        // together from `remote_parent` and `name`.
        const auto created = read_device_json(response, fs::read_fs_entry);
        if (copy_tags) co_await push_tags_to_device(state, device_id, local_path, created.path);
        const auto entries = co_await fs::run_blocking([&] { return fs::read_dir_entries(local_path, false); });
        for (const auto& entry : entries)
            co_await copy_item_to_device(state, device_id, created.path, entry.path, entry.name, entry.is_dir,
                                         copy_tags);
        co_return;
    }
    // Opened once, ahead of the attempts: an unreadable file fails before the device is called,
    // and this frame keeps the descriptor open for them all.
    const auto file = co_await fs::run_blocking([&] { return open_local_file(local_path); });
    // Avoids a double slash: "/" and "a.txt" give "/a.txt", "/docs" gives "/docs/a.txt".
    const std::string remote_path = remote_parent.ends_with('/') ? remote_parent + name : remote_parent + "/" + name;
    int status = 0;
    const auto client = state.peer.peer_http_client;
    const Attempt attempt = [&](const PairedDevice& device) -> awaitable<void> {
        auto run = [&] { return upload_file(*client, device, file, remote_path); };
        status = co_await co_blocking(std::move(run));
    };
    co_await with_device_attempts(state, device_id, attempt);
    // upload_file returns a refusing status without throwing, so it is turned into an error here,
    // before any tags are sent.
    if (status < 200 || status > 299) throw AppError::internal("failed to upload " + name + " to the device");
    if (copy_tags) co_await push_tags_to_device(state, device_id, local_path, remote_path);
}

} // namespace

awaitable<std::size_t> copy_from_device(AppState& state, std::string device_id, std::vector<PeerCopyItem> items,
                                        std::string local_destination, bool copy_tags) {
    if (items.empty()) throw AppError::bad_request("items is required");
    co_await fs::run_blocking([&] {
        // make_directories returns an errno value, 0 for success. The process umask still cuts
        // down the 0777.
        if (const int error = fs::make_directories(local_destination, 0777)) throw AppError::from_errno(error);
    });
    for (const auto& item : items)
        co_await copy_item_from_device(state, device_id, item.path, item.name, item.is_dir, local_destination,
                                       copy_tags);
    // Counts the items asked for, not the files beneath them: one folder of 50 files gives 1.
    co_return items.size();
}

awaitable<std::size_t> copy_to_device(AppState& state, std::string device_id, std::vector<PeerCopyItem> items,
                                      std::string remote_destination, bool copy_tags) {
    if (items.empty()) throw AppError::bad_request("items is required");
    // No destination folder is made first; `remote_destination` goes to the device as the parent
    // of each item.
    for (const auto& item : items)
        co_await copy_item_to_device(state, device_id, remote_destination, item.path, item.name, item.is_dir,
                                     copy_tags);
    co_return items.size();
}

} // namespace corvila::peer
