#include "platform/shell/sandbox.hpp"

#include <gtest/gtest.h>

namespace corvila::shell {
namespace {

// The fallback (a WARN and no sandbox) hangs on these answers.
TEST(SandboxProblem, NamesWhatIsMissingOrFailing) {
    EXPECT_EQ(sandbox_problem("/nonexistent/bwrap", "/bin/true"), "/nonexistent/bwrap is not installed");
    EXPECT_EQ(sandbox_problem("/bin/true", "/nonexistent/xdg-dbus-proxy"),
              "/nonexistent/xdg-dbus-proxy is not installed");
    const std::string refused = sandbox_problem("/bin/false", "/bin/true");
    EXPECT_TRUE(refused.starts_with("bubblewrap cannot create namespaces here: ")) << refused;
    EXPECT_EQ(sandbox_problem("/bin/true", "/bin/true"), "");
}

} // namespace
} // namespace corvila::shell
