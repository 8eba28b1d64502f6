#include "fs/records.hpp"

#include <gtest/gtest.h>

using namespace corvila::fs;

TEST(FsEntryRecord, WritesMembersInOrderWithNulls) {
    corvila::http::JsonWriter out;
    write_json(out, FsEntry{"a", "/x/a", false, 3, std::nullopt, "2023-11-14T22:13:20+00:00"});
    EXPECT_EQ(out.text(), R"({"name":"a","path":"/x/a","is_dir":false,"size":3,"created_at":null,)"
                          R"("modified_at":"2023-11-14T22:13:20+00:00"})");
}

TEST(FsEntryRecord, ReadsWhatAnotherInstallationSends) {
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
            ADD_FAILURE() << json;
        } catch (const RecordError& e) {
            EXPECT_NE(std::string(e.what()).find(names), std::string::npos) << e.what();
        }
    }
}
