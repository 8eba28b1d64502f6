#pragma once
// HOME is process-wide: a test that changes it puts it back as it was.
#include <cstdlib>
#include <optional>
#include <string>

namespace corvila::test {

class HomeEnv {
public:
    HomeEnv() {
        if (const char* home = std::getenv("HOME")) saved_ = home;
    }
    ~HomeEnv() {
        if (saved_)
            ::setenv("HOME", saved_->c_str(), 1);
        else
            ::unsetenv("HOME");
    }
    HomeEnv(const HomeEnv&) = delete;
    HomeEnv& operator=(const HomeEnv&) = delete;

    void set(const std::string& value) { ::setenv("HOME", value.c_str(), 1); }
    void unset() { ::unsetenv("HOME"); }

private:
    std::optional<std::string> saved_;
};

} // namespace corvila::test
