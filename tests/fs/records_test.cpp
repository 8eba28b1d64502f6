/*
 * Checks the JSON form of folder entries in both directions. One test compares the text of a
 * single record; the next gives the same values to the per-folder writer and to the record writer
 * and requires identical bytes, so the two ways of writing cannot drift apart. The last one parses
 * an object and an array, then looks for a telling part of the message in the error of each
 * refused input.
 */
#include "fs/records.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>

using namespace corvila::fs;

TEST(FsEntryRecord, WritesMembersInOrderWithNulls) {
    corvila::http::JsonWriter out;
    // A time that is not known is written as null, not left out, and the comparison covers the
    // whole text, so the key order counts as well.
    write_json(out, FsEntry{"a", "/x/a", false, 3, std::nullopt, "2023-11-14T22:13:20+00:00"});
    EXPECT_EQ(out.text(), R"({"name":"a","path":"/x/a","is_dir":false,"size":3,"created_at":null,)"
                          R"("modified_at":"2023-11-14T22:13:20+00:00"})");
}

TEST(FsEntryRecord, EntriesOfOneFolderAreWrittenAsTheirRecords) {
    using corvila::http::JsonWriter;
    struct Case {
        const char* folder;
        std::string name;
        bool plain, is_dir;
        std::uint64_t size;
        std::optional<FileTime> created, modified;
        const char* json; // none: as the record's own writer writes it
    };
    // Seconds and nanoseconds: 5'000'000 ns prints as ".005", while a zero fraction, as in
    // FileTime{-1, 0}, prints no fraction at all.
    const FileTime noon{1700000000, 5'000'000};
    // `plain` speaks for the name alone: the folder `/q"d\` needs escaping although its row sets
    // the flag. The size 18446744073709551615 is 2^64 - 1, which a detour through double would
    // round.
    const Case cases[] = {
        {"/x", "a.txt", true, false, 18446744073709551615u, noon, FileTime{-1, 0},
         R"({"name":"a.txt","path":"/x/a.txt","is_dir":false,"size":18446744073709551615,)"
         R"("created_at":"2023-11-14T22:13:20.005+00:00","modified_at":"1969-12-31T23:59:59+00:00"})"},
        {"/x/", "d", true, true, 0, std::nullopt, std::nullopt,
         R"({"name":"d","path":"/x/d","is_dir":true,"size":0,"created_at":null,"modified_at":null})"},
        {"/", "a", true, false, 1, std::nullopt, noon, nullptr},
        {"", "a", true, false, 1, std::nullopt, noon, nullptr},
        {"/q\"d\\", "a", true, false, 1, noon, std::nullopt,
         R"({"name":"a","path":"/q\"d\\/a","is_dir":false,"size":1,"created_at":"2023-11-14T22:13:20.005+00:00",)"
         R"("modified_at":null})"},
        {"/x", "b\"a\nd\xFF", false, false, 2, std::nullopt, std::nullopt,
         R"({"name":"b\"a\nd)"
         "\xEF\xBF\xBD"
         R"(","path":"/x/b\"a\nd)"
         "\xEF\xBF\xBD"
         R"(","is_dir":false,"size":2,)"
         R"("created_at":null,"modified_at":null})"},
        {"/caf\xC3\xA9", "\xC3\xA9t\xC3\xA9", false, false, 3, noon, noon, nullptr},
        {"/cut\xC3", "\xA9", false, false, 3, noon, noon, nullptr}, // a bad byte each side of the '/'
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.folder);
        // Twice by one writer, as a listing writes one entry after another.
        FolderEntryJson entries(c.folder);
        std::string once, twice;
        entries.append(once, c.name, c.plain, c.is_dir, c.size, c.created, c.modified);
        entries.append(twice, c.name, c.plain, c.is_dir, c.size, c.created, c.modified);
        EXPECT_EQ(once, twice);
        JsonWriter record;
        std::string path(c.folder);
        // The separator is added only where it is lacking: "/x" gives "/x/a.txt", "/x/" gives
        // "/x/d", and an empty folder leaves the bare name "a".
        if (!path.empty() && path.back() != '/') path += '/';
        write_json(record, FsEntry{c.name, path + c.name, c.is_dir, c.size, format_system_time(c.created),
                                   format_system_time(c.modified)});
        EXPECT_EQ(once, record.text());
        if (c.json) {
            EXPECT_EQ(once, c.json);
        }
    }
}

TEST(FsEntryRecord, ReadsWhatAnotherInstallationSends) {
    // The unknown key "extra" is skipped and the two absent times read as nullopt, whereas a
    // missing size is refused below.
    const FsEntry entry = read_fs_entry(R"({"name":"a","path":"/a","is_dir":true,"size":0,"extra":1})");
    EXPECT_EQ(entry, (FsEntry{"a", "/a", true, 0, std::nullopt, std::nullopt}));
    const auto list = read_fs_entries(R"([{"name":"a","path":"/a","is_dir":false,"size":18446744073709551615,)"
                                      R"("created_at":null,"modified_at":"m"}])");
    ASSERT_EQ(list.size(), 1u);
    EXPECT_EQ(list[0].size, 18446744073709551615u);
    EXPECT_EQ(list[0].modified_at, "m");

    const std::pair<const char*, const char*> refused[] = {
        {R"({"name":"a","path":"/a","is_dir":false})", "missing field `size`"},
        {R"({"name":"a","name":"b","path":"/a","is_dir":false,"size":1})", "duplicate field `name`"},
        {R"({"name":"a","path":"/a","is_dir":"no","size":1})", "is_dir"},
        {R"({"name":"a","path":"/a","is_dir":false,"size":-1})", "size"},
        {R"({"name":"a","path":"/a","is_dir":false,"size":1.5})", "size"},
        {R"({"name":"a","path":"/a","is_dir":false,"size":1,"created_at":5})", "created_at"},
    };
    for (const auto& [json, names] : refused) {
        try {
            read_fs_entry(json);
            // Reached when the reader accepts the input, which would otherwise pass unnoticed.
            ADD_FAILURE() << json;
        } catch (const RecordError& e) {
            EXPECT_NE(std::string(e.what()).find(names), std::string::npos) << e.what();
        }
    }
}
