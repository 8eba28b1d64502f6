/*
 * Compresses a list of files with Brotli on several threads and writes each result to its own
 * blob. compress_all orders the indices by file size, and workers draw from that order through a
 * shared atomic counter. Each index goes to one worker, which alone writes that Input, so the
 * inputs need no lock. A failure does not stop the other files; the first one caught is rethrown
 * after all threads have joined.
 */
#include "compress.hpp"

#include <brotli/encode.h>

#include <algorithm>
#include <atomic>
#include <exception>
#include <fstream>
#include <iterator>
#include <mutex>
#include <stdexcept>
#include <thread>

namespace corvila::embed {
namespace {

std::string read_file(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) throw std::runtime_error("cannot read " + path.string());
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

void write_file(const std::filesystem::path& path, const std::string& bytes) {
    std::filesystem::create_directories(path.parent_path());
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    if (!out.flush()) throw std::runtime_error("cannot write " + path.string());
}

void compress_one(Input& input) {
    const std::string raw = read_file(input.source);
    // The bound is 0 only for inputs too large to bound; an empty input still needs a byte.
    std::size_t size = std::max<std::size_t>(BrotliEncoderMaxCompressedSize(raw.size()), 16);
    std::string packed(size, '\0');
    if (!BrotliEncoderCompress(BROTLI_MAX_QUALITY, BROTLI_DEFAULT_WINDOW, BROTLI_MODE_GENERIC, raw.size(),
                               reinterpret_cast<const uint8_t*>(raw.data()), &size,
                               reinterpret_cast<uint8_t*>(packed.data())))
        throw std::runtime_error("brotli failed on " + input.source.string());
    // The encoder took size as the buffer's capacity and set it to the bytes written, so the
    // unused tail is cut here.
    packed.resize(size);
    write_file(input.blob, packed);
    input.raw_size = raw.size();
    input.compressed_size = packed.size();
}

} // namespace

void compress_all(std::vector<Input>& inputs, unsigned jobs) {
    // Largest first, so one big bundle does not start last and finish alone.
    std::vector<std::size_t> order(inputs.size());
    for (std::size_t i = 0; i < order.size(); ++i)
        order[i] = i;
    std::vector<std::uintmax_t> sizes;
    for (const Input& input : inputs)
        sizes.push_back(std::filesystem::file_size(input.source));
    // Only indices move; inputs keeps the caller's order.
    std::sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) { return sizes[a] > sizes[b]; });

    std::atomic<std::size_t> next{0};
    std::mutex failure_mutex;
    std::exception_ptr failure;
    auto worker = [&] {
        for (std::size_t i; (i = next.fetch_add(1)) < order.size();) {
            try {
                compress_one(inputs[order[i]]);
            } catch (...) {
                // An exception leaving a thread's function would end the program, so it is stored
                // instead.
                std::lock_guard lock(failure_mutex);
                if (!failure) failure = std::current_exception();
            }
        }
    };
    // A jobs value of 0 becomes 1, and 8 jobs for 3 files become 3. The inner max keeps the upper
    // bound at 1 for an empty list, as clamp needs.
    jobs = std::clamp<unsigned>(jobs, 1, static_cast<unsigned>(std::max<std::size_t>(inputs.size(), 1)));
    std::vector<std::jthread> threads;
    for (unsigned t = 1; t < jobs; ++t)
        threads.emplace_back(worker);
    worker();
    // Destroying a jthread joins it, so failure can then be read without the mutex.
    threads.clear();
    if (failure) std::rethrow_exception(failure);
}

} // namespace corvila::embed
