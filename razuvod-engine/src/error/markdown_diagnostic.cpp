/*
 * Writes a Markdown diagnostic as a readable line that leaves out unknown parts, or in a debug
 * form that shows each field even when it is unset.
 */
#include "error/markdown_diagnostic.hpp"

#include "error_stack/error_object.hpp"

namespace razuvod::engine {

void write_text(std::string& out, const MarkdownDiagnostic& diagnostic) {
    if (diagnostic.line > 0) {
        out += std::to_string(diagnostic.line);
        out += ':';
        out += std::to_string(diagnostic.column);
        out += ": ";
    }
    out += diagnostic.reason;
    if (!diagnostic.rule.empty()) {
        out += " (";
        out += diagnostic.rule;
        out += ')';
    }
}

void write_debug(std::string& out, const MarkdownDiagnostic& diagnostic) {
    out += "MarkdownDiagnostic { reason: ";
    write_quoted(out, diagnostic.reason);
    out += ", line: ";
    out += std::to_string(diagnostic.line);
    out += ", column: ";
    out += std::to_string(diagnostic.column);
    out += ", rule: ";
    write_quoted(out, diagnostic.rule);
    out += " }";
}

}  // namespace razuvod::engine
