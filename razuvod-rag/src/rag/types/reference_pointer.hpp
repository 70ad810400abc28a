#pragma once

#include <string>

#include "json/json_form.hpp"
#include "rag/types/reference_locator.hpp"
#include "rag/types/reference_source.hpp"

namespace razuvod::rag {

// The full reference of a retrieved passage: its source and the place inside it. Its JSON text
// is what the retrieval library stores with every indexed chunk:
// {"source":{…},"locator":{…}}. It has no front-end type description: only its two halves
// reach the front-end.
struct ReferencePointer {
    ReferenceSource source{};
    ReferenceLocator locator{};

    bool operator==(const ReferencePointer&) const = default;
};

void write_json(json::Writer& writer, const ReferencePointer& pointer);
// The object form (keys in any order, others skipped) or the array form [source, locator].
json::ReadResult<ReferencePointer> read_json(const json::Tree& value, json::As<ReferencePointer>);
// The object form straight from the text (json/text_readers.hpp).
bool read_json_text(json::TextCursor& cursor, ReferencePointer& out);
void write_debug(std::string& out, const ReferencePointer& pointer);

}  // namespace razuvod::rag
