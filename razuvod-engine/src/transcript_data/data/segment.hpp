#pragma once

#include <cstdint>
#include <string>

#include "json/json_form.hpp"

namespace razuvod::engine {

// One timed piece of recognised text. Times are seconds: `start`/`end` within the
// transcription's own audio, `global_start`/`global_end` since the session started.
struct SegmentV1 {
    std::int64_t id = 0;
    std::string text{};
    double start = 0.0;
    double end = 0.0;
    double global_start = 0.0;
    double global_end = 0.0;

    bool operator==(const SegmentV1&) const = default;

    static json::TypeDescription type_definition(json::TypeCatalogue& catalogue);
};

// {"id","text","start","end","globalStart","globalEnd"}; a non-finite time as null.
void write_json(json::Writer& writer, const SegmentV1& segment);

// SegmentV1 { id: 1, text: "…", start: 0.0, … }
void write_debug(std::string& out, const SegmentV1& segment);

}  // namespace razuvod::engine
