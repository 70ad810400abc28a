#pragma once

// The cell forms of the CSV exports.

#include <string>
#include <string_view>

namespace razuvod::engine {

// A text cell: double quotes doubled and the whole wrapped in double quotes. A value that a
// spreadsheet would run as a formula (starting with "=", "+", "-" or "@") is prefixed with an
// apostrophe first, so it stays text.
void append_quoted_text_cell(std::string& out, std::string_view value);

// The shortest decimal that reads back to the same value, never with an exponent and without
// a trailing ".0": 1.5, 42, 0.25.
void append_number(std::string& out, double value);
void append_number(std::string& out, float value);

}  // namespace razuvod::engine
