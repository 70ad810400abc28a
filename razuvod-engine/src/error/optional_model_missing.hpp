#pragma once

#include <array>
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
    Punctuation,       // Japanese text gets no added commas and full stops
    SpeakerEmbedding,  // speakers are not told apart: rows carry no speaker
};

// The variant names by position: the debug and front-end form.
inline constexpr std::array<std::string_view, 2> OPTIONAL_MODEL_NAMES = {"Punctuation",
                                                                         "SpeakerEmbedding"};

// The variant name ("Punctuation").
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
