/* Answers like an ONNX Runtime 1.16: no table for the API version asked for. */
#include <stddef.h>
#include <stdint.h>

struct api_base {
    const void* (*get_api)(uint32_t version);
    const char* (*get_version_string)(void);
};

static const void* get_api(uint32_t version) {
    (void)version;
    return NULL;
}
static const char* get_version_string(void) { return "1.16.0"; }
static const struct api_base base = {get_api, get_version_string};

const struct api_base* OrtGetApiBase(void) { return &base; }
