#pragma once

// A check that a retrieval call failed with one RagError, by its kind and its text form.

#include <gtest/gtest.h>

#include <string>
#include <string_view>

#include "error_stack/result.hpp"
#include "rag/error/rag_error.hpp"

namespace razuvod::rag::testing {

template <class T>
void expect_rag_error(const Result<T>& result, RagError::Kind kind, std::string_view text) {
    ASSERT_FALSE(result.has_value()) << "expected: " << text;
    const auto* error = downcast<RagError>(result.error().error());
    ASSERT_NE(error, nullptr) << result.error().to_string();
    EXPECT_EQ(error->kind(), kind);
    std::string shown;
    error->write_text(shown);
    EXPECT_EQ(shown, text);
}

}  // namespace razuvod::rag::testing
