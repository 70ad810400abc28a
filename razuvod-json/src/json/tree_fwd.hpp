#pragma once

// Declares the JSON document tree without its (heavy) definition: headers that only name the
// tree in declarations include this; the .cpp files that build or read trees include
// "json/tree.hpp".

#include <nlohmann/json_fwd.hpp>

namespace razuvod::json {

// A JSON document tree. Objects keep their members sorted by key, so text printed from a
// tree lists members in key order; the Writer is the route for text in declaration order.
using Tree = nlohmann::json;

}  // namespace razuvod::json
