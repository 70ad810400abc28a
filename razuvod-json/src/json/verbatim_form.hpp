/*
 * Moves values between T and the text kept for them. Values from a T or a tree pass through the
 * writer, while text that already has the written form is copied directly. Writing appends the
 * kept text without parsing it; only value() and the debug form read it back.
 */
#pragma once

// The JSON form of json::Verbatim<T> (json/verbatim.hpp). Include from .cpp files only.

#include <string>
#include <string_view>

#include "json/read_text.hpp"
#include "json/record_form.hpp"
#include "json/verbatim.hpp"
#include "json/writer.hpp"
#include "json/written_form.hpp"

namespace razuvod::json {

template <class T>
Verbatim<T> Verbatim<T>::of(const T& value) {
    Verbatim verbatim;
    Writer writer(verbatim.text_);
    write_value(writer, value);
    return verbatim;
}

template <class T>
ReadResult<T> Verbatim<T>::value() const {
    return read_text<T>(text_);
}

template <class T>
TypeDescription Verbatim<T>::type_definition(TypeCatalogue& catalogue) {
    return describe<T>(catalogue);
}

template <class T>
void write_json(Writer& writer, const Verbatim<T>& value) {
    writer.written_value(value.text());
}

template <class T>
ReadResult<Verbatim<T>> read_json(const Tree& value, As<Verbatim<T>>) {
    return Verbatim<T>::of(RZ_TRY(read_value<T>(value)));
}

// Text in T's written form is kept as it stands; any other is the tree's to read.
template <class T>
bool read_json_text(TextCursor& cursor, Verbatim<T>& out) {
    const std::string_view rest = cursor.rest();
    // The scan moves its own pointer, so the cursor has not moved when the check fails. It also
    // takes over the cursor's remaining nesting depth.
    WrittenScan scan{rest.data(), rest.data() + rest.size(), cursor.depth_left()};
    if (!check_written_value<T>(scan)) {
        return false;
    }
    // The scan ends just past the value, so a following comma or bracket is left for the cursor.
    const auto length = static_cast<std::size_t>(scan.at - rest.data());
    out.assign_written(rest.substr(0, length));
    cursor.advance(length);
    return true;
}

template <class T>
void write_debug(std::string& out, const Verbatim<T>& value) {
    if (const ReadResult<T> read = value.value()) {
        write_debug_value(out, *read);
    } else {
        // Text that does not read back as a T is shown raw.
        out += value.text();
    }
}

}  // namespace razuvod::json
