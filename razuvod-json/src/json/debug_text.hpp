#pragma once

// Pieces of the debug form of values in log messages, e.g.
// SegmentV1 { id: 1, text: "a", start: 0.0, end: 1.5, global_start: 0.0, global_end: 1.5 }

#include <string>
#include <string_view>

namespace razuvod::json {

// A number as its shortest text, always with a fraction or exponent ("0.0", "1.5", "NaN"); a
// float as the shortest text of the float (0.1f gives "0.1").
void append_debug_float(std::string& out, double value);
void append_debug_float(std::string& out, float value);

// A text in double quotes with quotes, backslashes, control characters and ill-formed UTF-8
// escaped.
void append_debug_string(std::string& out, std::string_view text);

}  // namespace razuvod::json
