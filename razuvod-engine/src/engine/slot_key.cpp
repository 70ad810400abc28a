/*
 * Turns a slot and its generation into text; only the index decides null.
 */
#include "engine/slot_key.hpp"

namespace razuvod::engine {

std::string KeyData::debug_string() const {
    if (is_null()) {
        return "null";
    }
    return std::to_string(idx) + "v" + std::to_string(version);
}

}  // namespace razuvod::engine
