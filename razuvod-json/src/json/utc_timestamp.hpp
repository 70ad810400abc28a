#pragma once

// The JSON form of an instant shared with the front-end: an RFC 3339 text in UTC,
// "2024-05-01T09:30:15.250Z", with the fraction of a second in 0, 3, 6 or 9 digits, as few as
// keep the value (a whole second has none).

#include <chrono>
#include <string>

#include "json/json_form.hpp"

namespace razuvod::json {

using UtcTime = std::chrono::system_clock::time_point;

// Appends the RFC 3339 text of `time`.
void append_utc_timestamp(std::string& out, UtcTime time);

// The RFC 3339 text as a JSON string; record fields of this type are written with it.
void write_json(Writer& writer, UtcTime time);

// The front-end sees a string.
TypeDescription type_definition(TypeCatalogue& catalogue, As<UtcTime>);

}  // namespace razuvod::json
