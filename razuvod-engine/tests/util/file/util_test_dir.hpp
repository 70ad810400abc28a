#pragma once

#include "testing/temp_dir.hpp"

namespace razuvod::engine {

// A fresh folder under the system's temporary folder, removed with its content.
struct TestDir : razuvod::test_support::TempDir {
    TestDir() : TempDir("razuvod-util") {}
};

}  // namespace razuvod::engine
