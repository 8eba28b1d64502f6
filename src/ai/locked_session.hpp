#pragma once
#include "ai/onnx_runtime.hpp"
#include "error/app_error.hpp"

#include <mutex>
#include <string>
#include <utility>

namespace corvila::ai {

// A session run by one caller at a time. A run that ends by anything other than the
// runtime's own error (an AppError) may have left the session half-used; every later run
// then fails with `poisoned_text`.
class LockedSession {
public:
    LockedSession(OnnxSession session, std::string poisoned_text)
        : session_(std::move(session)), poisoned_text_(std::move(poisoned_text)) {}

    template <typename Fn> decltype(auto) use(Fn&& fn) {
        std::lock_guard lock(mutex_);
        if (poisoned_) throw AppError::internal(poisoned_text_);
        try {
            return std::forward<Fn>(fn)(session_);
        } catch (const AppError&) {
            throw;
        } catch (...) {
            poisoned_ = true;
            throw;
        }
    }

private:
    std::mutex mutex_;
    bool poisoned_ = false;
    OnnxSession session_;
    std::string poisoned_text_;
};

} // namespace corvila::ai
