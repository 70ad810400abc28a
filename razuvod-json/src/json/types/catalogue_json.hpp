#pragma once

// The JSON form of type descriptions and catalogue entries, as the bindings file holds them:
// every member is written, absent values as null. Source locations are left out, so the file
// is the same wherever the program was built.

#include "json/types/named_type.hpp"
#include "json/types/type_description.hpp"
#include "json/writer.hpp"

namespace razuvod::json {

// {"primitive": "i64"}, {"nullable": …}, {"list": …, "length": null}, {"map": {"key": …,
// "value": …}}, {"tuple": […]}, {"reference": "razuvod_json::List", "generics": […]},
// {"generic": "T"}, {"literal": "\"file\""} or {"unknown": null}.
void write_type_description(Writer& writer, const TypeDescription& type);

// {"identity", "name", "modulePath", "docs", "genericParameters", "deprecation", "body"}, the
// body being {"structure": …}, {"enumeration": …} or {"alias": <type description>}.
void write_named_type(Writer& writer, const NamedType& entry);

}  // namespace razuvod::json
