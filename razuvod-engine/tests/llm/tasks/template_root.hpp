#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string_view>

#include "llm/template_resolver.hpp"
#include "log/testing/log_capture.hpp"
#include "runtime/clock.hpp"
#include "testing/temp_dir.hpp"

namespace razuvod::engine::llm::testing {

// A fresh, empty template folder as the only runtime root, so the built-in texts apply unless
// a test writes a template file; a fake clock for the prompt pauses; every log event kept.
class TemplateRootTest : public ::razuvod::log::testing::LogCaptureTest {
  protected:
    void SetUp() override {
        LogCaptureTest::SetUp();
        set_runtime_template_root(root.path());
    }

    bool logged(std::string_view message) const {
        for (const auto& event : events()) {
            if (event.message == message) {
                return true;
            }
        }
        return false;
    }

    void write_template(std::string_view name, std::string_view text) {
        const std::filesystem::path path = root.path() / name;
        std::filesystem::create_directories(path.parent_path());
        std::ofstream(path, std::ios::binary) << text;
    }

    test_support::TempDir root;
    rt::FakeClock clock;
};

}  // namespace razuvod::engine::llm::testing
