// Importing a phone folder of FILES files of 1 MiB through POST /api/phone/download, from
// the fake phone whose files are read from a folder, beside `cp -r` of that folder onto
// the same file system, in one run. Each timing is the median of RUNS runs, caches warm,
// dirty pages written back before each;
// every copy is checked byte for byte.
//   build/bench/phone/bench_phone [work folder, default /var/tmp]   (FILES=1000 RUNS=5)
#include "app/backend.hpp"
#include "support/backend_fixture.hpp"
#include "support/fake_phone.hpp"
#include "support/raw_http.hpp"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <random>
#include <string>
#include <vector>

#include <unistd.h>

using namespace corvila;
namespace stdfs = std::filesystem;

namespace {

// An unset variable gives the fallback, while text that is not a number counts as 0.
int env_int(const char* name, int fallback) {
    const char* text = std::getenv(name);
    return text ? std::atoi(text) : fallback;
}

std::string slurp(const stdfs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
}

// The loop shows that each source file has an equal twin, and the count that the copy holds
// nothing more. A missing twin reads as empty and so differs from its 1 MiB source.
void check_same(const stdfs::path& source, const stdfs::path& copy, int files) {
    int seen = 0;
    for (const auto& e : stdfs::directory_iterator(source)) {
        if (slurp(e.path()) != slurp(copy / e.path().filename())) {
            std::cerr << "copy differs: " << (copy / e.path().filename()) << "\n";
            std::exit(1);
        }
        ++seen;
    }
    if (seen != files || std::distance(stdfs::directory_iterator(copy), {}) != files) {
        std::cerr << "copy has the wrong number of files: " << copy << "\n";
        std::exit(1);
    }
}

// Needs at least one value, so RUNS has to be 1 or more.
double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

double seconds_since(std::chrono::steady_clock::time_point start) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

} // namespace

int main(int argc, char** argv) {
    const int files = env_int("FILES", 1000), runs = env_int("RUNS", 5);
    // The process id keeps benchmarks running side by side out of each other's folders.
    const stdfs::path work =
        stdfs::path(argc > 1 ? argv[1] : "/var/tmp") / ("corvila-bench-phone-" + std::to_string(::getpid()));
    const stdfs::path backing = work / "Camera";
    stdfs::create_directories(backing);
    std::mt19937_64 random(42);
    std::string content(1 << 20, '\0');
    for (int i = 0; i < files; ++i) {
        // Each draw fills 8 bytes, and 1 MiB is a multiple of 8, so the last copy ends exactly at
        // the end: 131,072 draws a file. Since every file gets different bytes, a mix-up between
        // files shows in the comparison.
        for (std::size_t at = 0; at < content.size(); at += 8) {
            const auto bits = random();
            std::memcpy(content.data() + at, &bits, 8);
        }
        std::ofstream(backing / ("IMG_" + std::to_string(i) + ".JPG"), std::ios::binary) << content;
    }

    // The phone is filled before the back end gets it through its configuration. The handle that
    // add_folder returns is what the request later names as the folder to import.
    auto phone = std::make_shared<test::FakePhone>();
    constexpr std::uint32_t storage = 1;
    phone->add_storage({storage, "Internal shared storage", 1ull << 40, 1ull << 39});
    const auto camera = phone->add_folder(storage, test::FakePhone::TOP, "Camera");
    phone->add_tree(storage, camera, backing);
    test::BackendFixture backend([&](BackendConfig& c) { c.phone = phone; });
    const std::string token = backend.guest_token();

    std::vector<double> ours, cp;
    for (int run = 0; run < runs; ++run) {
        // Fresh names for each run, so both sides write into folders that do not exist yet.
        const stdfs::path to_ours = work / ("ours" + std::to_string(run)), to_cp = work / ("cp" + std::to_string(run));
        // The extra braces make "items" an array holding one object.
        const nlohmann::json body{{"storage_id", storage},
                                  {"items", {{{"handle", camera}, {"name", "Camera"}, {"is_dir", true}}}},
                                  {"destination", to_ours.string()}};
        ::sync(); // both start without the previous run's dirty pages
        // The time covers connecting, sending the request and waiting for the answer, which may
        // take up to ten minutes.
        auto start = std::chrono::steady_clock::now();
        test::RawConnection connection(backend.port());
        connection.send(test::request_text("POST", "/api/phone/download", backend.port(),
                                           "authorization: Bearer " + token + "\r\ncontent-type: application/json\r\n",
                                           body.dump()));
        const auto answer = connection.read_response(false, std::chrono::minutes(10));
        ours.push_back(seconds_since(start));
        if (!answer || answer->status != 200) {
            std::cerr << "import failed: " << (answer ? answer->body : "no answer") << "\n";
            return 1;
        }

        ::sync();
        start = std::chrono::steady_clock::now();
        // The target does not exist, so cp makes it the copy itself. Its files lie directly in
        // to_cp, while the import puts them in a Camera folder under its destination; the two
        // checks below look there.
        const std::string command = "cp -r '" + backing.string() + "' '" + to_cp.string() + "'";
        if (std::system(command.c_str()) != 0) return 1;
        cp.push_back(seconds_since(start));

        // Checked outside both timings, and before the copies are removed to free the space for
        // the next run.
        check_same(backing, to_ours / "Camera", files);
        check_same(backing, to_cp, files);
        stdfs::remove_all(to_ours);
        stdfs::remove_all(to_cp);
    }
    stdfs::remove_all(work);
    const double a = median(ours), b = median(cp);
    std::printf("phone import of %d x 1 MiB: %.3f s, cp -r: %.3f s, ratio %.2f\n", files, a, b, a / b);
    return 0;
}
