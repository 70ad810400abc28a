#pragma once

#include <gtest/gtest.h>

#include <string_view>

#include "json/reader.hpp"
#include "json/tree.hpp"

namespace razuvod::json::testing {

// The tree of a JSON text the test expects to parse; an empty tree (and a failure) otherwise.
inline Tree tree(std::string_view text) {
    auto parsed = parse(text);
    EXPECT_TRUE(parsed.has_value()) << text;
    return parsed.value_or(Tree());
}

}  // namespace razuvod::json::testing
