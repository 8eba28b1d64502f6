/*
 * Asks the first attached phone for its identity, storages or one folder, and shapes the answers
 * as JSON. The functions that take a client do their device work inside with_phone_errors, so a
 * client failure leaves them as the AppError that phone_error picks. Sorting and time formatting
 * of a folder listing happen after that device work, on plain values. The to_json overloads need
 * no device either.
 */
#include "ai/phone/phone.hpp"

#include "fs/text.hpp"

#include <algorithm>
#include <cstdio>
#include <utility>

namespace corvila::phone {

AppError phone_error(const mtp::PhoneError& error) {
    switch (error.kind()) {
    case mtp::FailureKind::HeldExclusively:
        return AppError::forbidden("Another app (macOS's own photo-import service, or Android File Transfer) already "
                                   "has the phone open - quit it and try again.");
    case mtp::FailureKind::PermissionDenied:
        return AppError::forbidden(error.what());
    case mtp::FailureKind::Disconnected:
        return AppError::not_found("the phone was disconnected");
    // The remaining kinds become an internal error carrying the client's own text; the nesting
    // limit of a download, raised as InvalidData, ends up here.
    default:
        return AppError::internal(error.what());
    }
}

PhoneStatus phone_status(mtp::PhoneClient& client) {
    return with_phone_errors([&] {
        auto devices = client.probe();
        // No phone is an ordinary answer with available false, not an error.
        if (devices.empty()) return PhoneStatus{};
        return PhoneStatus{true, std::move(devices.front().manufacturer), std::move(devices.front().product)};
    });
}

std::vector<mtp::StorageInfo> list_phone_storages(mtp::PhoneClient& client) {
    // The lambda returns by value, so the list is complete before the temporary connection is
    // destroyed.
    return with_phone_errors([&] { return client.open_first()->storages(); });
}

std::string format_device_time(const mtp::DeviceTime& t) {
    char text[64];
    // The widths are minimums, so larger values lengthen the text, and snprintf keeps it within
    // the buffer. No zone is written, since this is the device's own clock.
    std::snprintf(text, sizeof text, "%04d-%02d-%02dT%02d:%02d:%02d", t.year, t.month, t.day, t.hour, t.minute,
                  t.second);
    return text;
}

std::vector<PhoneObject> list_phone_folder(mtp::PhoneClient& client, const PhoneListQuery& query) {
    auto listed = with_phone_errors([&] {
        auto connection = client.open_first();
        return connection->open_storage(query.storage_id)->list(query.parent);
    });
    // Holds the lower-cased name beside the object, so it is computed once per object and not in
    // each comparison.
    struct Keyed {
        std::string key;
        PhoneObject object;
    };
    std::vector<Keyed> keyed;
    keyed.reserve(listed.size());
    for (auto& o : listed) {
        std::optional<std::string> modified;
        if (o.modified) modified = format_device_time(*o.modified);
        // Braced initialisers run left to right, so the key is made from the name before the name
        // is moved away.
        keyed.push_back(
            {fs::unicode_lower(o.name), {o.handle, std::move(o.name), o.is_folder, o.size, std::move(modified)}});
    }
    std::stable_sort(keyed.begin(), keyed.end(), [](const Keyed& a, const Keyed& b) {
        // When just one of the two is a folder it goes first: folder "zoo" comes before file
        // "apple".
        if (a.object.is_dir != b.object.is_dir) return a.object.is_dir;
        return a.key < b.key; // std::string compares as unsigned bytes
    });
    std::vector<PhoneObject> out;
    out.reserve(keyed.size());
    for (auto& k : keyed)
        out.push_back(std::move(k.object));
    return out;
}

nlohmann::ordered_json to_json(const PhoneStatus& status) {
    // An absent text becomes null, so the key is present either way.
    auto text_or_null = [](const std::optional<std::string>& text) {
        return text ? nlohmann::ordered_json(*text) : nlohmann::ordered_json(nullptr);
    };
    return {{"available", status.available},
            {"manufacturer", text_or_null(status.manufacturer)},
            {"model", text_or_null(status.model)}};
}

nlohmann::ordered_json to_json(const std::vector<mtp::StorageInfo>& storages) {
    // Starting from array() makes an empty list come out as [], where a default json value would
    // be null.
    auto out = nlohmann::ordered_json::array();
    for (const auto& s : storages)
        out.push_back({{"id", s.id},
                       {"description", s.description},
                       {"total_capacity", s.total_capacity},
                       {"free_space", s.free_space}});
    return out;
}

nlohmann::ordered_json to_json(const std::vector<PhoneObject>& objects) {
    auto out = nlohmann::ordered_json::array();
    for (const auto& o : objects)
        out.push_back(
            {{"handle", o.handle},
             {"name", o.name},
             {"is_dir", o.is_dir},
             {"size", o.size},
             {"modified", o.modified ? nlohmann::ordered_json(*o.modified) : nlohmann::ordered_json(nullptr)}});
    return out;
}

} // namespace corvila::phone
