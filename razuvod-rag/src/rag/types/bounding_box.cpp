/*
 * Converts a bounding box to and from its JSON array of four floats, describes that form as a type
 * and prints it for debugging. Both writers take the values through coordinates(), and read_json
 * repeats the same order by index, so a change of order has to be made in both places.
 * check_written_text goes over the same text form without building a box.
 */
#include "rag/types/bounding_box.hpp"

#include <array>
#include <limits>

#include "json/debug_text.hpp"
#include "json/record_fields.hpp"
#include "json/scalar_readers.hpp"
#include "json/tree.hpp"
#include "json/types/type_description.hpp"
#include "json/writer.hpp"
#include "json/written_form.hpp"

namespace razuvod::rag {
namespace {

constexpr std::size_t COORDINATE_COUNT = 4;
constexpr std::string_view EXPECTED = "an array of length 4";

std::array<float, COORDINATE_COUNT> coordinates(const BoundingBox& box) {
    return {box.x, box.y, box.width, box.height};
}

// A null becomes NaN, so a box read with one compares unequal even to itself under the defaulted
// ==.
json::ReadResult<float> read_coordinate(const json::Tree& value) {
    if (value.is_null()) {
        return std::numeric_limits<float>::quiet_NaN();
    }
    auto coordinate = json::read_f32(value);
    if (!coordinate) {
        return std::unexpected(std::move(coordinate.error()).about(value));
    }
    return coordinate;
}

}  // namespace

json::TypeDescription BoundingBox::type_definition(json::TypeCatalogue& /*catalogue*/) {
    return json::TypeDescription::list(json::Primitive::F32, COORDINATE_COUNT);
}

void write_json(json::Writer& writer, const BoundingBox& box) {
    writer.begin_array();
    for (const float coordinate : coordinates(box)) {
        writer.number(coordinate);
    }
    writer.end_array();
}

json::ReadResult<BoundingBox> read_json(const json::Tree& value, json::As<BoundingBox>) {
    if (!value.is_array()) {
        return std::unexpected(
            json::invalid_type(json::describe_value(value), EXPECTED).about(value));
    }
    // Has to precede the indexing below, which reads elements 0 to 3 without a check of its own.
    if (value.size() != COORDINATE_COUNT) {
        return std::unexpected(json::invalid_length(value.size(), EXPECTED).about(value));
    }
    return BoundingBox{RZ_TRY(read_coordinate(value[0])), RZ_TRY(read_coordinate(value[1])),
                       RZ_TRY(read_coordinate(value[2])), RZ_TRY(read_coordinate(value[3]))};
}

// Gives false at the first departure from the written form. leave() pairs with enter() and is
// reached only once the closing bracket has matched.
bool check_written_text(json::WrittenScan& scan, json::As<BoundingBox>) {
    if (!scan.enter('[')) {
        return false;
    }
    for (std::size_t i = 0; i < COORDINATE_COUNT; ++i) {
        // A comma is due before each value but the first; null is accepted because it stands for a
        // coordinate that is not finite.
        if ((i != 0 && !scan.take(',')) ||
            !(scan.take("null") || json::check_written_value<float>(scan))) {
            return false;
        }
    }
    if (!scan.take(']')) {
        return false;
    }
    scan.leave();
    return true;
}

void write_debug(std::string& out, const BoundingBox& box) {
    out += '[';
    bool first = true;
    for (const float coordinate : coordinates(box)) {
        if (!first) {
            out += ", ";
        }
        first = false;
        json::append_debug_float(out, coordinate);
    }
    out += ']';
}

}  // namespace razuvod::rag
