#pragma once

// A speaker's display colour. The registered-speaker store shares this type; it is kept here
// with the JSON form and type definition that the session's speaker records need.

#include <array>
#include <cstdint>
#include <span>

#include "error_stack/result.hpp"
#include "json/json_form.hpp"

namespace razuvod::sqlite {
class Statement;
}

namespace razuvod::engine {

class RandomSource;

struct SQLColor {
    std::uint8_t r = 0;
    std::uint8_t g = 0;
    std::uint8_t b = 0;
    std::uint8_t a = 0;

    bool operator==(const SQLColor&) const = default;

    // The database form: a BLOB of the bytes r, g, b, a.
    std::array<std::uint8_t, 4> to_blob() const { return {r, g, b, a}; }
    // Column `column` of the statement's current row: a BLOB of at least 4 bytes, whose first
    // four are r, g, b, a. Another storage class (NULL included) fails with the database layer's
    // invalid-column-type error, a shorter BLOB with its conversion error naming the length.
    static Result<SQLColor> from_sql(const sqlite::Statement& row, int column,
                                     Location where = std::source_location::current());

    static json::TypeDescription type_definition(json::TypeCatalogue& catalogue);

    // A random saturated mid-lightness colour, opaque: hue, saturation in [0.6, 1.0) and
    // lightness in [0.4, 0.6) drawn in that order, turned into RGB bytes.
    static SQLColor random();
    static SQLColor random(RandomSource& source);
    // A random colour at least MIN_DISTANCE (CIE76) from every used colour when one of
    // MAX_ATTEMPTS draws gets there; otherwise the draw farthest from its nearest used colour,
    // the earliest on ties. Only the used colours' red, green and blue count. With no used
    // colours, random().
    static SQLColor random_far_from(std::span<const SQLColor> used);
    static SQLColor random_far_from(std::span<const SQLColor> used, RandomSource& source);

    static constexpr int MAX_ATTEMPTS = 64;
    static constexpr double MIN_DISTANCE = 36.0;
};

// {"r":…,"g":…,"b":…,"a":…}
void write_json(json::Writer& writer, const SQLColor& color);
// The object {"r","g","b","a"} (unknown keys ignored) or an array of the four values in that
// order; each an integer 0 to 255.
json::ReadResult<SQLColor> read_json(const json::Tree& value, json::As<SQLColor>);

}  // namespace razuvod::engine
