#pragma once

#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <optional>
#include <string>

#include "testing/temp_dir.hpp"

namespace razuvod::engine::llm::process::testing {

// A private temporary folder with a short name, so socket paths inside it fit `sun_path`.
struct TempDir : razuvod::test_support::TempDir {
    TempDir() : razuvod::test_support::TempDir("rz-sock") {}
};

// Sets an environment variable (or unsets it, for null) for one scope and restores it.
class ScopedEnv {
  public:
    ScopedEnv(const char* name, const char* value) : name_(name) {
        if (const char* old = std::getenv(name)) {
            old_ = old;
        }
        if (value != nullptr) {
            ::setenv(name, value, 1);
        } else {
            ::unsetenv(name);
        }
    }
    ~ScopedEnv() {
        if (old_) {
            ::setenv(name_, old_->c_str(), 1);
        } else {
            ::unsetenv(name_);
        }
    }
    ScopedEnv(const ScopedEnv&) = delete;
    ScopedEnv& operator=(const ScopedEnv&) = delete;

  private:
    const char* name_;
    std::optional<std::string> old_;
};

}  // namespace razuvod::engine::llm::process::testing
