#pragma once
// Phone import: what is attached, its storages and folders. Each call opens the first
// device, works and closes it again, also when it fails; all of it blocks (run it on
// the blocking pool). Failures are AppError.
#include "error/app_error.hpp"
#include "http/readers/describe.hpp"
#include "platform/mtp/phone_client.hpp"

#include <nlohmann/json.hpp>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace corvila::phone {

struct PhoneStatus {
    bool available = false;
    std::optional<std::string> manufacturer;
    std::optional<std::string> model;
};

struct PhoneObject {
    std::uint32_t handle = 0;
    std::string name;
    bool is_dir = false;
    std::uint64_t size = 0;
    std::optional<std::string> modified; // "2024-03-09T07:05:00", the device's own clock
};

struct PhoneListQuery {
    std::uint32_t storage_id = 0;
    std::optional<std::uint32_t> parent; // none: the storage's top level
};

// The answer a client failure gives the user.
AppError phone_error(const mtp::PhoneError& error);

// Runs `work`, with a client failure turned into its answer.
template <typename Fn> auto with_phone_errors(Fn&& work) -> decltype(work()) {
    try {
        return work();
    } catch (const mtp::PhoneError& error) {
        throw phone_error(error);
    }
}

PhoneStatus phone_status(mtp::PhoneClient& client);
std::vector<mtp::StorageInfo> list_phone_storages(mtp::PhoneClient& client);
// Folders first, then by lower-cased name as bytes; equal keys in the device's order.
std::vector<PhoneObject> list_phone_folder(mtp::PhoneClient& client, const PhoneListQuery& query);

// "2024-03-09T07:05:00".
std::string format_device_time(const mtp::DeviceTime& time);

nlohmann::ordered_json to_json(const PhoneStatus& status);
nlohmann::ordered_json to_json(const std::vector<mtp::StorageInfo>& storages);
nlohmann::ordered_json to_json(const std::vector<PhoneObject>& objects);

} // namespace corvila::phone

namespace corvila::http {

template <> struct Describe<phone::PhoneListQuery> {
    static constexpr std::string_view name = "PhoneListQuery";
    static constexpr auto fields = std::make_tuple(field("storage_id", &phone::PhoneListQuery::storage_id),
                                                   field("parent", &phone::PhoneListQuery::parent));
};

} // namespace corvila::http
