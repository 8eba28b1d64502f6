#pragma once
// A phone behind the phone client interface: a tree in memory, files optionally read
// from a folder on disk, with failures injected per call and counters of the sessions
// opened and closed.
#include "platform/mtp/phone_client.hpp"

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace corvila::test {

class FakePhone : public mtp::PhoneClient {
public:
    enum class Call { Probe, Open, Storages, OpenStorage, List, Read };
    static constexpr std::uint32_t TOP = 0; // the parent of a storage's top level

    // Attached, without storages.
    FakePhone();
    ~FakePhone() override;

    void set_attached(bool attached);
    void set_names(mtp::DeviceNames names);
    void add_storage(mtp::StorageInfo storage);
    // New objects, listed after those already in `parent`; their handles.
    std::uint32_t add_folder(std::uint32_t storage, std::uint32_t parent, std::string name);
    std::uint32_t add_file(std::uint32_t storage, std::uint32_t parent, std::string name, std::string content,
                           std::optional<mtp::DeviceTime> modified = std::nullopt);
    // A file whose content is read from `source` whenever it is read.
    std::uint32_t add_disk_file(std::uint32_t storage, std::uint32_t parent, std::string name,
                                std::filesystem::path source);
    // Every entry below `folder`, in the order the folder lists them, as disk files.
    void add_tree(std::uint32_t storage, std::uint32_t parent, const std::filesystem::path& folder);
    // Lists the existing object `child` inside `parent` as well: device trees can be anything.
    void also_list(std::uint32_t storage, std::uint32_t parent, std::uint32_t child);

    // The next `call` (for `handle`, when given) fails with `error`; a read after handing
    // `after_bytes` bytes to the sink.
    void fail_next(Call call, mtp::PhoneError error, std::optional<std::uint32_t> handle = std::nullopt,
                   std::size_t after_bytes = 0);

    int opens() const;
    int closes() const;

    std::vector<mtp::DeviceNames> probe() override;
    std::unique_ptr<mtp::PhoneConnection> open_first() override;

    struct State; // shared with the sessions it opens

private:
    std::shared_ptr<State> state_;
};

} // namespace corvila::test
