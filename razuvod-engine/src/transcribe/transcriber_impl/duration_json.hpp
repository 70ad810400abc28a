#pragma once

// The JSON form of a duration shared with the front-end: {"secs": whole seconds, "nanos":
// nanoseconds below one second}.

#include <chrono>

#include "json/types/fwd.hpp"

namespace razuvod::json {
class Writer;
}

namespace razuvod::engine {

// A negative duration is written as zero.
void write_duration_json(json::Writer& writer, std::chrono::nanoseconds duration);

// A reference to the catalogue's entry "Duration": a record of "secs" (u64) and "nanos" (u32).
json::TypeDescription duration_type(json::TypeCatalogue& catalogue);

}  // namespace razuvod::engine
