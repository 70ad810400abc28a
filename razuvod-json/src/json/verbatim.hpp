#pragma once

// A value of T kept as the text the writer writes for it, for a value that is read from stored
// JSON only to be written out again: text already in the writer's form is checked and kept as
// it stands (json/written_form.hpp), any other form the reader takes is read into a T and
// written; the value is written as that text, unchanged. Two hold the same value when their
// texts are the same.
//
// This header is light, for record headers; the functions of the JSON form are defined in
// json/verbatim_form.hpp, which the .cpp files that write, read or describe one include.

#include <string>
#include <string_view>

#include "json/json_form.hpp"
#include "json/types/fwd.hpp"

namespace razuvod::json {

template <class T>
class Verbatim {
  public:
    Verbatim() = default;

    // The text the writer gives `value`.
    static Verbatim of(const T& value);
    // Keeps `text`, which the caller has checked to be T's written form.
    void assign_written(std::string_view text) { text_.assign(text); }

    const std::string& text() const { return text_; }
    // The value the text holds; an error only where the writer gave a value a form no reader
    // takes (a float that is not finite is written as null).
    ReadResult<T> value() const;

    // Its type definition is T's: the front end sees the value.
    static TypeDescription type_definition(TypeCatalogue& catalogue);

    bool operator==(const Verbatim&) const = default;

  private:
    std::string text_;
};

template <class T>
void write_json(Writer& writer, const Verbatim<T>& value);
template <class T>
ReadResult<Verbatim<T>> read_json(const Tree& value, As<Verbatim<T>>);
template <class T>
bool read_json_text(TextCursor& cursor, Verbatim<T>& out);
template <class T>
void write_debug(std::string& out, const Verbatim<T>& value);

}  // namespace razuvod::json
