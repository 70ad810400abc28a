#include "error_stack/std_error_stack.hpp"

#include <string_view>

namespace razuvod {

void StdErrorStack::write_text(std::string& out) const {
    stack_.write_text(out);
}

void StdErrorStack::write_debug(std::string& out) const {
    out += "StdErrorStack(";
    stack_.write_debug(out);
    out += ')';
}

void StdErrorStack::write_debug_pretty(std::string& out) const {
    std::string field = stack_.debug_string();
    field += ",\n";
    out += "StdErrorStack(\n";
    // Every line that gets content, including one that starts right after the field's last
    // line break, is indented by four spaces.
    std::string_view rest = field;
    while (!rest.empty()) {
        const auto end = rest.find('\n');
        const auto length = end == std::string_view::npos ? rest.size() : end + 1;
        out += "    ";
        out += rest.substr(0, length);
        rest.remove_prefix(length);
    }
    out += ')';
}

}  // namespace razuvod
