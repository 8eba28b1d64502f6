/*
 * Plays a phone from a tree held in memory, with file content taken from strings or from files on
 * disk. The phone, its connections and its storages share one State, so objects added or failures
 * queued by a test show up in sessions already open, and a session can outlive the phone object.
 * Calls lock the state's mutex, then let a queued failure strike before doing their work. Reading
 * is the exception: it copies what it needs under the lock and streams the content without it.
 */
#include "support/fake_phone.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <map>
#include <utility>

namespace corvila::test {

namespace {

// Holds no handle, storage or parent: the handle follows from the position in State::nodes, and
// the place in the tree from State::children. That is why one node can be listed in several
// folders.
struct Node {
    std::string name;
    bool folder = false;
    std::string content;
    std::filesystem::path source; // read from here when set
    std::optional<mtp::DeviceTime> modified;
};

// One queued failure, used up by the first call it matches. Without a handle it matches that call
// on any object; after_bytes matters to reads only.
struct Injection {
    FakePhone::Call call;
    std::optional<std::uint32_t> handle;
    mtp::PhoneError error;
    std::size_t after_bytes;
};

} // namespace

// Nodes are only ever appended, because removing one would shift the handles of those after it.
// The counters are atomic since sessions end, and tests read them, without the mutex.
struct FakePhone::State {
    std::mutex mutex;
    bool attached = true;
    mtp::DeviceNames names;
    std::vector<mtp::StorageInfo> storages;
    std::vector<Node> nodes;                                                                // handle n is nodes[n - 1]
    std::map<std::pair<std::uint32_t, std::uint32_t>, std::vector<std::uint32_t>> children; // (storage, parent)
    std::vector<Injection> injections;
    std::atomic<int> opens{0}, closes{0};

    // The first injected failure for this call, taken out.
    std::optional<Injection> take(Call call, std::optional<std::uint32_t> handle = std::nullopt) {
        // Queue order decides: two failures queued for List strike two successive listings, and
        // the third succeeds. An injection with a handle skips calls that pass none, so one for
        // handle 0 does not match a listing whose parent is nullopt.
        for (auto it = injections.begin(); it != injections.end(); ++it) {
            if (it->call != call || (it->handle && it->handle != handle)) continue;
            // Copied before erase(), which destroys the element.
            Injection hit = *it;
            injections.erase(it);
            return hit;
        }
        return std::nullopt;
    }
    // Like take(), this expects the caller to hold the mutex, whereas add() locks it itself.
    void maybe_fail(Call call, std::optional<std::uint32_t> handle = std::nullopt) {
        if (auto hit = take(call, handle)) throw hit->error;
    }

    std::uint32_t add(std::uint32_t storage, std::uint32_t parent, Node node) {
        std::lock_guard lock(mutex);
        nodes.push_back(std::move(node));
        // Taken after the push, so the first node gets handle 1 and 0 stays free to mean TOP.
        const auto handle = static_cast<std::uint32_t>(nodes.size());
        children[{storage, parent}].push_back(handle);
        return handle;
    }
};

namespace {

class FakeStorage final : public mtp::PhoneStorage {
public:
    FakeStorage(std::shared_ptr<FakePhone::State> state, std::uint32_t id) : state_(std::move(state)), id_(id) {}

    std::vector<mtp::ObjectInfo> list(std::optional<std::uint32_t> parent) override {
        std::lock_guard lock(state_->mutex);
        state_->maybe_fail(FakePhone::Call::List, parent);
        std::vector<mtp::ObjectInfo> out;
        const auto it = state_->children.find({id_, parent.value_or(FakePhone::TOP)});
        // An empty folder and an unknown parent look the same here: both give an empty list, not
        // an error.
        if (it == state_->children.end()) return out;
        for (const std::uint32_t handle : it->second) {
            const Node& node = state_->nodes[handle - 1];
            std::uint64_t size = node.content.size();
            // Measured at each listing, so a disk file that has grown since it was added shows its
            // new size.
            if (!node.source.empty()) size = std::filesystem::file_size(node.source);
            out.push_back({handle, node.name, node.folder, node.folder ? 0 : size, node.modified});
        }
        return out;
    }

    void read(std::uint32_t handle, const mtp::ContentSink& sink) override {
        Node node;
        std::optional<Injection> failure;
        {
            std::lock_guard lock(state_->mutex);
            // Taken before the handle is checked, so a read that ends in NotFound uses up its
            // injection too.
            failure = state_->take(FakePhone::Call::Read, handle);
            if (handle == 0 || handle > state_->nodes.size() || state_->nodes[handle - 1].folder)
                throw mtp::PhoneError(mtp::FailureKind::NotFound);
            // Copied so that the sink runs without the lock and may take its time or call the
            // phone again.
            node = state_->nodes[handle - 1];
        }
        std::size_t sent = 0;
        // Hands on `piece`, cut short where an injected failure strikes.
        auto hand = [&](std::string_view piece) {
            // With after_bytes 5000 and pieces of 4096, the first piece passes whole; at the
            // second, 4096 + 4096 reaches 5000, so the sink gets 904 more bytes and the error is
            // thrown. With 0, the sink gets one empty piece first.
            if (failure && sent + piece.size() >= failure->after_bytes) {
                sink(piece.substr(0, failure->after_bytes - sent));
                throw failure->error;
            }
            sink(piece);
            sent += piece.size();
        };
        if (node.source.empty()) {
            for (std::size_t at = 0; at < node.content.size(); at += 4096)
                hand(std::string_view(node.content).substr(at, 4096));
        } else {
            // One buffer per thread, as a device's transfers reuse theirs.
            thread_local std::vector<char> buffer(1 << 20);
            // The descriptor has no owning object, so the catch below closes it when the sink, an
            // injected failure or a read error throws. The sink's view points into the thread's
            // buffer and holds only until the next read on that thread.
            const int fd = ::open(node.source.c_str(), O_RDONLY | O_CLOEXEC);
            if (fd < 0) throw mtp::PhoneError(mtp::FailureKind::Io, "cannot open " + node.source.string());
            try {
                ssize_t n;
                while ((n = ::read(fd, buffer.data(), buffer.size())) > 0)
                    hand(std::string_view(buffer.data(), static_cast<std::size_t>(n)));
                if (n < 0) throw mtp::PhoneError(mtp::FailureKind::Io, "cannot read " + node.source.string());
            } catch (...) {
                ::close(fd);
                throw;
            }
            ::close(fd);
        }
        // Reached when the content ended before after_bytes, or was empty: the failure still
        // strikes, after everything was handed over.
        if (failure) throw failure->error;
    }

private:
    std::shared_ptr<FakePhone::State> state_;
    std::uint32_t id_;
};

class FakeConnection final : public mtp::PhoneConnection {
public:
    // Counts sessions, not storages: opens() equal to closes() means that no connection is left
    // open.
    explicit FakeConnection(std::shared_ptr<FakePhone::State> state) : state_(std::move(state)) { ++state_->opens; }
    ~FakeConnection() override { ++state_->closes; }

    std::vector<mtp::StorageInfo> storages() override {
        std::lock_guard lock(state_->mutex);
        state_->maybe_fail(FakePhone::Call::Storages);
        return state_->storages;
    }

    std::unique_ptr<mtp::PhoneStorage> open_storage(std::uint32_t id) override {
        std::lock_guard lock(state_->mutex);
        state_->maybe_fail(FakePhone::Call::OpenStorage);
        for (const auto& s : state_->storages)
            if (s.id == id) return std::make_unique<FakeStorage>(state_, id);
        // An id that was never added fails like a missing object, but only after a queued
        // OpenStorage failure had its turn.
        throw mtp::PhoneError(mtp::FailureKind::NotFound);
    }

private:
    std::shared_ptr<FakePhone::State> state_;
};

} // namespace

FakePhone::FakePhone() : state_(std::make_shared<State>()) {}
FakePhone::~FakePhone() = default;

int FakePhone::opens() const { return state_->opens; }
int FakePhone::closes() const { return state_->closes; }

// Consulted by probe() and open_first() only, so connections that are already open keep working
// after a detach.
void FakePhone::set_attached(bool attached) {
    std::lock_guard lock(state_->mutex);
    state_->attached = attached;
}

void FakePhone::set_names(mtp::DeviceNames names) {
    std::lock_guard lock(state_->mutex);
    state_->names = std::move(names);
}

void FakePhone::add_storage(mtp::StorageInfo storage) {
    std::lock_guard lock(state_->mutex);
    state_->storages.push_back(std::move(storage));
}

std::uint32_t FakePhone::add_folder(std::uint32_t storage, std::uint32_t parent, std::string name) {
    Node node;
    node.name = std::move(name);
    node.folder = true;
    return state_->add(storage, parent, std::move(node));
}

std::uint32_t FakePhone::add_file(std::uint32_t storage, std::uint32_t parent, std::string name, std::string content,
                                  std::optional<mtp::DeviceTime> modified) {
    Node node;
    node.name = std::move(name);
    node.content = std::move(content);
    node.modified = modified;
    return state_->add(storage, parent, std::move(node));
}

std::uint32_t FakePhone::add_disk_file(std::uint32_t storage, std::uint32_t parent, std::string name,
                                       std::filesystem::path source) {
    Node node;
    node.name = std::move(name);
    node.source = std::move(source);
    return state_->add(storage, parent, std::move(node));
}

// A subfolder is added before its entries because they need its handle as parent. Each addition
// locks separately, so a concurrent listing may see part of the tree.
void FakePhone::add_tree(std::uint32_t storage, std::uint32_t parent, const std::filesystem::path& folder) {
    for (const auto& entry : std::filesystem::directory_iterator(folder)) {
        const std::string name = entry.path().filename().string();
        if (entry.is_directory())
            add_tree(storage, add_folder(storage, parent, name), entry.path());
        else
            add_disk_file(storage, parent, name, entry.path());
    }
}

// The child keeps its handle, and nothing checks for loops: a folder can be listed inside itself.
void FakePhone::also_list(std::uint32_t storage, std::uint32_t parent, std::uint32_t child) {
    std::lock_guard lock(state_->mutex);
    state_->children[{storage, parent}].push_back(child);
}

void FakePhone::fail_next(Call call, mtp::PhoneError error, std::optional<std::uint32_t> handle,
                          std::size_t after_bytes) {
    std::lock_guard lock(state_->mutex);
    state_->injections.push_back({call, handle, std::move(error), after_bytes});
}

std::vector<mtp::DeviceNames> FakePhone::probe() {
    std::lock_guard lock(state_->mutex);
    state_->maybe_fail(Call::Probe);
    // A detached phone is an empty result here, while open_first() reports it as a NoDevice error.
    if (!state_->attached) return {};
    return {state_->names};
}

std::unique_ptr<mtp::PhoneConnection> FakePhone::open_first() {
    std::lock_guard lock(state_->mutex);
    state_->maybe_fail(Call::Open);
    if (!state_->attached) throw mtp::PhoneError(mtp::FailureKind::NoDevice);
    return std::make_unique<FakeConnection>(state_);
}

} // namespace corvila::test
