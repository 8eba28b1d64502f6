/*
 * Works out where each source of a copy or move would land, before any item is transferred.
 * plan_transfer refuses relative paths, creates the destination, picks a name for each source and
 * joins the two. When the request gives no conflict choice, the pairs go through conflict_names,
 * and a single existing target empties the pair list. A caller therefore gets either work to do or
 * names to ask about, not both.
 */
#include "fs/transfer/plan.hpp"

#include "error/app_error.hpp"
#include "fs/copy/copy_engine.hpp"
#include "fs/names.hpp"
#include "fs/sys_path.hpp"
#include "fs/text.hpp"
#include "util/utf8.hpp"

#include <sys/stat.h>

#include <array>

namespace corvila::transfer {

namespace {

bool is_absolute(const std::string& path) { return !path.empty() && path.front() == '/'; }

// A name that stays inside the destination: not empty, no separator, not "." or "..".
bool is_plain_name(const std::string& name) {
    return !name.empty() && name != "." && name != ".." && name.find('/') == std::string::npos &&
           name.find('\\') == std::string::npos;
}

std::string jpeg_name(std::string_view name) {
    const auto ext = fs::extension(name);
    // The extra 1 takes the dot away too: "photo.heic" has 10 characters and an extension of 4, so
    // 5 are kept and the result is "photo.jpg".
    std::string out(ext ? name.substr(0, name.size() - ext->size() - 1) : name);
    out += ".jpg";
    return out;
}

} // namespace

bool is_jpeg_convertible(std::string_view path) {
    const auto ext = fs::extension(path);
    if (!ext || !util::is_valid_utf8(*ext)) return false;
    static constexpr std::array<std::string_view, 8> KINDS = {"heic", "heif", "png", "gif",
                                                              "webp", "bmp",  "tif", "tiff"};
    const std::string lower = fs::ascii_lower(*ext);
    for (std::string_view kind : KINDS)
        if (lower == kind) return true;
    return false;
}

TransferPlan plan_transfer(const TransferRequest& request) {
    if (!is_absolute(request.destination))
        throw AppError::bad_request("invalid destination path: " + request.destination);
    const fs::SysPath destination(request.destination);
    if (const int error = fs::make_directories(destination.bytes())) throw AppError::from_errno(error);

    // A new name is used for a single source only, since several sources would all get the same
    // target. Otherwise it is ignored and the names come from the sources.
    const bool use_rename_to = request.on_conflict == "rename" && request.rename_to && request.sources.size() == 1;
    TransferPlan plan;
    plan.pairs.reserve(request.sources.size());
    for (const std::string& source : request.sources) {
        if (!is_absolute(source)) throw AppError::bad_request("invalid source path: " + source);
        if (use_rename_to) {
            if (!is_plain_name(*request.rename_to)) throw AppError::bad_request("invalid name");
            plan.pairs.push_back({source, fs::join(request.destination, *request.rename_to)});
            continue;
        }
        const auto name = fs::last_component(source);
        if (!name) throw AppError::bad_request("invalid source path: " + source);
        const bool convert = request.convert_to_jpeg && is_jpeg_convertible(source);
        plan.pairs.push_back({source, fs::join(request.destination, convert ? jpeg_name(*name) : std::string(*name))});
    }
    // Whatever text on_conflict holds, its presence alone skips the search.
    if (!request.on_conflict) {
        plan.conflicts = conflict_names(plan.pairs);
        if (!plan.conflicts.empty()) plan.pairs.clear();
    }
    return plan;
}

std::vector<std::string> conflict_names(const std::vector<TransferPair>& pairs) {
    std::vector<std::string> names;
    for (const TransferPair& pair : pairs) {
        const fs::SysPath target(pair.target);
        struct stat st;
        // Every failure of stat counts as "not there", not just a missing file.
        if (::stat(target.c_str(), &st) != 0) continue;
        names.push_back(util::lossy_utf8(fs::last_component(pair.target).value_or(std::string_view())));
    }
    return names;
}

} // namespace corvila::transfer
