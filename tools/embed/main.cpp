// corvila_embed --input <folder> --output <folder> --name <identifier>
//
// Writes <output>/br/<path>.br for every file below <input>, <output>/<name>.S that
// pulls those blobs in with .incbin, <output>/<name>.cpp with the table, and
// <output>/include/embedded/<name>.hpp declaring it. Assets never become C arrays:
// megabytes of array initialisers take the compiler minutes and gigabytes.
#include "compress.hpp"
#include "generate.hpp"

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <set>
#include <stdexcept>
#include <string>
#include <thread>

namespace fs = std::filesystem;
using namespace corvila::embed;

namespace {

struct Arguments {
    fs::path input, output;
    std::string name;
};

bool is_identifier(const std::string& s) {
    if (s.empty() || (s[0] >= '0' && s[0] <= '9')) return false;
    return std::all_of(s.begin(), s.end(), [](char c) {
        return c == '_' || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
    });
}

Arguments parse(int argc, char** argv) {
    Arguments a;
    for (int i = 1; i + 1 < argc; i += 2) {
        const std::string flag = argv[i];
        if (flag == "--input")
            a.input = argv[i + 1];
        else if (flag == "--output")
            a.output = argv[i + 1];
        else if (flag == "--name")
            a.name = argv[i + 1];
        else
            throw std::runtime_error("unknown option " + flag);
    }
    if (a.input.empty() || a.output.empty() || !is_identifier(a.name))
        throw std::runtime_error("usage: corvila_embed --input <folder> --output <folder> --name <identifier>");
    return a;
}

std::vector<Input> scan(const Arguments& a) {
    std::vector<Input> inputs;
    for (const auto& entry : fs::recursive_directory_iterator(a.input)) {
        if (!entry.is_regular_file()) continue;
        const fs::path rel = entry.path().lexically_relative(a.input);
        Input in;
        in.key = "/" + rel.generic_string();
        in.source = entry.path();
        in.blob = fs::absolute(a.output / "br" / rel).concat(".br");
        inputs.push_back(std::move(in));
    }
    // The shell looks keys up by binary search.
    std::sort(inputs.begin(), inputs.end(), [](const Input& x, const Input& y) { return x.key < y.key; });
    return inputs;
}

// Blobs of files that were removed since the last run would otherwise linger.
void remove_stale_blobs(const fs::path& br, const std::vector<Input>& inputs) {
    if (!fs::exists(br)) return;
    std::set<fs::path> keep;
    for (const Input& in : inputs)
        keep.insert(in.blob);
    std::vector<fs::path> stale;
    for (const auto& entry : fs::recursive_directory_iterator(br))
        if (entry.is_regular_file() && !keep.count(fs::absolute(entry.path()))) stale.push_back(entry.path());
    for (const fs::path& p : stale)
        fs::remove(p);
}

// Rewrites only when the text changed, so unchanged sources keep their timestamps.
void write_text(const fs::path& path, const std::string& text) {
    {
        std::ifstream in(path, std::ios::binary);
        std::string old((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        if (in && old == text) return;
    }
    fs::create_directories(path.parent_path());
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << text;
    if (!out.flush()) throw std::runtime_error("cannot write " + path.string());
}

} // namespace

int main(int argc, char** argv) {
    try {
        const Arguments a = parse(argc, argv);
        std::vector<Input> inputs = scan(a);
        remove_stale_blobs(a.output / "br", inputs);
        compress_all(inputs, std::thread::hardware_concurrency());
        write_text(a.output / (a.name + ".S"), assembly_text(inputs, a.name));
        write_text(a.output / (a.name + ".cpp"), table_source_text(inputs, a.name));
        write_text(a.output / "include" / "embedded" / (a.name + ".hpp"), table_header_text(a.name));
        return 0;
    } catch (const std::exception& e) {
        std::fprintf(stderr, "corvila_embed: %s\n", e.what());
        return 1;
    }
}
