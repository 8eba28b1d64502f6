/*
 * Lists the attached MTP devices and opens the first one through libmtp, behind the abstract
 * client, connection and storage interfaces. Detection yields an owned list of raw devices;
 * probing turns each entry into names, while opening moves the list into a connection that keeps
 * it beside the device handle. Storages opened from a connection borrow that same handle, so they
 * must not be used after the connection is destroyed. Requests on an open device clear libmtp's
 * error stack first, so that a failure is described by its own entries. That stack and the
 * presence of the USB node decide which PhoneError is thrown.
 */
#include "platform/mtp/libmtp_client.hpp"

#include <libmtp.h>

#include <dirent.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <exception>
#include <fstream>
#include <mutex>
#include <string>
#include <utility>

namespace corvila::mtp {

namespace {

// Called from detect(), which both ways into the client go through, so libmtp is set up before its
// first use. With call_once, a second thread arriving during the setup waits until it is complete.
void init_once() {
    static std::once_flag once;
    std::call_once(once, [] { LIBMTP_Init(); });
}

// Owns the malloc'ed array that libmtp fills in, hence free and not delete. A move leaves the
// source with null and 0, so the array is freed once; free(nullptr) does nothing.
struct RawDevices {
    LIBMTP_raw_device_t* list = nullptr;
    int count = 0;

    RawDevices() = default;
    RawDevices(RawDevices&& other) noexcept
        : list(std::exchange(other.list, nullptr)), count(std::exchange(other.count, 0)) {}
    RawDevices& operator=(RawDevices&&) = delete;
    ~RawDevices() { std::free(list); }
};

// Nothing attached is an empty list here; callers decide whether that is a failure.
RawDevices detect() {
    init_once();
    RawDevices found;
    const LIBMTP_error_number_t error = LIBMTP_Detect_Raw_Devices(&found.list, &found.count);
    if (error == LIBMTP_ERROR_NO_DEVICE_ATTACHED) return RawDevices();
    if (error == LIBMTP_ERROR_USB_LAYER) throw PhoneError(FailureKind::Io, "listing the USB devices failed");
    if (error != LIBMTP_ERROR_NONE) throw PhoneError(FailureKind::Device, "listing the MTP devices failed");
    return found;
}

// The usbfs path of the device, with both numbers padded to three digits: bus 1, device 7 gives
// "/dev/bus/usb/001/007". The error paths use it to ask whether the device is still there and
// whether it may be opened.
std::string device_node(const LIBMTP_raw_device_t& raw) {
    char path[64];
    std::snprintf(path, sizeof path, "/dev/bus/usb/%03u/%03u", static_cast<unsigned>(raw.bus_location),
                  static_cast<unsigned>(raw.devnum));
    return path;
}

// The first line without its newline, or nullopt when the file cannot be opened or holds nothing.
// A sysfs attribute that a device lacks thus becomes a missing value, not an error.
std::optional<std::string> read_line(const std::string& path) {
    std::ifstream in(path);
    std::string line;
    if (!in || !std::getline(in, line)) return std::nullopt;
    return line;
}

// A std::string must not be built from a null pointer, so an absent table name becomes nullopt.
std::optional<std::string> table_name(const char* name) {
    if (!name) return std::nullopt;
    return std::string(name);
}

// libmtp's device entry names come from its own device table; the names the device
// itself reports are in its USB descriptors, which sysfs shows.
DeviceNames names_of(const LIBMTP_raw_device_t& raw) {
    if (DIR* dir = ::opendir("/sys/bus/usb/devices")) {
        while (const dirent* entry = ::readdir(dir)) {
            const std::string base = std::string("/sys/bus/usb/devices/") + entry->d_name + "/";
            const auto bus = read_line(base + "busnum"), dev = read_line(base + "devnum");
            // Entries without both numbers are not devices: "." and "..", and the interface
            // directories such as "1-2:1.0".
            if (!bus || !dev) continue;
            if (std::strtoul(bus->c_str(), nullptr, 10) != raw.bus_location ||
                std::strtoul(dev->c_str(), nullptr, 10) != raw.devnum)
                continue;
            DeviceNames names{read_line(base + "manufacturer"), read_line(base + "product")};
            ::closedir(dir);
            return names;
        }
        ::closedir(dir);
    }
    // Reached when sysfs cannot be opened or has no entry with this bus and device number, for
    // instance because the device was unplugged after detection.
    return {table_name(raw.device_entry.vendor), table_name(raw.device_entry.product)};
}

// The device's error stack as one failure, then cleared.
PhoneError stack_error(LIBMTP_mtpdevice_t* device, const std::string& node) {
    // The number is taken while the text is still empty, so the first entry with a text decides
    // the kind and later ones add only their words. A USB layer error "a" followed by a general
    // error "b" becomes an Io failure with the detail "a; b".
    LIBMTP_error_number_t number = LIBMTP_ERROR_GENERAL;
    std::string text;
    for (LIBMTP_error_t* e = LIBMTP_Get_Errorstack(device); e; e = e->next) {
        if (text.empty()) number = e->errornumber;
        if (!text.empty()) text += "; ";
        text += e->error_text ? e->error_text : "unknown error";
    }
    LIBMTP_Clear_Errorstack(device);
    // Unplugging shows up in the stack as all sorts of errors, so a vanished node overrides
    // whatever was recorded there.
    if (::access(node.c_str(), F_OK) != 0) return PhoneError(FailureKind::Disconnected);
    switch (number) {
    case LIBMTP_ERROR_STORAGE_FULL:
        return PhoneError(FailureKind::StorageFull);
    case LIBMTP_ERROR_CANCELLED:
        return PhoneError(FailureKind::Cancelled);
    case LIBMTP_ERROR_NO_DEVICE_ATTACHED:
        return PhoneError(FailureKind::Disconnected);
    case LIBMTP_ERROR_USB_LAYER:
        return PhoneError(FailureKind::Io, text);
    default:
        return PhoneError(FailureKind::Device, text.empty() ? "the device refused the request" : text);
    }
}

// Zero means that no date is known, and becomes nullopt instead of a day in 1970.
std::optional<DeviceTime> device_time(time_t when) {
    if (when == 0) return std::nullopt;
    // libmtp made the time_t with mktime from the device's local date: undo it the same way.
    std::tm parts{};
    if (!::localtime_r(&when, &parts)) return std::nullopt;
    // tm counts years from 1900 and months from 0: tm_year 125 and tm_mon 0 give January 2025.
    return DeviceTime{parts.tm_year + 1900, parts.tm_mon + 1, parts.tm_mday, parts.tm_hour, parts.tm_min, parts.tm_sec};
}

// Carries the sink into the C callback and the sink's exception back out. It lives on the stack of
// read(), which is enough because the transfer ends before that call returns.
struct ReadContext {
    const ContentSink* sink;
    std::exception_ptr failure;
};

// Called by libmtp for each piece of the file. An exception must not unwind through libmtp's C
// frames, so it is parked in the context and the error code stops the transfer; read() throws it
// again on the other side.
uint16_t put_piece(void*, void* priv, uint32_t length, unsigned char* data, uint32_t* taken) {
    auto* context = static_cast<ReadContext*>(priv);
    try {
        (*context->sink)(std::string_view(reinterpret_cast<const char*>(data), length));
        *taken = length;
        return LIBMTP_HANDLER_RETURN_OK;
    } catch (...) {
        context->failure = std::current_exception();
        *taken = 0;
        return LIBMTP_HANDLER_RETURN_ERROR;
    }
}

// One storage of an open device. The device pointer is borrowed from the connection; nothing is
// released here.
class LibmtpStorage final : public PhoneStorage {
public:
    LibmtpStorage(LIBMTP_mtpdevice_t* device, std::string node, std::uint32_t id)
        : device_(device), node_(std::move(node)), id_(id) {}

    std::vector<ObjectInfo> list(std::optional<std::uint32_t> parent) override {
        LIBMTP_Clear_Errorstack(device_);
        LIBMTP_file_t* files =
            LIBMTP_Get_Files_And_Folders(device_, id_, parent.value_or(LIBMTP_FILES_AND_FOLDERS_ROOT));
        std::vector<ObjectInfo> objects;
        while (files) {
            // The link has to be read before the node is destroyed below.
            LIBMTP_file_t* next = files->next;
            objects.push_back({files->item_id, files->filename ? files->filename : "",
                               files->filetype == LIBMTP_FILETYPE_FOLDER, files->filesize,
                               device_time(files->modificationdate)});
            LIBMTP_destroy_file_t(files);
            files = next;
        }
        // An empty folder and a failed listing both give no list; the stack tells them apart.
        if (objects.empty() && LIBMTP_Get_Errorstack(device_)) throw stack_error(device_, node_);
        return objects;
    }

    void read(std::uint32_t handle, const ContentSink& sink) override {
        LIBMTP_Clear_Errorstack(device_);
        ReadContext context{&sink, nullptr};
        const int result = LIBMTP_Get_File_To_Handler(device_, handle, put_piece, &context, nullptr, nullptr);
        // Checked before the result, since a throwing sink also makes the transfer fail. The
        // caller gets the sink's own exception, and the entries left by the aborted transfer are
        // dropped.
        if (context.failure) {
            LIBMTP_Clear_Errorstack(device_);
            std::rethrow_exception(context.failure);
        }
        if (result != 0) throw stack_error(device_, node_);
    }

private:
    LIBMTP_mtpdevice_t* device_;
    std::string node_;
    std::uint32_t id_;
};

// Owns the session. The destructor body runs before the members are destroyed, so the device is
// released while the raw list it was opened from still exists.
class LibmtpConnection final : public PhoneConnection {
public:
    // `found` stays alive with the device opened from it.
    LibmtpConnection(RawDevices found, LIBMTP_mtpdevice_t* device, std::string node)
        : found_(std::move(found)), device_(device), node_(std::move(node)) {}
    ~LibmtpConnection() override { LIBMTP_Release_Device(device_); }

    std::vector<StorageInfo> storages() override {
        refresh();
        std::vector<StorageInfo> out;
        for (LIBMTP_devicestorage_t* s = device_->storage; s; s = s->next)
            out.push_back(
                {s->id, s->StorageDescription ? s->StorageDescription : "", s->MaxCapacity, s->FreeSpaceInBytes});
        return out;
    }

    // Looks the id up in a freshly read list, so a storage that has gone since storages() was
    // called gives NotFound.
    std::unique_ptr<PhoneStorage> open_storage(std::uint32_t id) override {
        refresh();
        for (LIBMTP_devicestorage_t* s = device_->storage; s; s = s->next)
            if (s->id == id) return std::make_unique<LibmtpStorage>(device_, node_, id);
        throw PhoneError(FailureKind::NotFound);
    }

private:
    // Makes libmtp rebuild the list at device_->storage. Pointers into the previous list are
    // invalid afterwards, which is why callers copy out values and ids.
    void refresh() {
        LIBMTP_Clear_Errorstack(device_);
        if (LIBMTP_Get_Storage(device_, LIBMTP_STORAGE_SORTBY_NOTSORTED) != 0) throw stack_error(device_, node_);
    }

    RawDevices found_;
    LIBMTP_mtpdevice_t* device_;
    std::string node_;
};

class LibmtpClient final : public PhoneClient {
public:
    std::vector<DeviceNames> probe() override {
        const RawDevices found = detect();
        std::vector<DeviceNames> out;
        // An empty detection has a count of 0, so the null list is not touched.
        for (int i = 0; i < found.count; ++i)
            out.push_back(names_of(found.list[i]));
        return out;
    }

    std::unique_ptr<PhoneConnection> open_first() override {
        RawDevices found = detect();
        if (found.count == 0) throw PhoneError(FailureKind::NoDevice);
        // Built while `found` still owns the list, as the move below empties it. The array itself
        // stays at its address, so the device opened from its first element is unaffected.
        std::string node = device_node(found.list[0]);
        // Uncached, because LIBMTP_Get_Files_And_Folders, on which list() relies, works only on
        // devices opened this way; it also avoids reading the whole object tree up front.
        LIBMTP_mtpdevice_t* device = LIBMTP_Open_Raw_Device_Uncached(&found.list[0]);
        if (!device) {
            // On Linux a device we may open but cannot claim is held by another MTP
            // service, such as the desktop's volume monitor.
            if (::access(node.c_str(), R_OK | W_OK) != 0) throw PhoneError(FailureKind::PermissionDenied);
            throw PhoneError(FailureKind::HeldExclusively);
        }
        return std::make_unique<LibmtpConnection>(std::move(found), device, std::move(node));
    }
};

} // namespace

std::shared_ptr<PhoneClient> make_libmtp_client() { return std::make_shared<LibmtpClient>(); }

} // namespace corvila::mtp
