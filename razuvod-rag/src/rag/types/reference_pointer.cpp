/*
 * Takes the JSON and debug text of a pointer from one record form, whose two members bring their
 * own forms.
 */
#include "rag/types/reference_pointer.hpp"

#include "json/record_form.hpp"

namespace razuvod::rag {
namespace {

// The order matters for the array form: with the fields swapped, [source, locator] would be read
// the wrong way round.
constexpr auto POINTER_FORM = json::record_form<ReferencePointer>(
    {.name = "ReferencePointer"}, json::field("source", &ReferencePointer::source),
    json::field("locator", &ReferencePointer::locator));

}  // namespace

void write_json(json::Writer& writer, const ReferencePointer& pointer) {
    json::write_record<POINTER_FORM>(writer, pointer);
}

json::ReadResult<ReferencePointer> read_json(const json::Tree& value, json::As<ReferencePointer>) {
    return json::read_record<POINTER_FORM>(value);
}

bool read_json_text(json::TextCursor& cursor, ReferencePointer& out) {
    return json::read_record_text<POINTER_FORM>(cursor, out);
}

void write_debug(std::string& out, const ReferencePointer& pointer) {
    json::write_record_debug<POINTER_FORM>(out, pointer);
}

}  // namespace razuvod::rag
