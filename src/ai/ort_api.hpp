#pragma once
// The few parts of ONNX Runtime's C API this program calls, declared here rather than
// taken from the runtime's headers: the library is loaded at run time and may be any
// release from 1.17 on. The function table only ever grows at its end, so a slot's index
// is the same in every release that has it. All functions use the C calling convention;
// a null OrtStatus* means success.
#include <cstddef>
#include <cstdint>

namespace corvila::ai::ort {

struct OrtEnv;
struct OrtStatus;
struct OrtMemoryInfo;
struct OrtSession;
struct OrtSessionOptions;
struct OrtValue;
struct OrtRunOptions;
struct OrtTensorTypeAndShapeInfo;
struct OrtAllocator;

// The entry point's answer: the table of a given API version (null when the library is
// older), and the library's version text.
struct OrtApiBase {
    const void* (*GetApi)(std::uint32_t version);
    const char* (*GetVersionString)();
};
using GetApiBaseFn = const OrtApiBase* (*)();

// The oldest table this program accepts.
inline constexpr std::uint32_t API_VERSION = 17;

inline constexpr int ELEMENT_FLOAT = 1;
inline constexpr int ELEMENT_INT64 = 7;
inline constexpr int ARENA_ALLOCATOR = 1;
inline constexpr int MEM_TYPE_DEFAULT = 0;
inline constexpr int LOG_LEVEL_ERROR = 3;

enum Slot : std::size_t {
    GetErrorCode = 1,
    GetErrorMessage = 2,
    CreateEnv = 3,
    CreateSession = 7,
    CreateSessionFromArray = 8,
    Run = 9,
    CreateSessionOptions = 10,
    SessionGetInputCount = 30,
    SessionGetOutputCount = 31,
    SessionGetInputName = 36,
    SessionGetOutputName = 37,
    CreateTensorWithDataAsOrtValue = 49,
    GetTensorMutableData = 51,
    GetTensorElementType = 60,
    GetDimensionsCount = 61,
    GetDimensions = 62,
    GetTensorShapeElementCount = 64,
    GetTensorTypeAndShape = 65,
    CreateCpuMemoryInfo = 69,
    AllocatorFree = 76,
    GetAllocatorWithDefaultOptions = 78,
    ReleaseEnv = 92,
    ReleaseStatus = 93,
    ReleaseMemoryInfo = 94,
    ReleaseSession = 95,
    ReleaseValue = 96,
    ReleaseTensorTypeAndShapeInfo = 99,
    ReleaseSessionOptions = 100,
};

template <Slot S> struct SlotFn;
#define CORVILA_ORT_SLOT(name, ...)                                                                                    \
    template <> struct SlotFn<Slot::name> { using type = __VA_ARGS__; }
CORVILA_ORT_SLOT(GetErrorCode, int (*)(const OrtStatus*));
CORVILA_ORT_SLOT(GetErrorMessage, const char* (*)(const OrtStatus*));
CORVILA_ORT_SLOT(CreateEnv, OrtStatus* (*)(int level, const char* log_id, OrtEnv** out));
CORVILA_ORT_SLOT(CreateSession,
                 OrtStatus* (*)(const OrtEnv*, const char* path, const OrtSessionOptions*, OrtSession** out));
CORVILA_ORT_SLOT(CreateSessionFromArray, OrtStatus* (*)(const OrtEnv*, const void* data, std::size_t length,
                                                        const OrtSessionOptions*, OrtSession** out));
CORVILA_ORT_SLOT(Run, OrtStatus* (*)(OrtSession*, const OrtRunOptions*, const char* const* input_names,
                                     const OrtValue* const* inputs, std::size_t input_count,
                                     const char* const* output_names, std::size_t output_count, OrtValue** outputs));
CORVILA_ORT_SLOT(CreateSessionOptions, OrtStatus* (*)(OrtSessionOptions** out));
CORVILA_ORT_SLOT(SessionGetInputCount, OrtStatus* (*)(const OrtSession*, std::size_t* out));
CORVILA_ORT_SLOT(SessionGetOutputCount, OrtStatus* (*)(const OrtSession*, std::size_t* out));
CORVILA_ORT_SLOT(SessionGetInputName, OrtStatus* (*)(const OrtSession*, std::size_t index, OrtAllocator*, char** out));
CORVILA_ORT_SLOT(SessionGetOutputName, OrtStatus* (*)(const OrtSession*, std::size_t index, OrtAllocator*, char** out));
CORVILA_ORT_SLOT(CreateTensorWithDataAsOrtValue,
                 OrtStatus* (*)(const OrtMemoryInfo*, void* data, std::size_t bytes, const std::int64_t* shape,
                                std::size_t rank, int element_type, OrtValue** out));
CORVILA_ORT_SLOT(GetTensorMutableData, OrtStatus* (*)(OrtValue*, void** out));
CORVILA_ORT_SLOT(GetTensorElementType, OrtStatus* (*)(const OrtTensorTypeAndShapeInfo*, int* out));
CORVILA_ORT_SLOT(GetDimensionsCount, OrtStatus* (*)(const OrtTensorTypeAndShapeInfo*, std::size_t* out));
CORVILA_ORT_SLOT(GetDimensions,
                 OrtStatus* (*)(const OrtTensorTypeAndShapeInfo*, std::int64_t* dims, std::size_t count));
CORVILA_ORT_SLOT(GetTensorShapeElementCount, OrtStatus* (*)(const OrtTensorTypeAndShapeInfo*, std::size_t* out));
CORVILA_ORT_SLOT(GetTensorTypeAndShape, OrtStatus* (*)(const OrtValue*, OrtTensorTypeAndShapeInfo** out));
CORVILA_ORT_SLOT(CreateCpuMemoryInfo, OrtStatus* (*)(int allocator_type, int mem_type, OrtMemoryInfo** out));
CORVILA_ORT_SLOT(AllocatorFree, OrtStatus* (*)(OrtAllocator*, void*));
CORVILA_ORT_SLOT(GetAllocatorWithDefaultOptions, OrtStatus* (*)(OrtAllocator** out));
CORVILA_ORT_SLOT(ReleaseEnv, void (*)(OrtEnv*));
CORVILA_ORT_SLOT(ReleaseStatus, void (*)(OrtStatus*));
CORVILA_ORT_SLOT(ReleaseMemoryInfo, void (*)(OrtMemoryInfo*));
CORVILA_ORT_SLOT(ReleaseSession, void (*)(OrtSession*));
CORVILA_ORT_SLOT(ReleaseValue, void (*)(OrtValue*));
CORVILA_ORT_SLOT(ReleaseTensorTypeAndShapeInfo, void (*)(OrtTensorTypeAndShapeInfo*));
CORVILA_ORT_SLOT(ReleaseSessionOptions, void (*)(OrtSessionOptions*));
#undef CORVILA_ORT_SLOT

// The function table of a loaded library.
class Api {
public:
    explicit Api(const void* table) : table_(static_cast<const void* const*>(table)) {}

    template <Slot S> typename SlotFn<S>::type get() const {
        return reinterpret_cast<typename SlotFn<S>::type>(const_cast<void*>(table_[S]));
    }

private:
    const void* const* table_;
};

} // namespace corvila::ai::ort
