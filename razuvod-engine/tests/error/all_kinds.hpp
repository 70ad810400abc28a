#pragma once

#include <cstddef>
#include <string>

#include "error/engine_error.hpp"

namespace razuvod::engine::testing {

// One value of a kind with its expected message, debug form and compact JSON.
struct KindCase {
    EngineError error;
    std::string message;
    std::string debug;
    std::string json;
};

// The case of the kind with this number; one per kind, in declaration order.
const KindCase& kind_case(std::size_t index);

}  // namespace razuvod::engine::testing
