#pragma once
// ONNX Runtime, loaded from a library file at run time, and model sessions on it.
// Every failure of the runtime is an AppError (Internal) with the runtime's own message.
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace corvila::ai {

namespace ort {
class Api;
struct OrtEnv;
struct OrtSession;
struct OrtMemoryInfo;
} // namespace ort

// A loaded runtime: its function table and its one environment. Never unloaded.
class OnnxRuntime {
public:
    // Loads the library and creates the environment; the failure text on failure.
    static std::unique_ptr<OnnxRuntime> load(const std::filesystem::path& library, std::string& failure);
    ~OnnxRuntime();
    OnnxRuntime(const OnnxRuntime&) = delete;
    OnnxRuntime& operator=(const OnnxRuntime&) = delete;

    const std::string& version() const { return version_; }
    const ort::Api& api() const { return *api_; }
    ort::OrtEnv* env() const { return env_; }
    ort::OrtMemoryInfo* cpu_memory() const { return cpu_memory_; }
    // Throws the status's message as AppError and releases it; nothing for success.
    void check(void* status) const;

private:
    OnnxRuntime() = default;
    std::unique_ptr<ort::Api> api_;
    std::string version_;
    ort::OrtEnv* env_ = nullptr;
    ort::OrtMemoryInfo* cpu_memory_ = nullptr;
};

// Loads the runtime once, with the path of the first call; a failure is kept, and every
// later call fails with it too: a library installed later needs a restart.
class OnnxRuntimeLoader {
public:
    // AppError "failed to load ONNX Runtime from {path}: {reason}" when the load failed.
    const OnnxRuntime& init(const std::filesystem::path& library);
    // The one loader of the process.
    static OnnxRuntimeLoader& process();

private:
    std::once_flag once_;
    std::mutex mutex_;
    std::optional<std::string> failure_;
    std::unique_ptr<OnnxRuntime> runtime_;
};

// The process's runtime, loaded from `library` on the first call.
const OnnxRuntime& init_onnx_runtime(const std::filesystem::path& library);

// An input tensor over the caller's memory, which must outlive the run.
struct TensorInput {
    const char* name;
    int element_type; // ort::ELEMENT_FLOAT or ort::ELEMENT_INT64
    void* data;
    std::size_t bytes;
    std::vector<std::int64_t> shape;
};
TensorInput float_input(const char* name, std::span<float> values, std::vector<std::int64_t> shape);
TensorInput int64_input(const char* name, std::span<std::int64_t> values, std::vector<std::int64_t> shape);

// An output tensor read as 32-bit floats.
struct TensorOutput {
    std::vector<float> values;
    std::vector<std::int64_t> shape;
};

// A model session with default options. Not for concurrent runs: callers hold a lock.
class OnnxSession {
public:
    static OnnxSession from_file(const OnnxRuntime& runtime, const std::filesystem::path& model);
    static OnnxSession from_bytes(const OnnxRuntime& runtime, std::span<const std::byte> model);
    ~OnnxSession();
    OnnxSession(OnnxSession&& other) noexcept;
    OnnxSession& operator=(OnnxSession&&) = delete;

    std::vector<std::string> input_names() const;
    std::vector<std::string> output_names() const;
    // The outputs named, in that order; each must be a float tensor.
    std::vector<TensorOutput> run(std::span<const TensorInput> inputs, std::span<const char* const> outputs);

private:
    OnnxSession(const OnnxRuntime& runtime, ort::OrtSession* session) : runtime_(&runtime), session_(session) {}
    std::vector<std::string> names(bool inputs) const;
    const OnnxRuntime* runtime_;
    ort::OrtSession* session_;
};

} // namespace corvila::ai
