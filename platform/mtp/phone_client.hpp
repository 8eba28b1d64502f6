#pragma once
// A phone or camera on USB, spoken to over PTP/MTP. Every call blocks: run it on the
// blocking pool. Failures are PhoneError.
#include <cstdint>
#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace corvila::mtp {

enum class FailureKind {
    HeldExclusively,
    PermissionDenied,
    Disconnected,
    NotFound,
    StaleHandle,
    AccessDenied,
    NotSupported,
    Busy,
    StorageFull,
    Cancelled,
    SessionReset,
    TimedOut,
    NoDevice,
    InvalidData, // with a detail
    Io,          // with a detail
    Device,      // with a detail
};

class PhoneError : public std::exception {
public:
    PhoneError(FailureKind kind, std::string detail = {});

    FailureKind kind() const { return kind_; }
    const std::string& detail() const { return detail_; }
    // The kind's description, with the detail where the kind has one:
    // "device is held exclusively by another process", "I/O error: pipe stalled".
    const char* what() const noexcept override { return text_.c_str(); }

private:
    FailureKind kind_;
    std::string detail_, text_;
};

// An attached device's names from its USB descriptors; either may be missing.
struct DeviceNames {
    std::optional<std::string> manufacturer;
    std::optional<std::string> product;
};

struct StorageInfo {
    std::uint32_t id = 0;
    std::string description;
    std::uint64_t total_capacity = 0;
    std::uint64_t free_space = 0;
};

// A date as the device keeps it: its own wall clock, no time zone.
struct DeviceTime {
    int year = 0, month = 0, day = 0, hour = 0, minute = 0, second = 0;
};

struct ObjectInfo {
    std::uint32_t handle = 0;
    std::string name; // as the device reports it: outside input
    bool is_folder = false;
    std::uint64_t size = 0;
    std::optional<DeviceTime> modified;
};

// Takes an object's content piece by piece; what it throws ends the read and comes out
// of PhoneStorage::read unchanged.
using ContentSink = std::function<void(std::string_view piece)>;

class PhoneStorage {
public:
    virtual ~PhoneStorage() = default;
    // The objects directly inside the folder `parent`, or at the top when none, in the
    // device's order.
    virtual std::vector<ObjectInfo> list(std::optional<std::uint32_t> parent) = 0;
    virtual void read(std::uint32_t handle, const ContentSink& sink) = 0;
};

// An open session with a device; closed when it goes away.
class PhoneConnection {
public:
    virtual ~PhoneConnection() = default;
    // In the device's order.
    virtual std::vector<StorageInfo> storages() = 0;
    // NotFound for an id the device does not have.
    virtual std::unique_ptr<PhoneStorage> open_storage(std::uint32_t id) = 0;
};

class PhoneClient {
public:
    virtual ~PhoneClient() = default;
    // The attached devices, none opened; empty when nothing is attached.
    virtual std::vector<DeviceNames> probe() = 0;
    // The first attached device with a session; NoDevice when there is none.
    virtual std::unique_ptr<PhoneConnection> open_first() = 0;
};

} // namespace corvila::mtp
