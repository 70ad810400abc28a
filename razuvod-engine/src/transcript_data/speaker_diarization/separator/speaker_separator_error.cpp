/*
 * Writes a separator error as message text or debug form by switching on the kind, which is the
 * index of the active payload alternative.
 */
#include "transcript_data/speaker_diarization/separator/speaker_separator_error.hpp"

namespace razuvod::engine {

void SpeakerSeparatorError::write_text(std::string& out) const {
    // ChunkId and SpeakerId can be the same integer type, where std::get by type would not
    // compile, so the alternatives are read by index.
    switch (kind()) {
        case Kind::InvalidChunkId:
            out += "Invalid chunk id: " + std::to_string(std::get<0>(payload_));
            return;
        case Kind::InvalidSpeakerId:
            out += "Invalid speaker id: " + std::to_string(std::get<1>(payload_));
            return;
        case Kind::InternalError:
            out += "Internal error occurred: " + std::get<2>(payload_);
            return;
        case Kind::IoError:
            out += "I/O Error: ";
            std::get<3>(payload_).write_text(out);
            return;
    }
}

void SpeakerSeparatorError::write_debug(std::string& out) const {
    switch (kind()) {
        case Kind::InvalidChunkId:
            out += "InvalidChunkId(" + std::to_string(std::get<0>(payload_));
            break;
        case Kind::InvalidSpeakerId:
            out += "InvalidSpeakerId(" + std::to_string(std::get<1>(payload_));
            break;
        case Kind::InternalError:
            out += "InternalError(";
            write_quoted(out, std::get<2>(payload_));
            break;
        case Kind::IoError:
            out += "IoError(";
            std::get<3>(payload_).write_debug(out);
            break;
    }
    // Closes the parenthesis that each case opened, so a case must leave by break and not by
    // return.
    out += ')';
}

const ErrorObject* SpeakerSeparatorError::source() const noexcept {
    // The pointer refers into this error's own payload and must not outlive it.
    return kind() == Kind::IoError ? &std::get<3>(payload_) : nullptr;
}

}  // namespace razuvod::engine
