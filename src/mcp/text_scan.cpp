#include "mcp/text_scan.hpp"

#include "util/utf8.hpp"

#include <algorithm>
#include <cstring>

namespace corvila::mcp {

namespace {

constexpr std::size_t BUFFER = 256 * 1024;
constexpr std::size_t BINARY_WINDOW = 8192;
// A kept head this much longer decodes as the whole text does up to its own length: a
// sequence spans at most 4 bytes, and replacing never shortens the text.
constexpr std::size_t SEQUENCE_SLACK = 3;

constexpr std::uint64_t HIGHS = 0x8080808080808080; // each byte's top bit

std::uint64_t word_at(const char* at) {
    std::uint64_t word;
    std::memcpy(&word, at, sizeof word);
    return word;
}

struct Counted {
    std::uint64_t newlines = 0;
    bool ascii = true; // no byte of 0x80 or above
};

// Thirty-two bytes at a time, in one AVX2 step where the CPU has it (two SSE2 steps
// elsewhere), counted in byte lanes that cannot overflow in 255 rounds; the same pass
// tells whether the text needs decoding at all.
__attribute__((target_clones("avx2", "default"))) Counted count_newlines(const char* bytes, std::size_t n) {
    using Lanes = unsigned char __attribute__((vector_size(32)));
    constexpr std::size_t WIDTH = sizeof(Lanes);
    const Lanes newline = Lanes{} + static_cast<unsigned char>('\n');
    Counted out;
    Lanes seen{}; // every byte or-ed in
    std::size_t i = 0;
    while (n - i >= WIDTH) {
        const std::size_t rounds = std::min<std::size_t>(255, (n - i) / WIDTH);
        Lanes sums{};
        for (std::size_t round = 0; round < rounds; ++round, i += WIDTH) {
            Lanes lanes;
            std::memcpy(&lanes, bytes + i, WIDTH);
            sums -= reinterpret_cast<Lanes>(lanes == newline); // all ones (-1) where equal
            seen |= lanes;
        }
        for (std::size_t lane = 0; lane < WIDTH; ++lane) {
            out.newlines += sums[lane];
            out.ascii = out.ascii && seen[lane] < 0x80;
        }
    }
    for (; i < n; ++i) {
        out.newlines += bytes[i] == '\n';
        out.ascii = out.ascii && static_cast<unsigned char>(bytes[i]) < 0x80;
    }
    return out;
}

std::size_t ascii_length(const char* bytes, std::size_t n) {
    std::size_t i = 0;
    while (i + 8 <= n && !(word_at(bytes + i) & HIGHS))
        i += 8;
    while (i < n && static_cast<unsigned char>(bytes[i]) < 0x80)
        ++i;
    return i;
}

} // namespace

TextScan::TextScan(std::uint64_t start_line, std::size_t head_bytes, bool file_start)
    : start_line_(start_line), head_bytes_(head_bytes), buffer_(std::make_unique_for_overwrite<char[]>(BUFFER)),
      read_(file_start ? 0 : BINARY_WINDOW), in_rest_(start_line <= 1) {}

std::span<char> TextScan::room() { return {buffer_.get() + pending_, BUFFER - pending_}; }

void TextScan::add(std::size_t n) {
    char* const fresh = buffer_.get() + pending_;
    if (!out_.binary && read_ < BINARY_WINDOW)
        out_.binary = std::memchr(fresh, 0, std::min<std::uint64_t>(n, BINARY_WINDOW - read_)) != nullptr;
    read_ += n;
    if (out_.binary || n == 0) return; // a binary file's text is never looked at
    open_end_ = fresh[n - 1] != '\n';

    std::size_t at = 0; // where the text from the start line begins in `fresh`
    while (!in_rest_) {
        const void* nl = std::memchr(fresh + at, '\n', n - at);
        if (!nl) return;
        ++newlines_;
        at = static_cast<std::size_t>(static_cast<const char*>(nl) - fresh) + 1;
        in_rest_ = newlines_ + 1 >= start_line_;
    }
    const char* const rest = fresh + at;
    const std::size_t rest_n = n - at;
    const Counted counted = count_newlines(rest, rest_n);
    newlines_ += counted.newlines;
    out_.rest_length += rest_n;
    const std::size_t keep = head_bytes_ + SEQUENCE_SLACK;
    head_raw_.append(rest, std::min(rest_n, keep - std::min(keep, head_raw_.size())));

    // Pending bytes exist only once the start line has begun, so `at` is then 0.
    const char* const from = at == 0 ? buffer_.get() : rest;
    const std::size_t span = static_cast<std::size_t>(fresh + n - from);
    const std::size_t decoded = counted.ascii && pending_ == 0 ? span : decode(from, span, false);
    pending_ = span - decoded;
    std::memmove(buffer_.get(), from + decoded, pending_);
}

std::size_t TextScan::decode(const char* bytes, std::size_t n, bool last) {
    std::size_t i = 0;
    for (;;) {
        i += ascii_length(bytes + i, n - i);
        if (i == n) return i;
        std::size_t bad = 0;
        const std::size_t length = util::utf8_sequence_length({bytes + i, n - i}, &bad);
        if (length != 0) {
            i += length;
            continue;
        }
        if (!last && i + bad == n) return i; // may go on in the next read
        growth_ += 3 - bad;                  // U+FFFD takes 3 bytes
        i += bad;
    }
}

ScannedText TextScan::finish() {
    if (out_.binary) return std::move(out_);
    decode(buffer_.get(), pending_, true);
    pending_ = 0;
    out_.lines = newlines_ + (open_end_ ? 1 : 0);
    out_.open_end = open_end_;
    out_.rest_length += growth_;
    out_.head = util::lossy_utf8(head_raw_);
    if (out_.head.size() > head_bytes_) out_.head.resize(head_bytes_);
    return std::move(out_);
}

ScannedText join_parts(std::vector<ScannedText> parts) {
    ScannedText whole = std::move(parts.front());
    if (whole.binary) return whole;
    for (std::size_t i = 1; i < parts.size(); ++i) {
        const ScannedText& part = parts[i];
        if (part.rest_length == 0) continue; // no start of its own, or the file got shorter
        // A line open at the end of the part before goes on in this one.
        whole.lines += part.lines - (whole.open_end ? 1 : 0);
        whole.rest_length += part.rest_length;
        whole.open_end = part.open_end;
    }
    return whole;
}

} // namespace corvila::mcp
