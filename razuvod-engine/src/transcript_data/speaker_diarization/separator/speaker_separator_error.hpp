#pragma once

#include <cstdint>
#include <string>
#include <variant>

#include "error_stack/error_object.hpp"
#include "foreign/io_error.hpp"
#include "transcript_data/speaker_diarization/separator/speaker_separator.hpp"

namespace razuvod::engine {

// The root error of a failed separator operation.
//   InvalidChunkId     "Invalid chunk id: {}"
//   InvalidSpeakerId   "Invalid speaker id: {}"
//   InternalError      "Internal error occurred: {}"
//   IoError            "I/O Error: {}"               source: the I/O error
// Debug form: the variant name with its payload in parentheses, as InvalidChunkId(7).
class SpeakerSeparatorError final : public ErrorObject {
  public:
    enum class Kind { InvalidChunkId, InvalidSpeakerId, InternalError, IoError };

    static SpeakerSeparatorError invalid_chunk_id(ChunkId chunk_id) {
        return SpeakerSeparatorError(Payload(std::in_place_index<0>, chunk_id));
    }
    static SpeakerSeparatorError invalid_speaker_id(SpeakerId speaker_id) {
        return SpeakerSeparatorError(Payload(std::in_place_index<1>, speaker_id));
    }
    static SpeakerSeparatorError internal_error(std::string message) {
        return SpeakerSeparatorError(Payload(std::in_place_index<2>, std::move(message)));
    }
    static SpeakerSeparatorError io_error(razuvod::IoError error) {
        return SpeakerSeparatorError(Payload(std::in_place_index<3>, std::move(error)));
    }

    Kind kind() const noexcept { return static_cast<Kind>(payload_.index()); }

    void write_text(std::string& out) const override;
    void write_debug(std::string& out) const override;
    const ErrorObject* source() const noexcept override;

  private:
    using Payload = std::variant<ChunkId, SpeakerId, std::string, razuvod::IoError>;
    explicit SpeakerSeparatorError(Payload payload) : payload_(std::move(payload)) {}

    Payload payload_;
};

}  // namespace razuvod::engine
