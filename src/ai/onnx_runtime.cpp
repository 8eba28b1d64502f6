/*
 * Loads ONNX Runtime from a shared library and runs models through its C function table.
 * OnnxRuntimeLoader calls OnnxRuntime::load once and keeps either the runtime or the failure text;
 * sessions are then created on that runtime from a file or from bytes. OnnxSession::run wraps the
 * caller's memory as input tensors, runs the model and copies the results out. Sessions hold a
 * plain pointer to their runtime, which must therefore outlive them. Small owner structs release
 * the C handles, also when check throws halfway.
 */
#include "ai/onnx_runtime.hpp"

#include "ai/ort_api.hpp"
#include "error/app_error.hpp"

#include <dlfcn.h>
#include <fmt/format.h>

#include <charconv>

namespace corvila::ai {

using namespace ort;

namespace {

// "1.20.0" -> (1, 20); nullopt when it does not start with two numbers.
std::optional<std::pair<int, int>> major_minor(std::string_view version) {
    int major = 0, minor = 0;
    const char* end = version.data() + version.size();
    auto [p, ec] = std::from_chars(version.data(), end, major);
    // "1" stops here for want of a dot, and "unknown" because it has no leading number. In
    // "1.20.0" the second number ends at the next dot and the rest is ignored.
    if (ec != std::errc() || p == end || *p != '.') return std::nullopt;
    auto [q, ec2] = std::from_chars(p + 1, end, minor);
    if (ec2 != std::errc()) return std::nullopt;
    return std::pair{major, minor};
}

} // namespace

// Reports failure by returning null with the reason in `failure`, not by throwing an AppError, so
// that the loader can store the text and repeat it on later calls.
std::unique_ptr<OnnxRuntime> OnnxRuntime::load(const std::filesystem::path& library, std::string& failure) {
    // Never closed: sessions and the environment live as long as the process.
    void* handle = ::dlopen(library.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!handle) {
        const char* reason = ::dlerror();
        failure = fmt::format("cannot be loaded: {}", reason ? reason : "unknown error");
        return nullptr;
    }
    auto get_base = reinterpret_cast<GetApiBaseFn>(::dlsym(handle, "OrtGetApiBase"));
    if (!get_base) {
        failure = "does not export OrtGetApiBase";
        return nullptr;
    }
    const OrtApiBase* base = get_base();
    const char* version_text = base && base->GetVersionString ? base->GetVersionString() : nullptr;
    std::string version = version_text ? version_text : "unknown";
    auto mm = major_minor(version);
    const void* table = base && base->GetApi ? base->GetApi(API_VERSION) : nullptr;
    // Pairs compare major first: (1, 9) and (1, 16) are below (1, 17), while (2, 0) passes if the
    // library still supplies the requested table. A version that cannot be parsed is refused even
    // when a table was returned.
    if (!table || !mm || *mm < std::pair{1, 17}) {
        failure = fmt::format("version {} is not supported (needs 1.17+)", version);
        return nullptr;
    }
    // The constructor is private, which rules out make_unique. api_ is set before any handle is
    // created because the destructor releases handles through it; an early return below then
    // cleans up whatever exists so far.
    std::unique_ptr<OnnxRuntime> runtime(new OnnxRuntime());
    runtime->api_ = std::make_unique<Api>(table);
    runtime->version_ = std::move(version);
    const Api& api = *runtime->api_;
    // The status owns its message, so the text is copied before the status is released. check does
    // the same, but needs a finished object and throws.
    auto message = [&](OrtStatus* status) {
        std::string text = api.get<GetErrorMessage>()(status);
        api.get<ReleaseStatus>()(status);
        return text;
    };
    if (OrtStatus* status = api.get<CreateEnv>()(LOG_LEVEL_ERROR, "corvila", &runtime->env_)) {
        failure = fmt::format("environment could not be created: {}", message(status));
        return nullptr;
    }
    if (OrtStatus* status = api.get<CreateCpuMemoryInfo>()(ARENA_ALLOCATOR, MEM_TYPE_DEFAULT, &runtime->cpu_memory_)) {
        failure = fmt::format("environment could not be created: {}", message(status));
        return nullptr;
    }
    return runtime;
}

// Either handle may be null when load gave up halfway. The members are destroyed after this body,
// so api_ is still usable here.
OnnxRuntime::~OnnxRuntime() {
    if (cpu_memory_) api_->get<ReleaseMemoryInfo>()(cpu_memory_);
    if (env_) api_->get<ReleaseEnv>()(env_);
}

void OnnxRuntime::check(void* status_ptr) const {
    auto* status = static_cast<OrtStatus*>(status_ptr);
    if (!status) return;
    std::string text = api_->get<GetErrorMessage>()(status);
    api_->get<ReleaseStatus>()(status);
    throw AppError::internal(std::move(text));
}

const OnnxRuntime& OnnxRuntimeLoader::init(const std::filesystem::path& library) {
    // A failed load is stored rather than thrown: an exception leaving call_once would keep the
    // flag unset, and the next call would load again. The lock taken inside ends with the lambda,
    // before the same mutex is locked again below.
    std::call_once(once_, [&] {
        std::string failure;
        auto runtime = OnnxRuntime::load(library, failure);
        std::lock_guard lock(mutex_);
        if (runtime) {
            runtime_ = std::move(runtime);
        } else {
            failure_ = std::move(failure);
        }
    });
    std::lock_guard lock(mutex_);
    if (failure_)
        throw AppError::internal(fmt::format("failed to load ONNX Runtime from {}: {}", library.string(), *failure_));
    // The reference stays valid after the lock is released, since runtime_ is assigned only inside
    // the call_once.
    return *runtime_;
}

OnnxRuntimeLoader& OnnxRuntimeLoader::process() {
    static auto* loader = new OnnxRuntimeLoader(); // never destroyed: sessions outlive main
    return *loader;
}

const OnnxRuntime& init_onnx_runtime(const std::filesystem::path& library) {
    return OnnxRuntimeLoader::process().init(library);
}

// Borrows the values without copying and does not compare them with the shape. A shape of {1, 3,
// 224, 224} needs 150528 floats, so bytes should be 602112.
TensorInput float_input(const char* name, std::span<float> values, std::vector<std::int64_t> shape) {
    return {name, ELEMENT_FLOAT, values.data(), values.size_bytes(), std::move(shape)};
}

// As float_input, with 8 bytes per value: a shape of {1, 77} needs 616 bytes.
TensorInput int64_input(const char* name, std::span<std::int64_t> values, std::vector<std::int64_t> shape) {
    return {name, ELEMENT_INT64, values.data(), values.size_bytes(), std::move(shape)};
}

namespace {

// Owns an OrtSessionOptions of default settings.
struct DefaultOptions {
    explicit DefaultOptions(const OnnxRuntime& rt) : rt(rt) {
        rt.check(rt.api().get<CreateSessionOptions>()(&options));
    }
    ~DefaultOptions() {
        if (options) rt.api().get<ReleaseSessionOptions>()(options);
    }
    const OnnxRuntime& rt;
    OrtSessionOptions* options = nullptr;
};

} // namespace

// The options are needed only while the session is created and are released on return. If creation
// fails, check throws before an OnnxSession exists, and the options are still released.
OnnxSession OnnxSession::from_file(const OnnxRuntime& runtime, const std::filesystem::path& model) {
    DefaultOptions options(runtime);
    OrtSession* session = nullptr;
    runtime.check(runtime.api().get<CreateSession>()(runtime.env(), model.c_str(), options.options, &session));
    return OnnxSession(runtime, session);
}

OnnxSession OnnxSession::from_bytes(const OnnxRuntime& runtime, std::span<const std::byte> model) {
    DefaultOptions options(runtime);
    OrtSession* session = nullptr;
    runtime.check(runtime.api().get<CreateSessionFromArray>()(runtime.env(), model.data(), model.size(),
                                                              options.options, &session));
    return OnnxSession(runtime, session);
}

OnnxSession::~OnnxSession() {
    if (session_) runtime_->api().get<ReleaseSession>()(session_);
}

// Nulling the source's handle leaves one owner, so the session is released once; the moved-from
// object must not be run.
OnnxSession::OnnxSession(OnnxSession&& other) noexcept
    : runtime_(other.runtime_), session_(std::exchange(other.session_, nullptr)) {}

std::vector<std::string> OnnxSession::names(bool inputs) const {
    const Api& api = runtime_->api();
    std::size_t count = 0;
    runtime_->check(inputs ? api.get<SessionGetInputCount>()(session_, &count)
                           : api.get<SessionGetOutputCount>()(session_, &count));
    // This is the runtime's own shared default allocator, so it is not released here.
    OrtAllocator* allocator = nullptr;
    runtime_->check(api.get<GetAllocatorWithDefaultOptions>()(&allocator));
    std::vector<std::string> names;
    for (std::size_t i = 0; i < count; ++i) {
        char* name = nullptr;
        runtime_->check(inputs ? api.get<SessionGetInputName>()(session_, i, allocator, &name)
                               : api.get<SessionGetOutputName>()(session_, i, allocator, &name));
        // The runtime allocated the name, so it is copied first and then given back to the same
        // allocator.
        names.emplace_back(name);
        runtime_->check(api.get<AllocatorFree>()(allocator, name));
    }
    return names;
}

std::vector<std::string> OnnxSession::input_names() const { return names(true); }
std::vector<std::string> OnnxSession::output_names() const { return names(false); }

namespace {

// Releases the values it holds.
struct Values {
    explicit Values(const Api& api) : api(api) {}
    // Null entries are output slots that Run has not filled, as after a failed run.
    ~Values() {
        for (OrtValue* v : items)
            if (v) api.get<ReleaseValue>()(v);
    }
    const Api& api;
    std::vector<OrtValue*> items;
};

struct ShapeInfo {
    const Api& api;
    OrtTensorTypeAndShapeInfo* info = nullptr;
    // Runs at the end of each turn of the output loop, and also when a check in that turn throws.
    ~ShapeInfo() {
        if (info) api.get<ReleaseTensorTypeAndShapeInfo>()(info);
    }
};

} // namespace

// Inputs are matched to the model by name, so in_names and in.items must stay in step, one entry
// each per input. The tensors point into the caller's buffers, which have to stay alive and
// unchanged until Run returns.
std::vector<TensorOutput> OnnxSession::run(std::span<const TensorInput> inputs, std::span<const char* const> outputs) {
    const Api& api = runtime_->api();
    Values in(api);
    std::vector<const char*> in_names;
    for (const TensorInput& input : inputs) {
        OrtValue* value = nullptr;
        runtime_->check(api.get<CreateTensorWithDataAsOrtValue>()(runtime_->cpu_memory(), input.data, input.bytes,
                                                                  input.shape.data(), input.shape.size(),
                                                                  input.element_type, &value));
        in.items.push_back(value);
        in_names.push_back(input.name);
    }
    Values out(api);
    // A null slot asks the runtime to allocate that output itself; `out` then owns the value and
    // releases it on return.
    out.items.assign(outputs.size(), nullptr);
    runtime_->check(api.get<Run>()(session_, nullptr, in_names.data(), in.items.data(), in.items.size(), outputs.data(),
                                   outputs.size(), out.items.data()));
    std::vector<TensorOutput> results;
    for (std::size_t i = 0; i < outputs.size(); ++i) {
        ShapeInfo shape{api};
        runtime_->check(api.get<GetTensorTypeAndShape>()(out.items[i], &shape.info));
        int type = 0;
        runtime_->check(api.get<GetTensorElementType>()(shape.info, &type));
        // The type is checked before the data is read, since the cast below would turn the bytes
        // of another type into meaningless floats.
        if (type != ELEMENT_FLOAT) throw AppError::internal(fmt::format("output {} is not a float tensor", outputs[i]));
        std::size_t rank = 0, count = 0;
        runtime_->check(api.get<GetDimensionsCount>()(shape.info, &rank));
        TensorOutput result;
        // GetDimensions writes rank entries into this vector, so it needs its size first. A result
        // of shape {2, 512} has rank 2 and count 1024; a scalar has rank 0 and count 1.
        result.shape.resize(rank);
        runtime_->check(api.get<GetDimensions>()(shape.info, result.shape.data(), rank));
        runtime_->check(api.get<GetTensorShapeElementCount>()(shape.info, &count));
        void* data = nullptr;
        runtime_->check(api.get<GetTensorMutableData>()(out.items[i], &data));
        const float* first = static_cast<const float*>(data);
        // The values are copied because the tensor's memory goes away when `out` is destroyed.
        result.values.assign(first, first + count);
        results.push_back(std::move(result));
    }
    return results;
}

} // namespace corvila::ai
