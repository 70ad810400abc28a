/*
 * Builds template errors and writes them as a readable line or a debug form. Both writers append
 * to `out` and keep what it already holds.
 */
#include "llm/jinja/template_error.hpp"

#include <fmt/format.h>

namespace razuvod::engine::llm::jinja {

TemplateError::TemplateError(Kind kind, std::string message, std::size_t line)
    : kind_(kind), message_(std::move(message)), line_(line) {}

std::unexpected<TemplateError> syntax_error(std::string message, std::size_t line) {
    return std::unexpected(TemplateError(TemplateError::Kind::Syntax, std::move(message), line));
}

void TemplateError::write_text(std::string& out) const {
    fmt::format_to(std::back_inserter(out), "template {} error: {} (line {})",
                   kind_ == Kind::Syntax ? "syntax" : "render", message_, line_);
}

// The doubled braces are fmt's escape for literal ones.
void TemplateError::write_debug(std::string& out) const {
    fmt::format_to(std::back_inserter(out),
                   "TemplateError {{ kind: {}, message: \"{}\", line: {} }}",
                   kind_ == Kind::Syntax ? "Syntax" : "Render", message_, line_);
}

}  // namespace razuvod::engine::llm::jinja
