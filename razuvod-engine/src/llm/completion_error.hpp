#pragma once

#include <cstdint>
#include <string>

#include "error_stack/error_object.hpp"

namespace razuvod::engine::llm {

// A completion stream that broke its own rules.
class CompletionError final : public ErrorObject {
  public:
    enum class Kind : std::uint8_t { MissingFinishReason };

    explicit CompletionError(Kind kind) : kind_(kind) {}
    Kind kind() const noexcept { return kind_; }

    void write_text(std::string& out) const override;
    // The variant name.
    void write_debug(std::string& out) const override;

  private:
    Kind kind_;
};

}  // namespace razuvod::engine::llm
