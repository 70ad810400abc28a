#pragma once

#include <string>

#include "error_stack/error_object.hpp"

namespace razuvod::app {

// A failure of the logging facade (a filter that does not parse, a log file that cannot be
// opened), which reports it as a message. Text: the message; debug form:
// LogError { message: "..." }.
class LogError final : public ErrorObject {
  public:
    explicit LogError(std::string message) : message_(std::move(message)) {}

    void write_text(std::string& out) const override;
    void write_debug(std::string& out) const override;

  private:
    std::string message_;
};

}  // namespace razuvod::app
