/*
 * Pins how paths are taken apart, joined and compared as text: doubled and trailing slashes and
 * inner "." parts do not count as components, while ".." is kept and not resolved.
 */
#include "fs/names.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>

using namespace corvila::fs;
using Opt = std::optional<std::string>;

namespace {
// Copies the view into an owned string and keeps "no value" apart from "", a difference the table
// relies on: "a." has an empty extension, ".jpg" has none.
Opt text(std::optional<std::string_view> v) { return v ? Opt(std::string(*v)) : std::nullopt; }
} // namespace

TEST(PathNames, LastComponentParentAndExtension) {
    struct Case {
        std::string path;
        Opt last, parent, extension;
    };
    // A path ending in ".." has no last component, yet its parent is what stands before it. A
    // single relative name has the parent "", while "/" has none.
    const Case cases[] = {
        {"/tmp/", "tmp", "/", std::nullopt},
        {"/tmp/.", "tmp", "/", std::nullopt},
        {"/tmp/..", std::nullopt, "/tmp", std::nullopt},
        {"/", std::nullopt, std::nullopt, std::nullopt},
        {"", std::nullopt, std::nullopt, std::nullopt},
        {"a", "a", "", std::nullopt},
        {"/a", "a", "/", std::nullopt},
        {"/a/b//c.tar.gz", "c.tar.gz", "/a/b", "gz"},
        {"/a/./b/", "b", "/a", std::nullopt},
        {"./x.JPG", "x.JPG", ".", "JPG"},
        {"/p/a.", "a.", "/p", ""},
        {"/p/.jpg", ".jpg", "/p", std::nullopt},
        {".", std::nullopt, "", std::nullopt},
        {"a/./.", "a", "", std::nullopt},
        {"./.", std::nullopt, "", std::nullopt},
        {"/../", std::nullopt, "/", std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        EXPECT_EQ(text(last_component(c.path)), c.last);
        EXPECT_EQ(text(parent(c.path)), c.parent);
        EXPECT_EQ(text(extension(c.path)), c.extension);
    }
}

TEST(PathNames, JoinAndSameComponents) {
    EXPECT_EQ(join("", "x"), "x");
    EXPECT_EQ(join("/", "x"), "/x");
    // The base is kept as written, double slash included; a separator is added just when a
    // non-empty base does not end in one.
    EXPECT_EQ(join("/tmp//x/", "n"), "/tmp//x/n");
    EXPECT_EQ(join("/tmp", "n"), "/tmp/n");
    EXPECT_TRUE(same_components("/a/b/", "/a//b"));
    EXPECT_TRUE(same_components("/a/./b", "/a/b"));
    EXPECT_FALSE(same_components("/a/b", "a/b"));
    EXPECT_FALSE(same_components("/a/b", "/a/B"));
    EXPECT_FALSE(same_components("/a/b/..", "/a"));
}
