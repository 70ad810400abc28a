#pragma once

// A speaker's display colour. The registered-speaker store shares this type; it is kept here
// with the JSON form and type definition that the session's speaker records need.

#include <cstdint>

#include "json/types/fwd.hpp"

namespace razuvod::json {
class Writer;
}

namespace razuvod::engine {

struct SQLColor {
    std::uint8_t r = 0;
    std::uint8_t g = 0;
    std::uint8_t b = 0;
    std::uint8_t a = 0;

    bool operator==(const SQLColor&) const = default;

    // {"r":…,"g":…,"b":…,"a":…}
    void write_json(json::Writer& writer) const;

    static json::TypeDescription type_definition(json::TypeCatalogue& catalogue);
};

}  // namespace razuvod::engine
