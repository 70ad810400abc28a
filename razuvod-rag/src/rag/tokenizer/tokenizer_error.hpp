#pragma once

#include <string>

#include "error_stack/error_object.hpp"

namespace razuvod::rag {

// An error of the segmentation model, as the tokenizer reports it.
//     text   the wrapped error's text
//     debug  TokenizerError(<the wrapped error's debug form>)
class TokenizerError final : public ErrorObject {
  public:
    explicit TokenizerError(ErrorBox error) : error_(std::move(error)) {}

    void write_text(std::string& out) const override;
    void write_debug(std::string& out) const override;
    const ErrorObject* source() const noexcept override { return error_.get(); }

  private:
    ErrorBox error_;
};

}  // namespace razuvod::rag
