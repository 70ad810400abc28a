#pragma once

#include <string>
#include <string_view>

#include "error_stack/error_object.hpp"

namespace razuvod {

// A foreign library call that answered with a failure code: the call's name and the code. Each
// library has a final subclass that names itself and describes its codes; the forms are shared:
//     text   "<library> error in <operation>: <description> (<code>)"
//     debug  <type> { operation: "<operation>", code: <code> }
class FailedCallError : public ErrorObject {
  public:
    const std::string& operation() const noexcept { return operation_; }
    int code() const noexcept { return code_; }

    void write_text(std::string& out) const override;
    void write_debug(std::string& out) const override;

  protected:
    // `library` and `type` name the subclass in the forms; `describe` gives a code's text.
    FailedCallError(std::string_view library, std::string_view type,
                    const char* (*describe)(int code), std::string operation, int code)
        : library_(library),
          type_(type),
          describe_(describe),
          operation_(std::move(operation)),
          code_(code) {}

  private:
    std::string_view library_;
    std::string_view type_;
    const char* (*describe_)(int code);
    std::string operation_;
    int code_;
};

}  // namespace razuvod
