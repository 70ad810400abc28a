#pragma once

// How a type declares its JSON form, so that record fields, readers and (later) command
// arguments find it by the type alone. Beside a type T, in T's namespace:
//
//     void write_json(json::Writer& writer, const T& value);
//     json::ReadResult<T> read_json(const json::Tree& value, json::As<T>);   // when T is read
//     void write_debug(std::string& out, const T& value);                   // when T is logged
//     bool read_json_text(json::TextCursor& cursor, T& out);  // when T is read straight from text
//     bool check_written_text(json::WrittenScan& scan, json::As<T>);  // when T is kept as text
//
// and its front-end type definition as `static json::TypeDescription
// type_definition(json::TypeCatalogue&)` for a class, or as the free function
// `json::TypeDescription type_definition(json::TypeCatalogue&, json::As<E>)` for an
// enumeration. A record derives all of these from its field list (json/record_form.hpp).
// Callers read with json::read<T>(tree) and log with json::debug_text(value).
//
// This header is light: record headers include it instead of the writer, the tree or the
// catalogue.

#include <string>

#include "json/read_error.hpp"
#include "json/tree_fwd.hpp"
#include "json/types/fwd.hpp"

namespace razuvod::json {

class Writer;
class TextCursor;
struct WrittenScan;

// Names the type a reader or a type definition is for.
template <class T>
struct As {};

// Reads a T from a document tree with T's read_json.
template <class T>
ReadResult<T> read(const Tree& value) {
    return read_json(value, As<T>{});
}

// The debug form of a value with T's write_debug: "SegmentV1 { id: 1, text: \"a\", … }".
template <class T>
std::string debug_text(const T& value) {
    std::string out;
    write_debug(out, value);
    return out;
}

}  // namespace razuvod::json
