#pragma once

#include <concepts>
#include <cstdint>
#include <string>
#include <string_view>
#include <type_traits>

namespace razuvod::json {

// Writes compact JSON text into a caller's buffer, members in the order the caller writes them.
//
// Strings are escaped as JSON requires (quotation mark, reverse solidus, control characters
// below U+0020) and otherwise written as raw UTF-8; ill-formed UTF-8 becomes U+FFFD. Floats
// and doubles are written in their shortest round-trip text; a non-finite float is written
// as null. Integers are exact. Writing has no error path.
//
// The caller keeps the structure well formed: inside an object every value follows a key().
//
//     Writer w(out);
//     w.begin_object().key("type").string("NotFound").key("details").string(text).end_object();
class Writer {
  public:
    explicit Writer(std::string& out) : out_(out) {}

    Writer& begin_object();
    Writer& end_object();
    Writer& begin_array();
    Writer& end_array();

    // The name of the next member of the open object.
    Writer& key(std::string_view name);

    Writer& string(std::string_view text);
    Writer& boolean(bool value);
    Writer& null();
    // A value given as the text this writer wrote for it (json/verbatim.hpp).
    Writer& written_value(std::string_view text);
    Writer& number(float value);
    Writer& number(double value);

    template <std::integral Integer>
    requires(!std::same_as<Integer, bool>) Writer& number(Integer value) {
        if constexpr (std::is_signed_v<Integer>) {
            return signed_integer(value);
        } else {
            return unsigned_integer(value);
        }
    }

  private:
    Writer& signed_integer(std::int64_t value);
    Writer& unsigned_integer(std::uint64_t value);
    // Writes the separator a new value or key needs at this point.
    void separate();

    std::string& out_;
    // True once the open container holds an element, so the next one needs a comma.
    bool element_written_ = false;
};

// Appends `text` as a JSON string literal, quotes included.
void append_string_literal(std::string& out, std::string_view text);

}  // namespace razuvod::json
