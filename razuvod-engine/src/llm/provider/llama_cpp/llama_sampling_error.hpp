#pragma once

#include <cstdint>
#include <string>

#include "error_stack/error_object.hpp"

namespace razuvod::engine::llm {

// The sampler could not pick a token.
class LlamaSamplingError final : public ErrorObject {
  public:
    enum class Kind : std::uint8_t { NoTokenSelected, NoGrammarConstrainedTokenSelected };

    explicit LlamaSamplingError(Kind kind) : kind_(kind) {}
    Kind kind() const noexcept { return kind_; }

    void write_text(std::string& out) const override;
    // The variant name.
    void write_debug(std::string& out) const override;

  private:
    Kind kind_;
};

}  // namespace razuvod::engine::llm
