/*
 * Drives the model and runtime downloads against a local server that can redirect, drop, stall or
 * refuse. A download record is claimed first, then the body goes to a ".part" file that takes the
 * final name once complete, and finishing the record sets it to ready or failed. The model's
 * download also needs the runtime, so it waits for a task that is fetching it or fetches it
 * itself. Tasks are queued on an io_context and do their work when the test runs it.
 */
#include "ai/download_state.hpp"
#include "ai/downloads.hpp"
#include "ai_fixture.hpp"
#include "error/app_error.hpp"
#include "support/files.hpp"
#include "support/http_test_server.hpp"
#include "support/run_async.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <thread>

using namespace corvila;
using namespace std::chrono_literals;
using Kind = ai::ModelStatus::Kind;
using testing::HasSubstr;
namespace stdfs = std::filesystem;

namespace {

// Promises 100 bytes and closes the connection, so a shorter body behind it counts as cut off.
const std::string HEAD_100 = "HTTP/1.1 200 OK\r\nContent-Length: 100\r\nConnection: close\r\n\r\n";

// Short limits keep the tests fast: a body may stall for one second, and waiting for the runtime
// gives up after 5 looks of 10 ms, about 50 ms.
ai::AiConfig quick_config() {
    auto config = ai::default_ai_config();
    config.stall_time = 1s;
    config.runtime_wait_interval = 10ms;
    config.runtime_wait_looks = 5;
    return config;
}

} // namespace

TEST(DownloadClaims, OnlyOneOwnerAndNeverOnceReady) {
    struct Case {
        ai::ModelStatus status;
        bool flag, claimed;
    };
    // A claim needs a status other than ready and a flag that is down. The last case has a failed
    // status with the flag up: a task still owns the record, so it can't be claimed although it
    // looks free.
    for (const auto& c :
         {Case{ai::ModelStatus::not_downloaded(), false, true}, Case{ai::ModelStatus::failed("x"), false, true},
          Case{ai::ModelStatus::ready(), false, false}, Case{ai::ModelStatus::downloading(), true, false},
          Case{ai::ModelStatus::failed("x"), true, false}}) {
        ai::DownloadState d;
        d.status = c.status, d.downloading = c.flag;
        EXPECT_EQ(ai::try_begin_download(d), c.claimed) << c.status.error << c.flag;
        if (c.claimed) {
            EXPECT_EQ(ai::model_status(d), ai::ModelStatus::downloading()); // the old error is gone
            // The first claim holds until finish_download, so two callers can't write the same
            // file.
            EXPECT_FALSE(ai::try_begin_download(d));
        }
    }
    ai::DownloadState d;
    ASSERT_TRUE(ai::try_begin_download(d));
    // An error text makes the record failed and lowers the flag, which opens it to a new claim.
    // Finishing with no error makes it ready, and that is final.
    ai::finish_download(d, "it broke");
    EXPECT_EQ(ai::model_status(d), ai::ModelStatus::failed("it broke"));
    EXPECT_FALSE(d.downloading);
    ASSERT_TRUE(ai::try_begin_download(d));
    ai::finish_download(d, std::nullopt);
    EXPECT_EQ(ai::model_status(d).kind, Kind::ready);
    EXPECT_FALSE(ai::try_begin_download(d));
}

TEST(DownloadToFile, AnswersOfTheHost) {
    const std::string body(100, 'x');
    test::HttpTestServer server([&](const test::RecordedRequest& r) -> test::CannedAnswer {
        if (r.target == "/plain") return {200, {}, body};
        if (r.target == "/empty") return {200, {}, ""};
        if (r.target == "/moved") return {302, {{"Location", "/plain"}}, ""};
        if (r.target == "/chunked")
            return {.raw = "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\nConnection: close\r\n\r\n"
                           "3\r\nabc\r\n2\r\nde\r\n0\r\n\r\n"};
        if (r.target == "/dropped") return {.raw = HEAD_100 + std::string(50, 'y')};
        // The rest of the body comes after four seconds, well past the one second allowed for a
        // stall.
        if (r.target == "/stalled") return {.raw = HEAD_100 + "z", .raw_later = {{4000ms, std::string(99, 'z')}}};
        return {404, {}, "not here"};
    });
    struct Case {
        std::string path;
        std::string error; // empty: succeeds
        std::string content;
        std::uint64_t total;
        std::optional<std::string> part; // what stays in the ".part" file
    };
    // A chunked answer names no length, so the total stays 0 while the bytes are still counted. A
    // 404 is refused before a ".part" file is made, whereas a transfer that breaks off leaves what
    // it had received.
    const std::vector<Case> cases{
        {"/plain", "", body, 100, std::nullopt},
        {"/moved", "", body, 100, std::nullopt},
        {"/chunked", "", "abcde", 0, std::nullopt},
        {"/empty", "", "", 0, std::nullopt},
        {"/missing", "download failed (" + server.url("/missing") + "): HTTP 404", "", 0, std::nullopt},
        {"/dropped", "partial", "", 100, std::string(50, 'y')},
        {"/stalled", "Timeout was reached", "", 100, "z"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        test::TempDir tmp;
        const auto dest = tmp / "model.onnx";
        ai::DownloadState record;
        // A count left over from an earlier try must be reset: the chunked body has to end at 5,
        // not 12350.
        record.downloaded = 12345;
        const std::string error =
            test::failure_text([&] { ai::download_to_file(server.url(c.path), dest, record, quick_config()); });
        if (c.error.empty()) {
            EXPECT_EQ(error, "no failure");
            EXPECT_EQ(test::read_text(dest), c.content);
            EXPECT_EQ(record.downloaded, c.content.size());
        } else {
            EXPECT_THAT(error, HasSubstr(c.error));
            // The final name must never show a partial file, since start-up takes the presence of
            // a model file as proof that it is complete.
            EXPECT_FALSE(stdfs::exists(dest));
        }
        if (c.error.empty() || c.part) {
            EXPECT_EQ(record.total, c.total);
        }
        // The ".part" name replaces the extension, so model.onnx is written as model.part.
        EXPECT_EQ(stdfs::exists(tmp / "model.part"), c.part.has_value());
        if (c.part) {
            EXPECT_EQ(test::read_text(tmp / "model.part"), *c.part);
        }
    }
}

TEST(DownloadToFile, CountersFollowASlowBodyAndAnOldFileIsReplaced) {
    test::HttpTestServer server([](const test::RecordedRequest&) {
        return test::CannedAnswer{.raw = "HTTP/1.1 200 OK\r\nContent-Length: 200\r\nConnection: close\r\n\r\n" +
                                         std::string(50, 'a'),
                                  .raw_later = {{600ms, std::string(150, 'b')}}};
    });
    test::TempDir tmp;
    std::ofstream(tmp / "clip.onnx") << "old";
    ai::DownloadState record;
    // The call blocks until the transfer ends, so it runs in its own thread while the test reads
    // the counters.
    std::thread download([&] { ai::download_to_file(server.url("/m"), tmp / "clip.onnx", record, quick_config()); });
    const auto deadline = std::chrono::steady_clock::now() + 5s;
    // The first 50 bytes are followed by a 600 ms pause, which is when the half-way state is
    // checked. The pause is shorter than the stall limit, so the download lives through it.
    while (record.downloaded.load() < 50 && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(5ms);
    EXPECT_EQ(record.downloaded.load(), 50u);
    EXPECT_EQ(record.total.load(), 200u);
    // The old file stays readable under its name until the new one is whole.
    EXPECT_EQ(test::read_text(tmp / "clip.onnx"), "old");
    // The last counters and the file are settled once the thread has ended, so they are read after
    // the join.
    download.join();
    EXPECT_EQ(record.downloaded.load(), 200u);
    EXPECT_EQ(test::read_text(tmp / "clip.onnx"), std::string(50, 'a') + std::string(150, 'b'));
}

namespace {

// Runs the tasks started on `io` to their end.
void run_tasks(asio::io_context& io) {
    io.run();
    // When run() comes to the end of its work, the context counts as stopped. Without restart()
    // the next run() would return at once and later tasks would not run.
    io.restart();
}

} // namespace

TEST(ClipModelDownload, TwoQuickClaimsMakeOneRequestAndWakeTheWorker) {
    test::HttpTestServer server([](const test::RecordedRequest&) {
        return test::CannedAnswer{200, {}, "model bytes"};
    });
    test::AiFixture fx;
    auto config = quick_config();
    config.model_host = "http://127.0.0.1:" + std::to_string(server.port());
    auto state = fx.make_state(true, false, config);
    asio::io_context io;
    ai::ensure_clip_model(io.get_executor(), state);
    // The second call finds the record already claimed, although no task has run yet: the claim is
    // made in the call itself and not in the task.
    ai::ensure_clip_model(io.get_executor(), state);
    EXPECT_EQ(ai::model_status(state.shared->clip_download).kind, Kind::downloading);
    run_tasks(io);
    ASSERT_EQ(server.request_count(), 1u);
    EXPECT_EQ(server.requests()[0].target, config.model_path);
    EXPECT_EQ(ai::model_status(state.shared->clip_download).kind, Kind::ready);
    EXPECT_EQ(test::read_text(state.shared->clip_model_path), "model bytes");
    // A wait of zero just asks whether the worker has already been signalled. Queued work may have
    // been waiting for this model.
    EXPECT_TRUE(test::run(state.worker_wakeup->wait_for(0ms)));
    // Ready is final: no more downloads.
    ai::ensure_clip_model(io.get_executor(), state);
    run_tasks(io);
    EXPECT_EQ(server.request_count(), 1u);
}

TEST(ClipModelDownload, AFailureIsAnErrorThatCanBeClaimedAgain) {
    test::HttpTestServer server([](const test::RecordedRequest&) { return test::CannedAnswer{404, {}, ""}; });
    test::AiFixture fx;
    auto config = quick_config();
    config.model_host = "http://127.0.0.1:" + std::to_string(server.port());
    auto state = fx.make_state(true, false, config);
    asio::io_context io;
    ai::ensure_clip_model(io.get_executor(), state);
    run_tasks(io);
    EXPECT_EQ(ai::model_status(state.shared->clip_download),
              ai::ModelStatus::failed("download failed (" + config.model_host + config.model_path + "): HTTP 404"));
    EXPECT_FALSE(stdfs::exists(state.shared->clip_model_path));
    // A failed download gives the worker nothing to do, so it isn't woken.
    EXPECT_FALSE(test::run(state.worker_wakeup->wait_for(0ms)));
    ai::ensure_clip_model(io.get_executor(), state);
    run_tasks(io);
    EXPECT_EQ(server.request_count(), 2u);
}

TEST(ClipModelDownload, WaitsForTheRuntimeAnotherTaskFetches) {
    test::AiFixture fx;
    auto state = fx.make_state(false, false, quick_config());
    auto& runtime = state.shared->runtime_download;

    // Still downloading after every look.
    ASSERT_TRUE(ai::try_begin_download(runtime));
    asio::io_context io;
    ai::ensure_clip_model(io.get_executor(), state);
    run_tasks(io);
    EXPECT_EQ(ai::model_status(state.shared->clip_download),
              ai::ModelStatus::failed("timed out waiting for onnx runtime download"));

    // The other task fails while this one waits.
    ai::ensure_clip_model(io.get_executor(), state);
    // 15 ms falls between the first looks, well within the 50 ms of waiting, so the failure
    // arrives while the model's task is still asleep.
    asio::steady_timer later(io, 15ms);
    later.async_wait([&](auto) { ai::finish_download(runtime, "no network"); });
    run_tasks(io);
    EXPECT_EQ(ai::model_status(state.shared->clip_download),
              ai::ModelStatus::failed("onnx runtime download failed: no network"));

    // Nobody fetches it: this task does, and without a pin it is refused before any request.
    ai::ensure_clip_model(io.get_executor(), state);
    run_tasks(io);
    EXPECT_EQ(ai::model_status(state.shared->clip_download),
              ai::ModelStatus::failed("no SHA-256 pinned for the onnx runtime archive"));
    EXPECT_EQ(ai::model_status(runtime), ai::ModelStatus::failed("no SHA-256 pinned for the onnx runtime archive"));
    EXPECT_FALSE(runtime.downloading);
}

TEST(RuntimeDownload, AFoundLibraryNeedsNoDownloadAndAMissingFolderIsMade) {
    test::AiFixture fx;
    auto config = quick_config();
    config.runtime_host = "http://127.0.0.1:1"; // never asked
    config.system_runtimes = {CORVILA_ONNXRUNTIME_SO};
    auto state = ai::make_ai_state(fx.dir / "deep" / "ai_models", fx.crops, config);
    // The library in the system list may already have made the record ready, and a ready record
    // can't be claimed. Setting it back lets the task run and find the library for itself.
    state.shared->runtime_download.status = ai::ModelStatus::not_downloaded();
    asio::io_context io;
    ai::ensure_onnx_runtime(io.get_executor(), state);
    run_tasks(io);
    EXPECT_EQ(ai::model_status(state.shared->runtime_download).kind, Kind::ready);
    // The task makes the missing folders and leaves the models folder open to its owner alone
    // (0700), since code is loaded from it.
    EXPECT_EQ(stdfs::status(fx.dir / "deep" / "ai_models").permissions() & stdfs::perms::all, stdfs::perms::owner_all);
    EXPECT_TRUE(test::run(state.worker_wakeup->wait_for(0ms)));
}
