#pragma once
// Copying chosen files and folders from the phone into a local folder.
#include "http/readers/describe.hpp"
#include "platform/mtp/phone_client.hpp"

#include <cstdint>
#include <string>
#include <vector>

namespace corvila::phone {

struct PhoneDownloadItem {
    std::uint32_t handle = 0;
    std::string name; // the copy's name
    bool is_dir = false;
};

struct PhoneDownloadRequest {
    std::uint32_t storage_id = 0;
    std::vector<PhoneDownloadItem> items;
    std::string destination; // a local folder, used as given
};

// Device trees are outside input: deeper folders end the download.
inline constexpr unsigned MAX_FOLDER_DEPTH = 64;

// Copies the items in order, folders with everything inside them, each under a free
// name in the destination (made with its parents). A file is streamed into a hidden
// temporary sibling and only then given its name, so a failure leaves no partial file
// and nothing that appeared meanwhile is overwritten. The first failure ends the
// download; what was copied before stays. Answers the number of items. Blocks.
std::uint64_t download_from_phone(mtp::PhoneClient& client, const PhoneDownloadRequest& request);

} // namespace corvila::phone

namespace corvila::http {

template <> struct Describe<phone::PhoneDownloadItem> {
    using I = phone::PhoneDownloadItem;
    static constexpr std::string_view name = "PhoneDownloadItem";
    static constexpr auto fields =
        std::make_tuple(field("handle", &I::handle), field("name", &I::name), field("is_dir", &I::is_dir));
};

template <> struct Describe<phone::PhoneDownloadRequest> {
    using R = phone::PhoneDownloadRequest;
    static constexpr std::string_view name = "PhoneDownloadRequest";
    static constexpr auto fields = std::make_tuple(field("storage_id", &R::storage_id), field("items", &R::items),
                                                   field("destination", &R::destination));
};

} // namespace corvila::http
