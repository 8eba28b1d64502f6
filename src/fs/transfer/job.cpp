/*
 * Copies, moves or converts pairs of source and target in the background, while a shared Transfer
 * record carries progress and the final status. begin_transfer plans the request and, without
 * conflicts, registers the record and spawns run_transfer. That coroutine measures the sources,
 * works through the pairs on the blocking pool, lets the metadata follow the finished ones, sets
 * the final status and drops the record after a delay. The blocking code adds to the record's
 * atomic counters and reads its cancel flag while it runs.
 */
#include "fs/transfer/job.hpp"

#include "db/error.hpp"
#include "error/app_error.hpp"
#include "fs/copy/copy_engine.hpp"
#include "fs/copy/jpeg.hpp"
#include "fs/follow/metadata_paths.hpp"
#include "fs/names.hpp"
#include "fs/ops/remove_tree.hpp"
#include "fs/ops/rename.hpp"
#include "fs/rename/unique_path.hpp"
#include "fs/sys_path.hpp"
#include "fs/task.hpp"
#include "util/uuid.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

namespace corvila::transfer {

namespace {

// Adds one item to the sums, a folder by recursion. What cannot be looked at or opened is left
// out, so the result is an estimate. A folder itself adds nothing: one holding files of 10 and 5
// bytes gives 15 bytes and 2 files. A link counts as a file with its own size, so the walk cannot
// loop through it.
void measure_at(int dirfd, const char* name, Measured& out) {
    struct stat st;
    if (::fstatat(dirfd, name, &st, AT_SYMLINK_NOFOLLOW) != 0) return;
    if (!S_ISDIR(st.st_mode)) {
        out.bytes += static_cast<std::uint64_t>(st.st_size);
        ++out.files;
        return;
    }
    // O_NOFOLLOW makes the open fail if the folder has been swapped for a link since the look
    // above.
    const int fd = ::openat(dirfd, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) return;
    // From here the stream owns the descriptor and closedir closes it; only when fdopendir fails
    // must it be closed by hand.
    DIR* dir = ::fdopendir(fd);
    if (!dir) {
        ::close(fd);
        return;
    }
    while (const dirent* entry = ::readdir(dir)) {
        if (std::strcmp(entry->d_name, ".") == 0 || std::strcmp(entry->d_name, "..") == 0) continue;
        measure_at(::dirfd(dir), entry->d_name, out);
    }
    ::closedir(dir);
}

std::uint64_t size_of(const std::string& path) {
    struct stat st;
    return ::stat(path.c_str(), &st) == 0 ? static_cast<std::uint64_t>(st.st_size) : 0;
}

// Refuses a target that is the source or lies inside it: a copy would empty the source
// or nest itself until the path gets too long, a move would copy and then delete the
// source. A move looks at the source itself, a copy at what it points to.
void refuse_into_itself(const std::string& source, const std::string& target, bool is_move) {
    // The text comparison finds a target inside the source, such as /a copied to /a/b. An empty
    // canonical path on either side skips it and leaves the decision to the inode check.
    const std::string canonical_source = fs::canonical_path(source, !is_move);
    const std::string canonical_target = fs::canonical_path(target, !is_move);
    if (!canonical_source.empty() && !canonical_target.empty() &&
        fs::is_same_or_below(canonical_target, canonical_source))
        throw fs::CopyIntoItself{};
    // Device and inode find what paths cannot: two hard links to one file, or two spellings of one
    // entry in a case-insensitive folder. A target that does not exist yet fails the look and
    // passes.
    struct stat a, b;
    const int flags = is_move ? AT_SYMLINK_NOFOLLOW : 0;
    if (::fstatat(AT_FDCWD, source.c_str(), &a, flags) == 0 && ::fstatat(AT_FDCWD, target.c_str(), &b, flags) == 0 &&
        a.st_dev == b.st_dev && a.st_ino == b.st_ino)
        throw fs::CopyIntoItself{};
}

// Carries out one pair at a time for transfer_items_blocking. Each public method returns the path
// really used, which may differ from the target under auto-rename, and reports progress to the
// Transfer. It holds only a reference to that record, so the record must outlive it.
class Items {
public:
    Items(Transfer& transfer, bool auto_rename) : t_(transfer), auto_rename_(auto_rename) {}

    std::string copy(const std::string& source, const std::string& target) {
        const fs::SysPath from(source), to(target);
        refuse_into_itself(source, target, false);
        return fs::copy_item(from, to, options(true));
    }

    std::string convert(const std::string& source, const std::string& target) {
        // A conversion gets no cancel flag, so the flag is read once before it starts; a copy gets
        // a pointer to it in its options.
        if (t_.cancel.load(std::memory_order_relaxed)) throw fs::CopyCancelled{};
        const fs::SysPath from(source), to(target);
        std::string used = fs::convert_to_jpeg(from, to, auto_rename_);
        // Counts the source's size, not the JPEG's, because the totals were measured on the
        // sources: a picture of 3 MB that becomes 1 MB adds 3 MB.
        t_.done_bytes.fetch_add(size_of(source), std::memory_order_relaxed);
        t_.done_files.fetch_add(1, std::memory_order_relaxed);
        return used;
    }

    // A rename when it can be one; across devices (or onto a folder that is not empty,
    // to merge into it) a copy that keeps what a move keeps, a sync, and only then the
    // removal of the source.
    std::string move(const std::string& source, const std::string& target) {
        const fs::SysPath from(source), to(target);
        refuse_into_itself(source, target, true);
        if (auto_rename_) {
            const auto folder = fs::parent(target);
            const auto name = fs::last_component(target);
            if (!folder || !name) throw AppError::from_errno(EINVAL);
            // The rename itself claims the name, so no earlier look can go stale. n = 1 tries the
            // target as given; if "photo.jpg" is taken, n = 2 tries "photo (2).jpg", and so on
            // while the answer is EEXIST.
            for (unsigned n = 1;; ++n) {
                const std::string candidate = n == 1 ? target : fs::join(*folder, fs::numbered_name(*name, n));
                const fs::SysPath path(candidate);
                const int error = fs::rename_no_replace(AT_FDCWD, from.c_str(), AT_FDCWD, path.c_str());
                if (error == 0) return renamed(candidate);
                if (error == EXDEV) return fallback(from, to);
                if (error != EEXIST) throw AppError::from_errno(error);
            }
        }
        // Without auto-rename a plain rename replaces an existing file or an empty folder at the
        // target in one step.
        if (::rename(from.c_str(), to.c_str()) == 0) return renamed(target);
        const int error = errno;
        // A system may report a folder that is not empty as either ENOTEMPTY or EEXIST, so both
        // lead to the merge.
        if (error != EXDEV && error != ENOTEMPTY && error != EEXIST) throw AppError::from_errno(error);
        return fallback(from, to);
    }

private:
    fs::CopyOptions options(bool follow_links) const {
        fs::CopyOptions o;
        o.follow_links = follow_links;
        // The two settings are opposites: a copy follows links and does not ask for metadata to be
        // kept, while the copy behind a move takes links as links and keeps it.
        o.keep_metadata = !follow_links;
        o.claim_name = auto_rename_;
        o.cancel = &t_.cancel;
        o.done_bytes = &t_.done_bytes;
        o.done_files = &t_.done_files;
        return o;
    }

    // A rename reports no progress of its own, so the whole item is counted at once. It is
    // measured at the target, since the source path is gone by now.
    std::string renamed(const std::string& target) {
        const Measured m = measure_paths({target});
        t_.done_bytes.fetch_add(m.bytes, std::memory_order_relaxed);
        t_.done_files.fetch_add(m.files, std::memory_order_relaxed);
        return target;
    }

    std::string fallback(const fs::SysPath& from, const fs::SysPath& to) {
        std::string used = fs::copy_item(from, to, options(false));
        // The copy is on disk before the source goes: a crash now leaves both.
        const std::string folder(fs::parent(used).value_or("/"));
        const int fd = ::open(folder.empty() ? "." : folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        if (fd < 0) throw AppError::from_errno(errno);
        // Writes out the whole file system that holds the copy, so one call covers a tree of any
        // size.
        const int synced = ::syncfs(fd);
        // Saved at once, since close may overwrite errno.
        const int error = errno;
        ::close(fd);
        if (synced != 0) throw AppError::from_errno(error);
        fs::remove_tree(from);
        return used;
    }

    Transfer& t_;
    const bool auto_rename_;
};

void log_follow_up_failure(const TransferPair& pair, const AppError& error) {
    const std::string line =
        "metadata path update failed for " + pair.source + " -> " + pair.target + ": " + error.to_log_string() + "\n";
    std::fwrite(line.data(), 1, line.size(), stderr);
    std::fflush(stderr);
}

} // namespace

Measured measure_paths(const std::vector<std::string>& paths) {
    Measured out;
    for (const std::string& path : paths) {
        // c_str() would end at the NUL and measure a different, shorter path. The item itself
        // fails later, when SysPath refuses it.
        if (path.find('\0') != std::string::npos) continue;
        measure_at(AT_FDCWD, path.c_str(), out);
    }
    return out;
}

// Works through the pairs in order and stops at the first that fails or is cancelled. If the
// second of three fails, finished holds the first, the third is not touched, and nothing already
// done is undone. Exceptions derived from std::exception become the outcome, so the caller still
// receives the finished list.
ItemsResult transfer_items_blocking(const std::vector<TransferPair>& pairs,
                                    const std::optional<std::string>& on_conflict, bool convert_to_jpeg, bool is_move,
                                    Transfer& transfer) {
    ItemsResult result;
    // An absent on_conflict compares unequal to the text, so it means no auto-rename.
    Items items(transfer, on_conflict == "auto_rename");
    for (const TransferPair& pair : pairs) {
        try {
            std::string used;
            if (is_move)
                used = items.move(pair.source, pair.target);
            else if (convert_to_jpeg && is_jpeg_convertible(pair.source))
                used = items.convert(pair.source, pair.target);
            else
                used = items.copy(pair.source, pair.target);
            // Records the path really used, not the one planned, because the metadata must follow
            // the item to "photo (2).jpg" if that is where it went.
            result.finished.push_back({pair.source, std::move(used)});
            continue;
        } catch (const fs::CopyCancelled&) {
            result.outcome = Outcome::Cancelled;
        } catch (const fs::CopyIntoItself&) {
            result.outcome = Outcome::Failed;
            result.error = std::string(is_move ? "cannot move " : "cannot copy ") + pair.source + " into itself";
        } catch (const AppError& e) {
            result.outcome = Outcome::Failed;
            result.error = e.message();
        } catch (const std::exception& e) {
            result.outcome = Outcome::Failed;
            result.error = e.what();
        }
        break;
    }
    return result;
}

// g++ 12 misreads this coroutine frame's own operator new/delete pair and warns of a
// mismatch that is not.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
awaitable<void> run_transfer(TransferJob job) {
    // The job lives in the coroutine's frame and shares ownership of the record, so this reference
    // and the captures by reference below hold across each co_await.
    Transfer& t = *job.transfer;
    std::vector<std::string> sources;
    sources.reserve(job.pairs.size());
    for (const TransferPair& pair : job.pairs)
        sources.push_back(pair.source);
    try {
        const Measured m = co_await fs::run_blocking([&] { return measure_paths(sources); });
        t.total_bytes.store(m.bytes, std::memory_order_relaxed);
        t.total_files.store(m.files, std::memory_order_relaxed);
    } catch (const std::exception&) {
        // Totals stay 0; the items go on.
    }

    ItemsResult result;
    try {
        result = co_await fs::run_blocking(
            [&] { return transfer_items_blocking(job.pairs, job.on_conflict, job.convert_to_jpeg, job.is_move, t); });
    } catch (const std::exception& e) {
        // The finished list is empty here, so no metadata is touched for a run that failed as a
        // whole.
        result = ItemsResult{{}, Outcome::Failed, e.what()};
    }

    // Still "running" while the metadata follows the finished items.
    if (job.context.pool) {
        for (const TransferPair& pair : result.finished) {
            // A metadata failure is logged and the loop goes on to the next pair; it does not
            // change the transfer's outcome, since the items are already in place.
            std::optional<AppError> failure;
            try {
                if (job.is_move)
                    co_await fs::rewrite_metadata_paths(*job.context.pool, pair.source, pair.target);
                else
                    co_await fs::copy_metadata_rows(*job.context.pool, pair.source, pair.target);
            } catch (const AppError& e) {
                failure = e;
            } catch (const db::Error& e) {
                failure = AppError::from_db(e);
            } catch (const std::exception& e) {
                failure = AppError::internal(e.what());
            }
            if (failure) log_follow_up_failure(pair, *failure);
        }
    }

    // The status is set only now, so a poller that sees the end also knows that the metadata step
    // is over.
    switch (result.outcome) {
    case Outcome::Completed:
        t.finish(TransferStatus::Done);
        break;
    case Outcome::Cancelled:
        t.finish(TransferStatus::Cancelled);
        break;
    case Outcome::Failed:
        t.finish(TransferStatus::Error, std::move(result.error));
        break;
    }

    // The record stays registered for the linger time, so a client that polls late can still read
    // the final status.
    asio::steady_timer timer(co_await asio::this_coro::executor, job.context.linger);
    boost::system::error_code ignored;
    // With the error redirected, a cancelled wait does not throw past the removal below.
    co_await timer.async_wait(asio::redirect_error(use_awaitable, ignored));
    remove_transfer(*job.context.registry, job.id, job.transfer);
}
#pragma GCC diagnostic pop

// Detached: nobody awaits the coroutine, so its result is seen only through the Transfer record.
void start_transfer_task(const asio::any_io_executor& executor, TransferJob job) {
    asio::co_spawn(executor, run_transfer(std::move(job)), asio::detached);
}

namespace {

// Registers the record, then starts its job, so the id answered can be polled at once.
std::string register_and_start(const asio::any_io_executor& executor, TransferContext context, TransferPlan plan,
                               TransferRequest request, TransferKind kind) {
    std::string id = util::new_uuid_v4();
    auto transfer = std::make_shared<Transfer>(kind);
    // Registered before the pointer is moved into the job; from then on the registry and the job
    // both refer to the same record.
    register_transfer(*context.registry, id, transfer);
    TransferJob job{std::move(context),
                    id,
                    std::move(transfer),
                    std::move(plan.pairs),
                    std::move(request.on_conflict),
                    request.convert_to_jpeg,
                    kind == TransferKind::Move};
    start_transfer_task(executor, std::move(job));
    return id;
}

} // namespace

awaitable<Started> begin_transfer(TransferContext context, TransferRequest request, TransferKind kind) {
    if (request.sources.empty()) throw AppError::bad_request("sources is required");
    // A move does not convert, so the flag is cleared before the plan is made from the request.
    if (kind == TransferKind::Move) request.convert_to_jpeg = false;
    TransferPlan plan = co_await fs::run_blocking([&] { return plan_transfer(request); });
    // With any conflict nothing is registered or started: the answer has an empty id and the list
    // of conflicts.
    if (!plan.conflicts.empty()) co_return Started{{}, std::move(plan.conflicts)};
    // The job runs on the request's executor but as a coroutine of its own, so the answer does not
    // wait for it.
    const auto executor = co_await asio::this_coro::executor;
    co_return Started{register_and_start(executor, std::move(context), std::move(plan), std::move(request), kind), {}};
}

} // namespace corvila::transfer
