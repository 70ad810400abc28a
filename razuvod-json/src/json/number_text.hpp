#pragma once

#include <string>

namespace razuvod::json {

// Appends the shortest decimal text that reads back as exactly `value` (0.1f gives "0.1",
// not the digits of its double widening). The value must be finite.
void append_shortest(std::string& out, float value);
void append_shortest(std::string& out, double value);

// The double nearest to the shortest decimal text of `value`: 0.1f gives 0.1. Used where a
// 32-bit float has to live in a container of doubles (the document tree) and still print as
// its own shortest text. The value must be finite.
double widen_shortest(float value);

}  // namespace razuvod::json
