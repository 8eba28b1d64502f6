/*
 * Runs load_cloud_config on real folders and looks at what it returns, what it logs and what it
 * leaves on disk. A table covers file contents: each row ends in a URL, in nothing without a word,
 * or in nothing with one warning. Further tests pin the full warning texts, the template written
 * when the file is missing, and the cases where folder or file can't be used. Log capture has to
 * start before the load, as the warnings are read from its sink afterwards.
 */
#include "cloud_config/cloud_config.hpp"

#include "log/capture.hpp"
#include "support/temp_dir.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <fstream>
#include <sstream>

namespace corvila::cloud_config {
namespace {

namespace fs = std::filesystem;
using testing::ElementsAre;
using testing::HasSubstr;
using testing::StartsWith;

constexpr const char* kTarget = "qx_corvila_lib::cloud_config";

// The stream is a temporary, so the file is flushed and closed when the statement ends, before the
// loader opens it. Binary mode keeps bytes such as \xff as they are.
void write_file(const fs::path& path, std::string_view bytes) { std::ofstream(path, std::ios::binary) << bytes; }

// A file that can't be opened reads as an empty string, so a failure here shows up in the caller's
// comparison.
std::string read_file(const fs::path& path) {
    std::ostringstream out;
    out << std::ifstream(path, std::ios::binary).rdbuf();
    return out.str();
}

// The WARN lines of this area, in order.
std::vector<std::string> warnings(const log::CaptureSink& sink) {
    std::vector<std::string> out;
    for (const auto& r : sink.records())
        if (r.target == kTarget && r.level == log::Level::warn) out.push_back(r.message);
    return out;
}

// An expected nullopt and an expected "" are different outcomes: the first means no server is set,
// the second is a value that was trimmed down to nothing.
struct Case {
    const char* name;
    std::string_view content;
    std::optional<std::string> expected;
    // "" for no warning, else "read" or "parse".
    const char* warning;
};

// googletest finds this by argument lookup and prints the case name instead of the raw bytes of
// the struct.
void PrintTo(const Case& c, std::ostream* os) { *os << c.name; }

class LoadCloudConfig : public testing::TestWithParam<Case> {};

TEST_P(LoadCloudConfig, GivesTheBaseUrlOrWarns) {
    const auto& c = GetParam();
    test::TempDir dir;
    const auto path = (dir / "cloud.toml").string();
    write_file(path, c.content);
    auto logs = log::capture_logs();

    EXPECT_EQ(load_cloud_config(dir.path()), c.expected);

    const auto warned = warnings(*logs);
    if (std::string_view(c.warning).empty()) {
        EXPECT_THAT(warned, ElementsAre());
    } else {
        ASSERT_EQ(warned.size(), 1u);
        // The text between prefix and suffix comes from the failing step and is left open here;
        // the tests below pin it for single cases.
        EXPECT_THAT(warned[0], StartsWith("couldn't " + std::string(c.warning) + " cloud.toml at " + path + ": "));
        EXPECT_THAT(warned[0], testing::EndsWith(" - no cloud server"));
    }
}

using namespace std::string_view_literals;

INSTANTIATE_TEST_SUITE_P(
    Table, LoadCloudConfig,
    testing::Values(Case{"Empty", "", std::nullopt, ""},
                    Case{"EmptyValue", "cloud_base_url = \"\"\n", std::nullopt, ""},
                    Case{"OnlyBlanks", "cloud_base_url = \"  \\t \\u00A0 \"\n", std::nullopt, ""},
                    Case{"BlanksAndSlashes", "cloud_base_url = \"  https://x/api//  \"\n", "https://x/api", ""},
                    Case{"UnicodeBlanks", "cloud_base_url = \"\\u3000https://x/\\u00A0\"\n", "https://x", ""},
                    Case{"OnlySlashes", "cloud_base_url = \"///\"\n", "", ""},
                    Case{"OtherKeysBeside", "other = 1\ncloud_base_url = 'https://x'\n[table]\nk = true\n", "https://x",
                         ""},
                    Case{"OnlyOtherKeys", "other = 1\n[table]\nk = \"v\"\n", std::nullopt, ""},
                    Case{"Number", "cloud_base_url = 5\n", std::nullopt, "parse"},
                    Case{"InvalidToml", "cloud_base_url = \n", std::nullopt, "parse"},
                    Case{"DuplicateKey", "cloud_base_url = \"a\"\ncloud_base_url = \"b\"\n", std::nullopt, "parse"},
                    Case{"NotUtf8", "cloud_base_url = \"https://\xff/\"\n"sv, std::nullopt, "read"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(LoadCloudConfigErrors, ParseWarningsCarryLineAndColumn) {
    test::TempDir dir;
    write_file(dir / "cloud.toml", "# comment\ncloud_base_url = 5\n");
    auto logs = log::capture_logs();
    load_cloud_config(dir.path());
    EXPECT_THAT(
        warnings(*logs),
        ElementsAre("couldn't parse cloud.toml at " + (dir / "cloud.toml").string() +
                    ": cloud_base_url must be a string, not an integer at line 2, column 18 - no cloud server"));
}

TEST(LoadCloudConfigErrors, NotUtf8IsAReadFailure) {
    test::TempDir dir;
    // Neither 0xfe nor 0xff can occur anywhere in UTF-8.
    write_file(dir / "cloud.toml", "\xfe\xff");
    auto logs = log::capture_logs();
    load_cloud_config(dir.path());
    EXPECT_THAT(warnings(*logs), ElementsAre("couldn't read cloud.toml at " + (dir / "cloud.toml").string() +
                                             ": the file is not valid UTF-8 - no cloud server"));
}

std::vector<std::string> lines_of(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    // getline drops the newline and adds no empty line after a final one, so the count equals the
    // number of newlines in a text that ends with one.
    for (std::string line; std::getline(in, line);)
        lines.push_back(line);
    return lines;
}

TEST(LoadCloudConfigTemplate, MissingFileGetsTheTemplateOnceAndGivesNone) {
    test::TempDir dir;
    // Neither folder exists yet, so the loader has to create the parent as well.
    const auto config = dir / "nested" / "config";
    auto logs = log::capture_logs();

    EXPECT_EQ(load_cloud_config(config), std::nullopt);
    EXPECT_THAT(warnings(*logs), ElementsAre());

    const auto text = read_file(config / "cloud.toml");
    ASSERT_EQ(text.back(), '\n');
    EXPECT_EQ(text.find('\r'), std::string::npos);
    const auto lines = lines_of(text);
    ASSERT_EQ(lines.size(), 8u);
    EXPECT_EQ(lines[0], "# Cloud server that holds Corvila accounts - point this at a");
    EXPECT_THAT(lines[1], StartsWith("# be-corvila instance's API base URL, e.g. \"https://"));
    EXPECT_THAT(lines[1], HasSubstr("/api\"."));
    for (int i : {2, 3, 5, 6})
        EXPECT_THAT(lines[i], StartsWith("# "));
    EXPECT_EQ(lines[4], "#");
    EXPECT_EQ(lines[7], "cloud_base_url = \"\"");

    struct stat st;
    ASSERT_EQ(::stat((config / "cloud.toml").c_str(), &st), 0);
    // The mask drops the file type bits and keeps the permissions with setuid, setgid and sticky.
    // File and folder must be open to their owner alone.
    EXPECT_EQ(st.st_mode & 07777, 0600u);
    ASSERT_EQ(::stat(config.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0700u);

    // A second start reads what the user wrote and writes nothing.
    write_file(config / "cloud.toml", "cloud_base_url = \"https://x/api/\"\n");
    EXPECT_EQ(load_cloud_config(config), "https://x/api");
    EXPECT_EQ(read_file(config / "cloud.toml"), "cloud_base_url = \"https://x/api/\"\n");
}

TEST(LoadCloudConfigTemplate, EveryFailedStepWarnsAndTheReadStillRuns) {
    test::TempDir dir;
    write_file(dir / "file", "");
    // The parent is a regular file, so nothing can be created below it. Creating the folder,
    // writing the template and reading the file then fail in turn, each with its own warning and
    // in that order.
    const auto config = dir / "file" / "config";
    const auto path = (config / "cloud.toml").string();
    auto logs = log::capture_logs();

    EXPECT_EQ(load_cloud_config(config), std::nullopt);
    EXPECT_THAT(warnings(*logs), ElementsAre("couldn't create config dir " + config.string() + ": Not a directory",
                                             StartsWith("couldn't write default cloud.toml at " + path + ": "),
                                             StartsWith("couldn't read cloud.toml at " + path + ": ")));
}

TEST(LoadCloudConfigTemplate, AFolderInPlaceOfTheFileIsUnreadable) {
    test::TempDir dir;
    fs::create_directory(dir / "cloud.toml");
    auto logs = log::capture_logs();
    EXPECT_EQ(load_cloud_config(dir.path()), std::nullopt);
    // A single warning means the loader did not take the folder for a missing file: it tried to
    // write no template and failed only at the read.
    EXPECT_THAT(warnings(*logs), ElementsAre("couldn't read cloud.toml at " + (dir / "cloud.toml").string() +
                                             ": Is a directory - no cloud server"));
}

} // namespace
} // namespace corvila::cloud_config
