// The phone routes through the whole back end, with a fake phone on USB.
#include "app/backend.hpp"
#include "support/backend_fixture.hpp"
#include "support/fake_phone.hpp"
#include "support/files.hpp"
#include "support/raw_http.hpp"
#include "support/temp_dir.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <algorithm>

using namespace corvila;
using namespace corvila::test;
namespace stdfs = std::filesystem;
using Json = nlohmann::ordered_json;
using mtp::FailureKind;
using mtp::PhoneError;

namespace {

// 0x10001 is 65537 in decimal, the number that the query strings and the expected JSON below spell
// out.
constexpr std::uint32_t STORAGE = 0x10001;

// Each test gets a fresh phone, back end and folder. The test and the back end hold the same phone
// object, so a test can add files or script a failure while the server is running and the next
// request sees it.
class PhoneRoutes : public ::testing::Test {
protected:
    // The lambda reads `phone` through `this`, and members are initialised in declaration order.
    // `phone` must therefore stay declared above `backend`, or the back end could be handed a
    // pointer that does not exist yet.
    PhoneRoutes() : phone(std::make_shared<FakePhone>()), backend([this](BackendConfig& c) { c.phone = phone; }) {
        phone->add_storage({STORAGE, "Internal shared storage", 128'000'000'000, 64'000'000'000});
    }
    // Whatever a request did, it closed every session it opened.
    void TearDown() override { EXPECT_EQ(phone->opens(), phone->closes()); }

    // Sends one raw request with the guest token already in the headers. `headers` is pasted in
    // behind the authorization line, so whatever a caller passes must be whole lines ending in
    // \r\n.
    RawResponse request(const std::string& method, const std::string& target, const std::string& headers = {},
                        const std::string& body = {}) {
        const auto port = backend.port();
        auto r =
            raw_request(port, request_text(method, target, port,
                                           "authorization: Bearer " + backend.guest_token() + "\r\n" + headers, body));
        EXPECT_TRUE(r);
        // With no response the expectation above has failed already. An empty response lets the
        // test run on to its other checks instead of reading a value that is not there.
        return r.value_or(RawResponse{});
    }
    RawResponse get(const std::string& target) { return request("GET", target); }
    // Supplies the JSON content type. Tests of a wrong type or a malformed body go through
    // request() directly, since dump() here can only produce well-formed JSON.
    RawResponse download(const Json& body) {
        return request("POST", "/api/phone/download", "content-type: application/json\r\n", body.dump());
    }
    // Callers pass a braced list of items. It turns into a JSON array because its elements are
    // objects; a list made up of string-first pairs would turn into an object instead.
    Json download_body(const stdfs::path& destination, Json items) {
        return {{"storage_id", STORAGE}, {"items", std::move(items)}, {"destination", destination.string()}};
    }
    static Json item(std::uint32_t handle, const std::string& name, bool is_dir = false) {
        return {{"handle", handle}, {"name", name}, {"is_dir", is_dir}};
    }

    // The names in `folder`, sorted, hidden ones included.
    static std::vector<std::string> names_in(const stdfs::path& folder) {
        std::vector<std::string> names;
        // This iterator throws when the folder is missing, so a call that returns an empty list
        // also proves that the folder exists.
        for (const auto& e : stdfs::directory_iterator(folder))
            names.push_back(e.path().filename().string());
        // Directory order is unspecified, so the expected lists rely on this byte-wise sort. A
        // space sorts before a dot, which puts "IMG_1 (2).JPG" ahead of "IMG_1.JPG".
        std::sort(names.begin(), names.end());
        return names;
    }

    std::shared_ptr<FakePhone> phone;
    BackendFixture backend;
    TempDir dir;
};

TEST_F(PhoneRoutes, StatusNamesTheFirstDeviceWithoutOpeningIt) {
    phone->set_names({"Google", "Pixel 8"});
    EXPECT_EQ(get("/api/phone/status").body, R"({"available":true,"manufacturer":"Google","model":"Pixel 8"})");
    // A name the phone does not report becomes null on its own; the phone still counts as
    // available.
    phone->set_names({std::nullopt, "Camera"});
    EXPECT_EQ(get("/api/phone/status").body, R"({"available":true,"manufacturer":null,"model":"Camera"})");
    // Once detached, the names set earlier must not show through: both fields go back to null.
    phone->set_attached(false);
    EXPECT_EQ(get("/api/phone/status").body, R"({"available":false,"manufacturer":null,"model":null})");
    // A failing probe is kept apart from an absent phone. It answers 500 with the detail behind
    // the text for its kind, not "available": false.
    phone->fail_next(FakePhone::Call::Probe, PhoneError(FailureKind::Io, "libusb: no access"));
    const auto failed = get("/api/phone/status");
    EXPECT_EQ(failed.status, 500);
    EXPECT_EQ(failed.body, R"({"error":"I/O error: libusb: no access"})");
    // Covers all four status requests above, the failed one included: none of them may take a
    // session on the phone.
    EXPECT_EQ(phone->opens(), 0);
}

TEST_F(PhoneRoutes, StoragesInTheDevicesOrder) {
    // Id 7 is lower than 65537 yet is expected second, so sorting the storages by id would break
    // this test.
    phone->add_storage({7, "SD card", 32, 16});
    const auto answer = get("/api/phone/storages");
    EXPECT_EQ(answer.status, 200);
    EXPECT_EQ(answer.body,
              R"([{"id":65537,"description":"Internal shared storage","total_capacity":128000000000,)"
              R"("free_space":64000000000},{"id":7,"description":"SD card","total_capacity":32,"free_space":16}])");
    // One request takes one session, however many storages it describes.
    EXPECT_EQ(phone->opens(), 1);
}

TEST_F(PhoneRoutes, ListsFoldersFirstThenByLowerCasedName) {
    const auto top = FakePhone::TOP;
    // The expected JSON holds literal handles, which the fake phone gives out in the order of
    // these calls: b.txt is 1, Camera is 3 and IMG_1.JPG is 8. Inserting an entry before them
    // shifts those numbers.
    phone->add_file(STORAGE, top, "b.txt", "b", mtp::DeviceTime{2024, 3, 9, 7, 5, 0});
    phone->add_file(STORAGE, top, "A.jpg", "a");
    const auto camera = phone->add_folder(STORAGE, top, "Camera");
    phone->add_folder(STORAGE, top, "alpha");
    phone->add_file(STORAGE, top, "\xc3\x89t\xc3\xa9.png", "e"); // "Été": lower-cased bytes sort after ASCII
    phone->add_file(STORAGE, top, "x", "first");
    phone->add_file(STORAGE, top, "X", "second"); // same key: device order kept
    phone->add_file(STORAGE, camera, "IMG_1.JPG", "12345");

    auto names = [](const Json& list) {
        std::vector<std::string> out;
        for (const auto& o : list)
            out.push_back(o["name"]);
        return out;
    };
    const auto top_list = Json::parse(get("/api/phone/list?storage_id=65537").body);
    // By plain bytes "Camera" would come before "alpha" and "X" before "x". Lower-casing reverses
    // the first pair and makes the second a tie, which the order of adding settles.
    EXPECT_EQ(names(top_list),
              (std::vector<std::string>{"alpha", "Camera", "A.jpg", "b.txt", "x", "X", "\xc3\x89t\xc3\xa9.png"}));
    // Entry 3 is b.txt, the one object given a device time. Its single digits are padded to two
    // places, and dump() compares the order of the keys as well as their values.
    EXPECT_EQ(top_list[3].dump(),
              R"({"handle":1,"name":"b.txt","is_dir":false,"size":1,"modified":"2024-03-09T07:05:00"})");
    // Folders carry a size of 0, and an object without a device time gets null, not an empty
    // string.
    EXPECT_EQ(top_list[1].dump(), R"({"handle":3,"name":"Camera","is_dir":true,"size":0,"modified":null})");

    // Naming a parent lists that folder alone, and the unknown parameter `other` is ignored.
    // Without `parent`, as in the request above, the listing starts at the top of the storage.
    const auto inside = get("/api/phone/list?storage_id=65537&parent=" + std::to_string(camera) + "&other=1");
    EXPECT_EQ(inside.body, R"([{"handle":8,"name":"IMG_1.JPG","is_dir":false,"size":5,"modified":null}])");

    // The number is well formed but the phone has no such storage. That failure comes from the
    // phone, so it is a 500 and not a 400 or 404.
    const auto unknown = get("/api/phone/list?storage_id=9");
    EXPECT_EQ(unknown.status, 500);
    EXPECT_EQ(unknown.body, R"({"error":"not found"})");
    // Three faults in the query itself: a missing storage_id, one that is not a number, and a
    // negative parent.
    for (const char* bad :
         {"/api/phone/list", "/api/phone/list?storage_id=x", "/api/phone/list?storage_id=1&parent=-1"})
        EXPECT_EQ(get(bad).status, 400) << bad;
}

TEST_F(PhoneRoutes, ClientFailuresAnswerTheirTexts) {
    // Held and denied phones answer 403 and a disconnected one 404; the other kinds fall to 500.
    // InvalidData and Device put the caller's detail behind a fixed prefix, as in "device error:
    // PTP Store Full".
    const struct {
        PhoneError error;
        unsigned status;
        std::string text;
    } cases[] = {
        {PhoneError(FailureKind::HeldExclusively), 403,
         "Another app (macOS's own photo-import service, or Android File Transfer) already has the phone open - quit "
         "it and try again."},
        {PhoneError(FailureKind::PermissionDenied), 403, "permission denied accessing the device"},
        {PhoneError(FailureKind::Disconnected), 404, "the phone was disconnected"},
        {PhoneError(FailureKind::NoDevice), 500, "no device found"},
        {PhoneError(FailureKind::StaleHandle), 500, "stale object handle (device re-keyed it; re-list and retry)"},
        {PhoneError(FailureKind::SessionReset), 500,
         "device was reset to recover from a wedged cancel; reopen to continue"},
        {PhoneError(FailureKind::TimedOut), 500, "operation timed out"},
        {PhoneError(FailureKind::InvalidData, "bad dataset"), 500, "invalid data: bad dataset"},
        {PhoneError(FailureKind::Device, "PTP Store Full"), 500, "device error: PTP Store Full"},
    };
    const auto file = phone->add_file(STORAGE, FakePhone::TOP, "a.jpg", "abc");
    for (const auto& c : cases) {
        // The one inner pair starts with a string, so this builds the object {"error": text} and
        // not an array.
        const Json expected{{"error", c.text}};
        // Each failure is armed for one call and used up by the next request. The three blocks hit
        // three stages: opening the session, listing inside it, and reading a file during a copy.
        phone->fail_next(FakePhone::Call::Open, c.error);
        const auto storages = get("/api/phone/storages");
        EXPECT_EQ(storages.status, c.status) << c.text;
        EXPECT_EQ(Json::parse(storages.body), expected);

        phone->fail_next(FakePhone::Call::List, c.error);
        EXPECT_EQ(Json::parse(get("/api/phone/list?storage_id=65537").body), expected);

        // Passing the handle ties the failure to this file's read.
        phone->fail_next(FakePhone::Call::Read, c.error, file);
        const auto copied = download(download_body(dir / "out", {item(file, "a.jpg")}));
        EXPECT_EQ(copied.status, c.status);
        EXPECT_EQ(Json::parse(copied.body), expected);
    }
    // The destination was made, but none of the nine failed reads left a file in it, not even a
    // hidden one.
    EXPECT_TRUE(names_in(dir / "out").empty());
    // Each case makes three requests, but the first fails while opening and does not count as an
    // open. That leaves two for each of the nine cases, 18 in all.
    EXPECT_EQ(phone->opens(), 2 * static_cast<int>(std::size(cases)));
}

TEST_F(PhoneRoutes, CopiesUnderFreeNames) {
    const auto top = FakePhone::TOP;
    const auto img = phone->add_file(STORAGE, top, "IMG_1.JPG", "new photo");
    const auto nomedia = phone->add_file(STORAGE, top, ".nomedia", "");
    const auto dcim = phone->add_folder(STORAGE, top, "DCIM");
    const auto sub = phone->add_folder(STORAGE, dcim, "x");
    // A phone may hold two objects of the same name in one folder. Both must arrive, so the second
    // has to be renamed although the destination folder is brand new.
    phone->add_file(STORAGE, sub, "x.jpg", "one");
    phone->add_file(STORAGE, sub, "x.jpg", "two");
    phone->add_folder(STORAGE, dcim, "empty");

    const auto destination = dir / "Imports";
    stdfs::create_directories(destination / "DCIM");
    // With the plain name and "(2)" both taken, the photo has to move on to "(3)".
    write_text(destination / "IMG_1.JPG", "old");
    write_text(destination / "IMG_1 (2).JPG", "older");
    write_text(destination / ".nomedia", "");

    const auto answer = download(
        download_body(destination, {item(img, "IMG_1.JPG"), item(nomedia, ".nomedia"), item(dcim, "DCIM", true)}));
    ASSERT_EQ(answer.status, 200) << answer.body;
    // Counts the requested items, not the files: the three items here bring four files, two of
    // them inside DCIM.
    EXPECT_EQ(answer.body, R"({"downloaded":3})");
    // The number goes before the extension, but ".nomedia" has none: its leading dot belongs to
    // the name, so the number goes at the end.
    EXPECT_EQ(names_in(destination), (std::vector<std::string>{".nomedia", ".nomedia (2)", "DCIM", "DCIM (2)",
                                                               "IMG_1 (2).JPG", "IMG_1 (3).JPG", "IMG_1.JPG"}));
    EXPECT_EQ(read_text(destination / "IMG_1.JPG"), "old");
    EXPECT_EQ(read_text(destination / "IMG_1 (3).JPG"), "new photo");
    // A folder that is already there is not merged into. The phone's DCIM gets a folder of its
    // own, and this one stays as it was.
    EXPECT_TRUE(names_in(destination / "DCIM").empty());
    // Folders without files are created too.
    EXPECT_EQ(names_in(destination / "DCIM (2)"), (std::vector<std::string>{"empty", "x"}));
    EXPECT_EQ(read_text(destination / "DCIM (2)/x/x.jpg"), "one");
    EXPECT_EQ(read_text(destination / "DCIM (2)/x/x (2).jpg"), "two");
}

TEST_F(PhoneRoutes, MakesTheDestinationWithItsParentsOnlyForSomeItems) {
    const auto file = phone->add_file(STORAGE, FakePhone::TOP, "a.jpg", std::string(100'000, 'a'));
    const auto destination = dir / "new/deeper/folder";

    // An empty list is turned down before anything else happens: no session is opened and no
    // folder is made.
    const auto empty = download(download_body(destination, Json::array()));
    EXPECT_EQ(empty.status, 400);
    EXPECT_EQ(empty.body, R"({"error":"items is required"})");
    // Checks the topmost missing parent, so even a partly built path would be noticed.
    EXPECT_FALSE(stdfs::exists(dir / "new"));
    EXPECT_EQ(phone->opens(), 0);

    const auto body = download_body(destination, {item(file, "a.jpg")}).dump();
    // Three ways to be turned down early: no JSON content type gives 415, text that is not JSON
    // gives 400, and valid JSON without a destination gives 422.
    EXPECT_EQ(request("POST", "/api/phone/download", "", body).status, 415);
    EXPECT_EQ(request("POST", "/api/phone/download", "content-type: application/json\r\n", "{").status, 400);
    EXPECT_EQ(download({{"storage_id", STORAGE}, {"items", Json::array({item(file, "a.jpg")})}}).status, 422);
    EXPECT_FALSE(stdfs::exists(dir / "new"));

    const auto answer = download(download_body(destination, {item(file, "a.jpg")}));
    EXPECT_EQ(answer.body, R"({"downloaded":1})");
    // Compares all 100,000 bytes, so a short or misordered copy fails.
    EXPECT_EQ(read_text(destination / "a.jpg"), std::string(100'000, 'a'));
}

TEST_F(PhoneRoutes, RefusesNamesThatAreNotOneComponent) {
    const auto top = FakePhone::TOP;
    const auto first = phone->add_file(STORAGE, top, "first.jpg", "1");
    const auto destination = dir / "out";
    // The name with a NUL needs its explicit length of 3; built from the literal alone it would
    // end after "a".
    for (const std::string& bad :
         std::vector<std::string>{"", ".", "..", "a/b", "a\\b", std::string("a\0b", 3), "/etc"}) {
        // The good item comes first on purpose. A name is checked when its turn comes, so each of
        // these requests leaves a copy of first.jpg behind before it answers 400.
        const auto answer = download(download_body(destination, {item(first, "first.jpg"), item(first, bad)}));
        EXPECT_EQ(answer.status, 400) << bad;
        EXPECT_EQ(answer.body, R"({"error":"invalid name"})");
    }
    // Names the phone reports inside a folder are refused the same way, when reached.
    for (const std::string& bad : std::vector<std::string>{"..", "../escape.jpg", "a/b", std::string("a\0b", 3)}) {
        // Each round adds another folder called "Folder" with a handle of its own. The copies
        // therefore land as "Folder", "Folder (2)" and so on.
        const auto folder = phone->add_folder(STORAGE, top, "Folder");
        phone->add_file(STORAGE, folder, "ok.jpg", "ok");
        phone->add_file(STORAGE, folder, bad, "evil");
        const auto answer =
            download(download_body(destination, {item(first, "first.jpg"), item(folder, "Folder", true)}));
        EXPECT_EQ(answer.status, 400) << bad;
        EXPECT_EQ(answer.body, R"({"error":"invalid name"})");
    }
    // The copies before each failure stay; nothing went anywhere else.
    EXPECT_EQ(names_in(dir.path()), (std::vector<std::string>{"out"}));
    const auto copied = names_in(destination);
    // Seven rounds above and four here give the 11 copies. The count also guards against
    // "../escape.jpg", which from inside a copied folder would land right here in the destination.
    EXPECT_EQ(copied.size(), 15u); // 11 copies of first.jpg, 4 of Folder
    // Round two's bad name was "../escape.jpg", which sorts before "ok.jpg". That ok.jpg was
    // copied shows that a download follows the phone's own order, not the sorted order of the list
    // route.
    EXPECT_EQ(names_in(destination / "Folder (2)"), (std::vector<std::string>{"ok.jpg"}));
}

TEST_F(PhoneRoutes, AFailedReadLeavesNeitherFileNorTemporary) {
    const auto top = FakePhone::TOP;
    const auto before = phone->add_file(STORAGE, top, "before.jpg", "kept");
    const auto big = phone->add_file(STORAGE, top, "big.mp4", std::string(50'000, 'v'));
    const auto after = phone->add_file(STORAGE, top, "after.jpg", "never");
    // The failure is tied to the handle of big.mp4, so before.jpg is read normally first.
    phone->fail_next(FakePhone::Call::Read, PhoneError(FailureKind::Io, "LIBUSB_ERROR_PIPE"), big, 20'000);

    const auto destination = dir / "out";
    const auto answer = download(
        download_body(destination, {item(before, "before.jpg"), item(big, "big.mp4"), item(after, "after.jpg")}));
    EXPECT_EQ(answer.status, 500);
    EXPECT_EQ(answer.body, R"({"error":"I/O error: LIBUSB_ERROR_PIPE"})");
    // The copy stops at the first failure: before.jpg stays and after.jpg is never started.
    // names_in shows hidden entries too, so a leftover temporary would appear here.
    EXPECT_EQ(names_in(destination), (std::vector<std::string>{"before.jpg"}));
}

TEST_F(PhoneRoutes, DeviceTreesCannotRecurseWithoutEnd) {
    const auto top = FakePhone::TOP;
    const auto loop = phone->add_folder(STORAGE, top, "Loop");
    phone->add_file(STORAGE, loop, "inside.jpg", "i");
    phone->also_list(STORAGE, loop, loop); // the folder lists itself
    const auto answer = download(download_body(dir / "out", {item(loop, "Loop", true)}));
    ASSERT_EQ(answer.status, 200) << answer.body;
    // The second meeting with the same folder is passed over without an error, and no inner "Loop"
    // folder is left behind.
    EXPECT_EQ(names_in(dir / "out/Loop"), (std::vector<std::string>{"inside.jpg"}));

    // A chain of 64 folders is copied; one of 65 is refused before its last folder.
    auto chain = [&](const std::string& name, int depth) {
        const auto first = phone->add_folder(STORAGE, top, name);
        std::uint32_t parent = first;
        // The first folder counts as level 1, so the loop starts at 2. A depth of 64 gives
        // deep/d2/d3 and so on down to d64.
        for (int i = 2; i <= depth; ++i)
            parent = phone->add_folder(STORAGE, parent, "d" + std::to_string(i));
        return first;
    };
    const auto deep = chain("deep", 64), deeper = chain("deeper", 65);
    EXPECT_EQ(download(download_body(dir / "out", {item(deep, "deep", true)})).status, 200);
    stdfs::path last = dir / "out/deep";
    for (int i = 2; i <= 64; ++i)
        last /= "d" + std::to_string(i);
    EXPECT_TRUE(stdfs::is_directory(last));

    const auto refused = download(download_body(dir / "out", {item(deeper, "deeper", true)}));
    EXPECT_EQ(refused.status, 500);
    // The depth limit is reported as bad data from the phone, hence the prefix and the status 500.
    EXPECT_EQ(refused.body, R"({"error":"invalid data: folder nesting deeper than 64"})");
}

TEST_F(PhoneRoutes, EveryRouteChecksTheSessionFirst) {
    const auto port = backend.port();
    for (const auto& [method, target] :
         std::vector<std::pair<std::string, std::string>>{{"GET", "/api/phone/status"},
                                                          {"GET", "/api/phone/storages"},
                                                          {"GET", "/api/phone/list?storage_id=x"},
                                                          {"POST", "/api/phone/download"},
                                                          {"GET", "/api/photos/status"},
                                                          {"GET", "/api/photos/list"}}) {
        // Sends no authorization header. The list target has a bad storage_id and the download has
        // no body, so a route that looked at its input first would answer something other than
        // 401.
        const auto r = raw_request(port, request_text(method, target, port));
        ASSERT_TRUE(r);
        EXPECT_EQ(r->status, 401) << target;
    }
    EXPECT_EQ(phone->opens(), 0);
}

// The libmtp client as the product has it, with nothing attached here.
TEST(LibmtpClient, WithNothingAttached) {
    // Built without a configuration callback, so no fake phone replaces the back end's own client.
    // The test needs a machine with no phone plugged in.
    BackendFixture backend;
    auto get = [&](const std::string& target) {
        const auto port = backend.port();
        return raw_request(port,
                           request_text("GET", target, port, "authorization: Bearer " + backend.guest_token() + "\r\n"))
            .value_or(RawResponse{});
    };
    // Having no phone is a normal answer for the status route, but an error for a route that needs
    // a session.
    EXPECT_EQ(get("/api/phone/status").body, R"({"available":false,"manufacturer":null,"model":null})");
    const auto storages = get("/api/phone/storages");
    EXPECT_EQ(storages.status, 500);
    EXPECT_EQ(storages.body, R"({"error":"no device found"})");
}

} // namespace
