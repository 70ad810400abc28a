#pragma once

#include <string>

#include "error_stack/error_stack.hpp"

namespace razuvod::engine {

// The text form of a stack's root error alone.
inline std::string root_text(const ErrorStack& stack) {
    std::string out;
    stack.error().write_text(out);
    return out;
}

}  // namespace razuvod::engine
