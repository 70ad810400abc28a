#pragma once

// The JSON form of a duration shared with the front-end: {"secs": whole seconds, "nanos":
// nanoseconds below one second}.

#include <chrono>

#include "json/types/fwd.hpp"

namespace razuvod::json {

class Writer;

// A negative duration is written as zero.
void write_duration(Writer& writer, std::chrono::nanoseconds duration);

// A reference to the catalogue's entry "Duration": a record of "secs" (u64) and "nanos" (u32).
TypeDescription duration_type(TypeCatalogue& catalogue);

}  // namespace razuvod::json
