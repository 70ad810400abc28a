#pragma once

#include <string>

#include "error_stack/error_stack.hpp"

namespace razuvod {

// An error stack as an error object, for places that take only an error object (the application
// shell's start-up failure). It has no cause of its own.
class StdErrorStack final : public ErrorObject {
  public:
    explicit StdErrorStack(ErrorStack stack) : stack_(std::move(stack)) {}

    const ErrorStack& stack() const noexcept { return stack_; }
    ErrorStack into_stack() && { return std::move(stack_); }

    // The stack's text form.
    void write_text(std::string& out) const override;
    // "StdErrorStack(" + the stack's debug form + ")".
    void write_debug(std::string& out) const override;
    // The pretty (alternate) layout: "StdErrorStack(\n", the stack's debug form followed by ",\n"
    // with four spaces before every line, then ")".
    void write_debug_pretty(std::string& out) const;

  private:
    ErrorStack stack_;
};

}  // namespace razuvod
