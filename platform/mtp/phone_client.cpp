/*
 * Builds the message of a PhoneError once, at construction, from a fixed text per kind and, for
 * three of the kinds, the caller's detail.
 */
#include "platform/mtp/phone_client.hpp"

namespace corvila::mtp {

namespace {

// The texts of InvalidData, Io and Device end in ": " because the detail follows directly; a kind
// added here in that form must be added to has_detail() too.
const char* kind_text(FailureKind kind) {
    switch (kind) {
    case FailureKind::HeldExclusively:
        return "device is held exclusively by another process";
    case FailureKind::PermissionDenied:
        return "permission denied accessing the device";
    case FailureKind::Disconnected:
        return "device disconnected";
    case FailureKind::NotFound:
        return "not found";
    case FailureKind::StaleHandle:
        return "stale object handle (device re-keyed it; re-list and retry)";
    case FailureKind::AccessDenied:
        return "access denied";
    case FailureKind::NotSupported:
        return "operation not supported by this device";
    case FailureKind::Busy:
        return "device busy";
    case FailureKind::StorageFull:
        return "storage full";
    case FailureKind::Cancelled:
        return "operation cancelled";
    case FailureKind::SessionReset:
        return "device was reset to recover from a wedged cancel; reopen to continue";
    case FailureKind::TimedOut:
        return "operation timed out";
    case FailureKind::NoDevice:
        return "no device found";
    case FailureKind::InvalidData:
        return "invalid data: ";
    case FailureKind::Io:
        return "I/O error: ";
    case FailureKind::Device:
        return "device error: ";
    }
    // Reached only for a value outside the enumerators. Without a default case, compilers can warn
    // when a new kind has no text.
    return "device error: ";
}

bool has_detail(FailureKind kind) {
    return kind == FailureKind::InvalidData || kind == FailureKind::Io || kind == FailureKind::Device;
}

} // namespace

// Storing the finished text lets what() return a pointer without allocating. A detail given with
// another kind, such as Busy, stays readable through detail() but is left out of the message.
PhoneError::PhoneError(FailureKind kind, std::string detail)
    : kind_(kind), detail_(std::move(detail)), text_(kind_text(kind)) {
    if (has_detail(kind)) text_ += detail_;
}

} // namespace corvila::mtp
