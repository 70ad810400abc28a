#pragma once

#include <cstddef>
#include <string>
#include <variant>

#include "error_stack/error_object.hpp"
#include "foreign/io_error.hpp"
#include "ort/ort_error.hpp"
#include "wespeaker/wespeaker_error.hpp"

namespace razuvod::engine::pyannote {

// Why an array could not take the shape an operation needed.
class ShapeError final : public ErrorObject {
  public:
    enum class Kind {
        IncompatibleShape,
        IncompatibleLayout,
        RangeLimited,
        OutOfBounds,
        Unsupported,
        Overflow
    };

    explicit ShapeError(Kind kind) : kind_(kind) {}
    Kind kind() const noexcept { return kind_; }

    // "incompatible shapes", "incompatible memory layout", ...
    void write_text(std::string& out) const override;
    // ShapeError/IncompatibleShape
    void write_debug(std::string& out) const override;

  private:
    Kind kind_;
};

// The error of the speech-segmentation model. Text forms:
//   LoadDynamicLibrary   "Failed to load dynamic library: {}"
//   IoError              "IOError: {}"                    source: the I/O error
//   OrtError             "Inference error: {}"            source: the ONNX Runtime error
//   ShapeError           "Shape error: {}"                source: the shape error
//   InvalidDimensionError "Invalid dimention error: {}"
//   NotImplemented       "Not implemented: {}"
//   InvalidFrameLength   "Invalid frame length: {}"
//   InvalidChunks        "Invalid chunks: {}"
//   NoData               "No data: {}"
//   Broadcast            "Failed to broadcast: {}"
//   Wespeaker            "Speaker embedding error: {}"    source: the speaker-embedding error
//   UnsupportedChunnels  "Unsupported chunnels: {}"
//   Ort                  "{}"
// Debug form: the variant name with its payload in parentheses.
class PyannoteAudioError final : public ErrorObject {
  public:
    enum class Kind {
        LoadDynamicLibrary,
        IoError,
        OrtError,
        ShapeError,
        InvalidDimensionError,
        NotImplemented,
        InvalidFrameLength,
        InvalidChunks,
        NoData,
        Broadcast,
        Wespeaker,
        UnsupportedChunnels,
        Ort,
    };

    static PyannoteAudioError load_dynamic_library(std::string text) {
        return {Kind::LoadDynamicLibrary, std::move(text)};
    }
    static PyannoteAudioError io_error(IoError error) { return {Kind::IoError, std::move(error)}; }
    static PyannoteAudioError ort_error(ort::OrtError error) {
        return {Kind::OrtError, std::move(error)};
    }
    static PyannoteAudioError shape_error(ShapeError::Kind kind) {
        return {Kind::ShapeError, ShapeError(kind)};
    }
    static PyannoteAudioError invalid_dimension_error(std::string text) {
        return {Kind::InvalidDimensionError, std::move(text)};
    }
    static PyannoteAudioError not_implemented(std::string text) {
        return {Kind::NotImplemented, std::move(text)};
    }
    static PyannoteAudioError invalid_frame_length(std::string text) {
        return {Kind::InvalidFrameLength, std::move(text)};
    }
    static PyannoteAudioError invalid_chunks(std::string text) {
        return {Kind::InvalidChunks, std::move(text)};
    }
    static PyannoteAudioError no_data(std::string text) { return {Kind::NoData, std::move(text)}; }
    static PyannoteAudioError broadcast(std::string text) {
        return {Kind::Broadcast, std::move(text)};
    }
    static PyannoteAudioError wespeaker(wespeaker::Error error) {
        return {Kind::Wespeaker, std::move(error)};
    }
    static PyannoteAudioError unsupported_chunnels(std::size_t channels) {
        return {Kind::UnsupportedChunnels, channels};
    }
    static PyannoteAudioError ort(std::string text) { return {Kind::Ort, std::move(text)}; }

    Kind kind() const noexcept { return kind_; }

    void write_text(std::string& out) const override;
    void write_debug(std::string& out) const override;
    const ErrorObject* source() const noexcept override;

  private:
    using Payload = std::variant<std::string, razuvod::IoError, ort::OrtError, ShapeError,
                                 wespeaker::Error, std::size_t>;
    PyannoteAudioError(Kind kind, Payload payload) : kind_(kind), payload_(std::move(payload)) {}

    Kind kind_;
    Payload payload_;
};

}  // namespace razuvod::engine::pyannote
