/*
 * Rewrites stored face crop paths with one SQL UPDATE so that they follow a renamed data folder; a
 * std::exception on the way becomes a warning and the caller carries on.
 */
#include "legacy_identifier/legacy_identifier.hpp"

#include "log/log.hpp"

namespace corvila::legacy_identifier {

namespace {
const log::Target LOG{"qx_corvila_lib::legacy_identifier"};
// The slashes limit the match to a whole folder name, so "com.tovarnik.corvila2" is left alone.
constexpr const char* OLD_FRAGMENT = "/com.tovarnik.corvila/";
constexpr const char* NEW_FRAGMENT = "/com.ombrant.corvila/";
} // namespace

awaitable<void> fix_legacy_crop_paths(db::Pool& pool) {
    try {
        auto changed = co_await pool.with([](db::Connection& c) {
            // A second run matches nothing, since the new fragment doesn't contain the old one.
            return c.execute("UPDATE faces SET crop_path = replace(crop_path, $1, $2) WHERE instr(crop_path, $1) > 0",
                             OLD_FRAGMENT, NEW_FRAGMENT);
        });
        if (changed > 0) LOG.info("pointed {} face crops at {}", changed, NEW_FRAGMENT);
    } catch (const std::exception& e) {
        LOG.warn("couldn't update face crop paths: {}", e.what());
    }
}

} // namespace corvila::legacy_identifier
