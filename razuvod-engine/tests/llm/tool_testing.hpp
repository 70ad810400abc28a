#pragma once

// Readers and builders shared by the tests of tool calling.

#include <string>
#include <utility>

#include "llm/tool_calling.hpp"

namespace razuvod::engine::llm::testing {

// The message of a failed result's root error, or "ok".
template <class T>
std::string outcome(const Result<T>& result) {
    return result ? "ok" : result.error().error().to_string();
}

inline ToolName name(std::string text) {
    return ToolName::create(std::move(text)).value();
}

}  // namespace razuvod::engine::llm::testing
