#pragma once
// The log filter: which level each target writes at. Pure data, no logger behind it,
// so the directive grammar is testable on its own.
//
// A filter text is a comma-separated list of directives; empty entries are skipped.
//   "info"                       every target at INFO and above
//   "qx_corvila_lib::db"         targets beginning with it, every level
//   "qx_corvila_lib::db=debug"   targets beginning with it, DEBUG and above
// The longest matching target decides. Without a single valid directive the filter is
// ERROR for everything; with valid directives, a target none of them matches is off.
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace corvila::log {

enum class Level { trace, debug, info, warn, error, off };

class Filter {
public:
    // ERROR for every target.
    Filter();

    // Invalid directives are skipped; for each one a line naming the directive and the
    // reason is appended to `notices`.
    static Filter parse(std::string_view text, std::vector<std::string>& notices);

    // Nothing for any target.
    static Filter off();

    // The least severe level written for `target`.
    Level level_for(std::string_view target) const;

private:
    // Longest target first; "" is the directive without a target.
    std::vector<std::pair<std::string, Level>> directives_;
};

} // namespace corvila::log
