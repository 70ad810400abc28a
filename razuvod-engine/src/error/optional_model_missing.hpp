#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "error_stack/error_object.hpp"

namespace razuvod {
class ErrorStack;
}

namespace razuvod::engine {

// A model the engine can work without, each with what is not done while it is missing.
enum class OptionalModel : std::uint8_t {
    Punctuation,  // Japanese text gets no added commas and full stops
};

// The variant name ("Punctuation"): the debug and front-end form.
std::string_view optional_model_name(OptionalModel model) noexcept;

// Put on top of the error of a failed load whose model file is not installed: the application
// tells the user once what goes without it instead of reporting a failure.
class OptionalModelMissing final : public ErrorObject {
  public:
    explicit OptionalModelMissing(OptionalModel model) : model_(model) {}

    OptionalModel model() const noexcept { return model_; }

    // "Optional model not installed: Punctuation"
    void write_text(std::string& out) const override;
    // OptionalModelMissing(Punctuation)
    void write_debug(std::string& out) const override;

  private:
    OptionalModel model_;
};

// Whether a load failed only because a model file is not there (no such file).
bool is_missing_model_file(const ErrorStack& stack) noexcept;

}  // namespace razuvod::engine
