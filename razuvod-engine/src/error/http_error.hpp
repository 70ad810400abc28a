#pragma once

#include <string>

#include "error_stack/error_object.hpp"

namespace razuvod::engine {

// A failure of the HTTP client (libcurl): its result code and the message it gave for it.
// The engine's converter turns it into EngineError::Internet.
class HttpError final : public ErrorObject {
  public:
    HttpError(int code, std::string message) : code_(code), message_(std::move(message)) {}

    // The client's result code (a CURLcode value).
    int code() const noexcept { return code_; }
    const std::string& message() const noexcept { return message_; }

    // The message.
    void write_text(std::string& out) const override;
    // HttpError { code: 7, message: "Couldn't connect to server" }
    void write_debug(std::string& out) const override;

  private:
    int code_;
    std::string message_;
};

}  // namespace razuvod::engine
