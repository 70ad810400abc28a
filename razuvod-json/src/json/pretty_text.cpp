/*
 * Lays out compact JSON in one pass over its characters, without parsing it into values. The
 * nesting depth sets the indentation, and two flags keep brackets, commas and colons inside
 * strings from being taken for structure. The input is not validated.
 */
#include "json/pretty_text.hpp"

#include <cstddef>

namespace razuvod::json {
namespace {

void new_line(std::string& out, std::size_t depth) {
    out += '\n';
    out.append(2 * depth, ' ');
}

}  // namespace

std::string pretty_text(std::string_view compact) {
    std::string out;
    out.reserve(compact.size() * 2);
    std::size_t depth = 0;
    bool in_string = false;
    bool escaped = false;
    for (std::size_t i = 0; i < compact.size(); ++i) {
        const char c = compact[i];
        if (in_string) {
            out += c;
            // The character after a backslash is taken as plain content, so in "a\"b" the middle
            // quote does not end the string, and in "a\\" the second backslash does not escape the
            // closing quote.
            if (escaped) {
                escaped = false;
            } else if (c == '\\') {
                escaped = true;
            } else if (c == '"') {
                in_string = false;
            }
            continue;
        }
        switch (c) {
            case '"':
                in_string = true;
                out += c;
                break;
            case '{':
            case '[': {
                const char close = c == '{' ? '}' : ']';
                out += c;
                // An empty pair is written whole and its closing bracket skipped, so the depth
                // stays the same and no line break is added.
                if (i + 1 < compact.size() && compact[i + 1] == close) {
                    out += close;
                    ++i;
                } else {
                    new_line(out, ++depth);
                }
                break;
            }
            case '}':
            case ']':
                // The depth drops before the line break, which puts the bracket level with the
                // line that opened it. The guard keeps an unmatched closing bracket from wrapping
                // the unsigned depth.
                new_line(out, depth > 0 ? --depth : 0);
                out += c;
                break;
            case ',':
                out += c;
                new_line(out, depth);
                break;
            case ':':
                out += ": ";
                break;
            default:
                out += c;
        }
    }
    return out;
}

}  // namespace razuvod::json
