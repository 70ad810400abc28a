#pragma once

#include <cstddef>
#include <expected>
#include <string>

#include "error_stack/error_object.hpp"

namespace razuvod::engine::llm::jinja {

// Why a prompt template failed to compile or render, and on which line of its text.
class TemplateError final : public ErrorObject {
  public:
    enum class Kind { Syntax, Render };

    TemplateError(Kind kind, std::string message, std::size_t line);

    Kind kind() const noexcept { return kind_; }
    const std::string& message() const noexcept { return message_; }
    std::size_t line() const noexcept { return line_; }

    // "template syntax error: {message} (line {line})", or "template render error: ..."
    void write_text(std::string& out) const override;
    // TemplateError { kind: Syntax, message: "...", line: 3 }
    void write_debug(std::string& out) const override;

  private:
    Kind kind_;
    std::string message_;
    std::size_t line_;
};

// The failure of compiling a template: a syntax error at the line.
std::unexpected<TemplateError> syntax_error(std::string message, std::size_t line);

}  // namespace razuvod::engine::llm::jinja
