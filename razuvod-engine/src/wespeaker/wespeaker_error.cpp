/*
 * Renders the speaker model's errors as plain text and as a debug form, and hands out the
 * underlying cause. The writers append to the caller's string, so an outer error writes its prefix
 * and lets its payload continue in the same string.
 */
#include "wespeaker/wespeaker_error.hpp"

namespace razuvod::engine::wespeaker {

void ShapeError::write_text(std::string& out) const {
    out += message_;
}

void ShapeError::write_debug(std::string& out) const {
    out += "ShapeError(";
    write_quoted(out, message_);
    out += ')';
}

std::string Error::invalid_model_message() const {
    // Given a pointer, get_if answers null for another alternative instead of throwing.
    const auto* message = std::get_if<std::string>(&payload_);
    return message != nullptr ? *message : std::string();
}

void Error::write_text(std::string& out) const {
    // kind() is the variant's index, so the enumerators must stay in the order of the payload
    // types; otherwise std::get would throw.
    switch (kind()) {
        case Kind::Ort:
            out += "Inference error: ";
            std::get<ort::OrtError>(payload_).write_text(out);
            return;
        case Kind::Shape:
            out += "Shape error: ";
            std::get<ShapeError>(payload_).write_text(out);
            return;
        case Kind::InvalidModel:
            out += "Invalid speaker embedding model: ";
            out += std::get<std::string>(payload_);
            return;
    }
}

void Error::write_debug(std::string& out) const {
    switch (kind()) {
        case Kind::Ort:
            out += "Ort(";
            std::get<ort::OrtError>(payload_).write_debug(out);
            break;
        case Kind::Shape:
            out += "Shape(";
            std::get<ShapeError>(payload_).write_debug(out);
            break;
        case Kind::InvalidModel:
            out += "InvalidModel(";
            write_quoted(out, std::get<std::string>(payload_));
            break;
    }
    // The cases above leave by break, not return, to share this closing bracket.
    out += ')';
}

const ErrorObject* Error::source() const noexcept {
    switch (kind()) {
        case Kind::Ort:
            // The pointer leads into this object's payload and is valid only while the error lives
            // unchanged.
            return &std::get<ort::OrtError>(payload_);
        case Kind::Shape:
            return &std::get<ShapeError>(payload_);
        case Kind::InvalidModel:
            break;
    }
    return nullptr;
}

}  // namespace razuvod::engine::wespeaker
