#pragma once

#include <string>

#include "json/json_form.hpp"

namespace razuvod::rag {

// A rectangle on a page or in an image. JSON: [x, y, width, height], each the shortest number
// that reads back as the same float; a coordinate that is not finite is written as null and
// reads back as NaN, so every written box reads again.
struct BoundingBox {
    float x = 0.0f;
    float y = 0.0f;
    float width = 0.0f;
    float height = 0.0f;

    bool operator==(const BoundingBox&) const = default;

    // A list of four 32-bit floats.
    static json::TypeDescription type_definition(json::TypeCatalogue& catalogue);
};

void write_json(json::Writer& writer, const BoundingBox& box);
// An array of exactly four numbers (or nulls), each rounded to the nearest float.
json::ReadResult<BoundingBox> read_json(const json::Tree& value, json::As<BoundingBox>);
// Whether the scan goes on with the text write_json gives (json/written_form.hpp).
bool check_written_text(json::WrittenScan& scan, json::As<BoundingBox>);
// [1.0, 2.5, 100.0, 50.0]
void write_debug(std::string& out, const BoundingBox& box);

}  // namespace razuvod::rag
