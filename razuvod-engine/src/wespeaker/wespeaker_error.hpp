#pragma once

#include <string>
#include <variant>

#include "error_stack/error_object.hpp"
#include "ort/ort_error.hpp"

namespace razuvod::engine::wespeaker {

// A batch or a model output that does not have the shape the speaker model needs.
class ShapeError final : public ErrorObject {
  public:
    explicit ShapeError(std::string message) : message_(std::move(message)) {}
    const std::string& message() const noexcept { return message_; }

    void write_text(std::string& out) const override;
    void write_debug(std::string& out) const override;

  private:
    std::string message_;
};

// The error of the speaker-embedding model.
//   Ort           "Inference error: {}"                       source: the ONNX Runtime error
//   Shape         "Shape error: {}"                           source: the shape error
//   InvalidModel  "Invalid speaker embedding model: {}"       no source
// Debug form: the variant name with its payload, as Ort(OrtError { ... }).
class Error final : public ErrorObject {
  public:
    enum class Kind { Ort, Shape, InvalidModel };

    static Error ort(ort::OrtError error) { return Error(std::move(error)); }
    static Error shape(std::string message) { return Error(ShapeError(std::move(message))); }
    static Error invalid_model(std::string message) { return Error(std::move(message)); }

    Kind kind() const noexcept { return static_cast<Kind>(payload_.index()); }
    // The model problem of InvalidModel; empty for the other kinds.
    std::string invalid_model_message() const;

    void write_text(std::string& out) const override;
    void write_debug(std::string& out) const override;
    const ErrorObject* source() const noexcept override;

  private:
    using Payload = std::variant<ort::OrtError, ShapeError, std::string>;
    explicit Error(Payload payload) : payload_(std::move(payload)) {}

    Payload payload_;
};

}  // namespace razuvod::engine::wespeaker
