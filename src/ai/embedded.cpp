#include "ai/embedded.hpp"

#include "log/log.hpp"

#include <mutex>

extern "C" {
extern const char corvila_yunet_start[], corvila_yunet_end[];
extern const char corvila_sface_start[], corvila_sface_end[];
extern const char corvila_clip_terms_start[], corvila_clip_terms_end[];
extern const char corvila_clip_vocabulary_start[], corvila_clip_vocabulary_end[];
}

namespace corvila::ai::embedded {

namespace {
std::span<const std::byte> bytes(const char* start, const char* end) {
    return {reinterpret_cast<const std::byte*>(start), static_cast<std::size_t>(end - start)};
}
} // namespace

std::span<const std::byte> yunet_model() { return bytes(corvila_yunet_start, corvila_yunet_end); }
std::span<const std::byte> sface_model() { return bytes(corvila_sface_start, corvila_sface_end); }
std::string_view clip_term_embeddings() {
    return {corvila_clip_terms_start, static_cast<std::size_t>(corvila_clip_terms_end - corvila_clip_terms_start)};
}
std::string_view clip_vocabulary() {
    return {corvila_clip_vocabulary_start,
            static_cast<std::size_t>(corvila_clip_vocabulary_end - corvila_clip_vocabulary_start)};
}

void warn_if_placeholders() {
#if CORVILA_AI_PLACEHOLDERS
    static std::once_flag once;
    std::call_once(once, [] {
        const log::Target target{"qx_corvila_lib::ai::clip"};
        target.warn("this build carries stand-in face models or a placeholder CLIP term table: faces and tags are "
                    "not meaningful");
    });
#endif
}

} // namespace corvila::ai::embedded
