/*
 * String helpers for error objects: the to_string pair fills a fresh buffer through the virtual
 * write functions, while write_quoted gives debug forms an escaped literal.
 */
#include "error_stack/error_object.hpp"

namespace razuvod {

ErrorObject::~ErrorObject() = default;

void write_quoted(std::string& out, std::string_view text) {
    static constexpr char kHex[] = "0123456789abcdef";
    out += '"';
    for (const char c : text) {
        switch (c) {
            case '"':
                out += "\\\"";
                break;
            case '\\':
                out += "\\\\";
                break;
            case '\n':
                out += "\\n";
                break;
            case '\r':
                out += "\\r";
                break;
            case '\t':
                out += "\\t";
                break;
            case '\0':
                out += "\\0";
                break;
            default: {
                // Where char is signed, bytes from 0x80 up would be negative and pass the < 0x20
                // test, so UTF-8 text would be escaped; as unsigned values they are copied
                // through.
                const auto byte = static_cast<unsigned char>(c);
                if (byte < 0x20 || byte == 0x7f) {
                    out += "\\u{";
                    if (byte >= 0x10) {
                        out += kHex[byte >> 4];
                    }
                    out += kHex[byte & 0xf];
                    out += '}';
                } else {
                    out += c;
                }
            }
        }
    }
    out += '"';
}

std::string ErrorObject::to_string() const {
    std::string out;
    write_text(out);
    return out;
}

std::string ErrorObject::debug_string() const {
    std::string out;
    write_debug(out);
    return out;
}

}  // namespace razuvod
