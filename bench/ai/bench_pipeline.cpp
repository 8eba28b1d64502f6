// The AI pipeline end to end next to its model calls alone, and enqueueing next to the
// sqlite3 shell running the same inserts in one transaction; one run, one fixture.
// Usage: bench_ai_pipeline [IMAGES] [QUEUED]
#include "ai/clip.hpp"
#include "ai/clip_probe.hpp"
#include "ai/faces.hpp"
#include "ai/init_state.hpp"
#include "ai/scan.hpp"
#include "ai/worker.hpp"
#include "db/migrate.hpp"
#include "db/pool.hpp"
#include "fs/vips.hpp"
#include "util/uuid.hpp"

#include <boost/asio/use_future.hpp>
#include <fmt/format.h>

#include <array>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

using namespace corvila;
namespace stdfs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {

// Builds one synthetic photo, copies it as often as asked, and times tagging and face detection
// called directly on the copies. The same files then go through a folder scan into a fresh
// database, whose queue is drained pass by pass, and the two times are compared. A second part
// times enqueueing many made-up paths against the sqlite3 shell executing equivalent inserts.
// Coroutines are driven to completion one at a time on a single io_context, and the AI state built
// at the start serves both parts. The fixture is checked before any clock starts.
double seconds_since(Clock::time_point start) { return std::chrono::duration<double>(Clock::now() - start).count(); }

template <typename T> T run(asio::io_context& io, awaitable<T> task) {
    // co_spawn only queues the task; nothing happens until run(). An io_context that ran out of
    // work stays stopped, so restart() has to come before each later run(). get() then hands over
    // the value or rethrows the task's exception.
    auto result = asio::co_spawn(io, std::move(task), asio::use_future);
    io.restart();
    io.run();
    return result.get();
}

// A 1024 x 768 photo: noise over a gradient, with one striped blue patch the stand-in
// detector takes for a face. Its mean colour over the square CLIP looks at is returned.
std::array<std::uint8_t, 3> write_photo(const stdfs::path& path) {
    constexpr int W = 1024, H = 768;
    std::vector<std::uint8_t> bytes(static_cast<std::size_t>(W) * H * 3);
    // The fixed seed makes the noise, and so the photo, the same in every run.
    std::mt19937 noise(7);
    for (int y = 0; y < H; ++y)
        for (int x = 0; x < W; ++x) {
            auto* p = &bytes[(static_cast<std::size_t>(y) * W + x) * 3];
            const bool patch = x >= 448 && x < 480 && y >= 320 && y < 352;
            // The sum can pass 255 and wraps: at x = 1023 the gradient is 254, and noise of 39
            // makes 293 % 256 = 37.
            p[0] = patch ? 0 : static_cast<std::uint8_t>((x * 255 / W + noise() % 40) % 256);
            // Stripes are four rows high: rows 320 to 323 give 80 % 2 = 0 and stay dark, rows 324
            // to 327 give 81 % 2 = 1 and are bright.
            p[1] = patch ? ((y / 4) % 2 ? 255 : 0) : static_cast<std::uint8_t>((y * 255 / H) % 256);
            p[2] = patch ? 255 : static_cast<std::uint8_t>(noise() % 120);
        }
    // libvips does not copy this buffer, so bytes must outlive the image; declared earlier, it is
    // destroyed later.
    fs::VipsPtr<VipsImage> image(vips_image_new_from_memory(bytes.data(), bytes.size(), W, H, 3, VIPS_FORMAT_UCHAR));
    if (!image || vips_image_write_to_file(image.get(), path.c_str(), "Q", 90, nullptr) != 0)
        throw std::runtime_error(vips_error_buffer());
    double sum[3] = {0, 0, 0};
    for (int y = 0; y < H; ++y)
        for (int x = (W - H) / 2; x < (W + H) / 2; ++x)
            for (int k = 0; k < 3; ++k)
                sum[k] += bytes[(static_cast<std::size_t>(y) * W + x) * 3 + k];
    std::array<std::uint8_t, 3> mean;
    // Adding 0.5 before the cast rounds to nearest. The mean of bytes cannot exceed 255, so the
    // result fits.
    for (int k = 0; k < 3; ++k)
        mean[k] = static_cast<std::uint8_t>(sum[k] / (static_cast<double>(H) * H) + 0.5);
    return mean;
}

// Deletes a database left at the path, where a missing file is no error, and returns a pool only
// after the migrations have run.
std::shared_ptr<db::Pool> fresh_db(asio::io_context& io, const stdfs::path& path) {
    stdfs::remove(path);
    auto pool = run(io, db::open_database(path));
    run(io, db::run_migrations(*pool));
    return pool;
}

awaitable<void> enable_all(db::Pool& pool) {
    // The UPDATE has no WHERE and inserts nothing, so the settings table and its row must already
    // be there: call this after the migrations.
    co_await pool.with([](db::Connection& c) {
        c.execute("UPDATE ai_settings SET enabled = 1, face_recognition_enabled = 1, image_tagging_enabled = 1");
    });
}

awaitable<std::size_t> drain(db::Pool& pool, const ai::AiState& ai) {
    std::size_t items = 0;
    // Repeats passes until one reports 0 items, adding up the counts of the others.
    for (std::size_t n; (n = co_await ai::run_pass(pool, ai)) > 0;)
        items += n;
    co_return items;
}

} // namespace

int main(int argc, char** argv) {
    const int images = argc > 1 ? std::atoi(argv[1]) : 1000;
    const int queued = argc > 2 ? std::atoi(argv[2]) : 100000;
    // Must succeed before write_photo, which builds and saves its image through libvips.
    if (!fs::start_vips()) return 1;
    const stdfs::path work = stdfs::temp_directory_path() / fmt::format("corvila-bench-pipeline-{}", ::getpid());
    const stdfs::path models = work / "ai_models", photos = work / "photos";
    stdfs::create_directories(models);
    stdfs::create_directories(photos);
    stdfs::create_symlink(CORVILA_ONNXRUNTIME_SO, models / "libonnxruntime.so");
    stdfs::copy_file(stdfs::path(CORVILA_AI_MODELS_DIR) / "clip_standin.onnx", models / "clip_vit_b32.onnx");
    // Eight terms the photo scores from 1 down to 0.65 against: every image gets 8 tags.
    const auto mean = write_photo(photos / "p0.jpg");
    // The stand-in is linear in the channel means, so a picture of the photo's mean colour
    // embeds close to the photo itself.
    const auto e = test::clip_embedding_of(CORVILA_ONNXRUNTIME_SO, models / "clip_vit_b32.onnx", mean);
    std::string vocabulary, table;
    for (int t = 0; t < 8; ++t) {
        vocabulary += fmt::format("term {}\n", t);
        // Each term's row is the photo's own embedding shrunk by 5% per step, so term 7 has factor
        // 1 - 0.35 = 0.65. Rows are appended as raw floats in the order of the vocabulary lines,
        // which is what pairs row t with term t.
        for (float v : e) {
            const float scaled = v * (1.0f - 0.05f * t);
            table.append(reinterpret_cast<const char*>(&scaled), sizeof scaled);
        }
    }
    auto config = ai::default_ai_config();
    config.system_runtimes.clear();
    config.clip_vocabulary = vocabulary;
    config.clip_term_embeddings = table;
    const auto state = ai::make_ai_state(models, work / "face_crops", config);

    // p0.jpg is already there, so copying starts at 1.
    for (int i = 1; i < images; ++i)
        stdfs::copy_file(photos / "p0.jpg", photos / fmt::format("p{}.jpg", i));
    std::vector<stdfs::path> files;
    for (int i = 0; i < images; ++i)
        files.push_back(photos / fmt::format("p{}.jpg", i));
    // Loads the runtime and both sessions, and checks the fixture has its face.
    if (ai::detect_faces(state, files[0], work / "probe").size() != 1) throw std::runtime_error("no face");
    if (ai::tag_image(state, files[0]).size() != 8) throw std::runtime_error("not 8 tags");

    auto start = Clock::now();
    std::size_t faces = 0;
    for (const auto& f : files) {
        (void)ai::tag_image(state, f);
        faces += ai::detect_faces(state, f, work / "model_crops").size();
    }
    const double model_s = seconds_since(start);

    asio::io_context io;
    // Creating the database and switching the features on stay outside the timed part, which
    // covers both filling the queue and draining it.
    auto pool = fresh_db(io, work / "scan.db");
    run(io, enable_all(*pool));
    start = Clock::now();
    const auto enqueued = run(io, ai::scan_folder(*pool, state, photos.string(), false));
    const auto items = run(io, drain(*pool, state));
    const double scan_s = seconds_since(start);
    // The stored rows are counted after the clock has stopped, to show what the pipeline really
    // wrote.
    const auto stored = run(io, pool->with([](db::Connection& c) {
        auto row =
            c.query_one("SELECT (SELECT COUNT(*) FROM faces) AS faces, (SELECT COUNT(*) FROM file_tags) AS tags");
        return std::pair{row.get<std::int64_t>("faces"), row.get<std::int64_t>("tags")};
    }));
    fmt::print("models alone: {} images in {:.2f} s: {:.1f} images/s ({} faces)\n", images, model_s, images / model_s,
               faces);
    fmt::print("end to end:   {} images in {:.2f} s: {:.1f} images/s ({} rows, {} items, {} faces, {} tags)\n", images,
               scan_s, images / scan_s, enqueued, items, stored.first, stored.second);
    // 1 would mean that queue and database cost nothing: 40 s for the models and 50 s end to end
    // give 0.80.
    fmt::print("throughput ratio (end to end / models alone): {:.2f}\n", model_s / scan_s);

    // Enqueueing: the same statements for the same paths and kinds, ours next to the shell's.
    std::vector<std::string> paths;
    // Spreads the paths over up to 997 folders: 998 % 997 = 1 gives /photos/001/998.jpg.
    for (int i = 0; i < queued; ++i)
        paths.push_back(fmt::format("/photos/{:03}/{}.jpg", i % 997, i));
    // Two kinds per path, so the default 100,000 paths mean 200,000 inserts on either side.
    const std::vector<std::string> kinds{"tag", "face"};
    pool = fresh_db(io, work / "enqueue.db");
    start = Clock::now();
    const auto ours = run(io, ai::enqueue_scan(*pool, state, paths, kinds));
    const double ours_s = seconds_since(start);
    pool.reset();

    { auto shell_pool = fresh_db(io, work / "shell.db"); }
    {
        // The enclosing block closes the stream, and so flushes the script, before the shell reads
        // it.
        std::ofstream sql(work / "enqueue.sql");
        sql << "BEGIN;\n";
        for (const auto& p : paths)
            for (const auto& k : kinds)
                sql << fmt::format("INSERT INTO scan_queue (id, path, kind, status, enqueued_at) SELECT '{}', '{}', "
                                   "'{}', 'pending', '2026-01-01T00:00:00+00:00' WHERE NOT EXISTS (SELECT 1 FROM "
                                   "scan_queue WHERE path = '{}' AND kind = '{}' AND status != 'error');\n",
                                   util::new_uuid_v4(), p, k, p, k);
        sql << "COMMIT;\n";
    }
    start = Clock::now();
    // This time includes starting the shell and parsing the script. The status is only printed, so
    // a nonzero rc means the shell's figure does not count.
    const int rc = std::system(
        fmt::format("sqlite3 {} < {}", (work / "shell.db").string(), (work / "enqueue.sql").string()).c_str());
    const double shell_s = seconds_since(start);
    fmt::print("enqueue:      {} rows in {:.2f} s; sqlite3 shell in one transaction: {:.2f} s (rc {})\n", ours, ours_s,
               shell_s, rc);
    // Below 1, our enqueueing was the faster; 3 s against 2 s gives 1.50.
    fmt::print("time ratio (ours / shell): {:.2f}\n", ours_s / shell_s);
    stdfs::remove_all(work);
    return 0;
}
