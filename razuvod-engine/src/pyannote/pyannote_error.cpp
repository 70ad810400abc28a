/*
 * Writes the segmentation errors as plain text and as debug text, and exposes the error beneath
 * them. For PyannoteAudioError, kind_ selects the wording from one table, while the type held in
 * payload_ decides how the detail is written. The writers append to the caller's string and never
 * clear it, which lets an outer error write its prefix and then hand the same string to the nested
 * error.
 */
#include "pyannote/pyannote_error.hpp"

#include <string>
#include <string_view>
#include <type_traits>
#include <variant>

namespace razuvod::engine::pyannote {

namespace {

// The switch has no default, so compilers that check enum switches can point out a newly added
// kind.
std::string_view shape_kind_name(ShapeError::Kind kind) {
    switch (kind) {
        case ShapeError::Kind::IncompatibleShape:
            return "IncompatibleShape";
        case ShapeError::Kind::IncompatibleLayout:
            return "IncompatibleLayout";
        case ShapeError::Kind::RangeLimited:
            return "RangeLimited";
        case ShapeError::Kind::OutOfBounds:
            return "OutOfBounds";
        case ShapeError::Kind::Unsupported:
            return "Unsupported";
        case ShapeError::Kind::Overflow:
            return "Overflow";
    }
    // Reached only if the value matches no enumerator.
    return "Unknown";
}

// Both views must refer to text that outlives the call; kind_text fills them from string literals.
struct KindText {
    std::string_view name;
    std::string_view prefix;
};

// One table serves both forms: write_debug takes the name and write_text the prefix. A new kind
// needs an entry here, or it falls through to "Unknown" with no prefix.
KindText kind_text(PyannoteAudioError::Kind kind) {
    using Kind = PyannoteAudioError::Kind;
    switch (kind) {
        case Kind::LoadDynamicLibrary:
            return {"LoadDynamicLibrary", "Failed to load dynamic library: "};
        case Kind::IoError:
            return {"IoError", "IOError: "};
        case Kind::OrtError:
            return {"OrtError", "Inference error: "};
        case Kind::ShapeError:
            return {"ShapeError", "Shape error: "};
        case Kind::InvalidDimensionError:
            return {"InvalidDimensionError", "Invalid dimention error: "};
        case Kind::NotImplemented:
            return {"NotImplemented", "Not implemented: "};
        case Kind::InvalidFrameLength:
            return {"InvalidFrameLength", "Invalid frame length: "};
        case Kind::InvalidChunks:
            return {"InvalidChunks", "Invalid chunks: "};
        case Kind::NoData:
            return {"NoData", "No data: "};
        case Kind::Broadcast:
            return {"Broadcast", "Failed to broadcast: "};
        case Kind::Wespeaker:
            return {"Wespeaker", "Speaker embedding error: "};
        case Kind::UnsupportedChunnels:
            return {"UnsupportedChunnels", "Unsupported chunnels: "};
        case Kind::Ort:
            // The empty prefix leaves the payload to stand as the whole message.
            return {"Ort", ""};
    }
    return {"Unknown", ""};
}

}  // namespace

// The wording continues a sentence begun by the enclosing error, hence the lower case. A value
// outside the enumerators appends nothing.
void ShapeError::write_text(std::string& out) const {
    switch (kind_) {
        case Kind::IncompatibleShape:
            out += "incompatible shapes";
            return;
        case Kind::IncompatibleLayout:
            out += "incompatible memory layout";
            return;
        case Kind::RangeLimited:
            out += "the shape does not fit in type limits";
            return;
        case Kind::OutOfBounds:
            out += "out of bounds indexing";
            return;
        case Kind::Unsupported:
            out += "unsupported operation";
            return;
        case Kind::Overflow:
            out += "arithmetic overflow";
            return;
    }
}

void ShapeError::write_debug(std::string& out) const {
    out += "ShapeError/";
    out += shape_kind_name(kind_);
}

// Prefix first, then the payload: a channel count of 2 reads "Unsupported chunnels: 2", and an
// IncompatibleShape payload reads "Shape error: incompatible shapes".
void PyannoteAudioError::write_text(std::string& out) const {
    out += kind_text(kind_).prefix;
    std::visit(
        [&out](const auto& payload) {
            using T = std::decay_t<decltype(payload)>;
            if constexpr (std::is_same_v<T, std::string>) {
                out += payload;
            } else if constexpr (std::is_same_v<T, std::size_t>) {
                out += std::to_string(payload);
            } else {
                // What remains are the nested error types, so a type added to Payload must have
                // write_text and write_debug or this will not compile.
                payload.write_text(out);
            }
        },
        payload_);
}

// Nested errors use their own debug form, as in ShapeError(ShapeError/IncompatibleShape), and
// strings go through write_quoted.
void PyannoteAudioError::write_debug(std::string& out) const {
    out += kind_text(kind_).name;
    out += '(';
    std::visit(
        [&out](const auto& payload) {
            using T = std::decay_t<decltype(payload)>;
            if constexpr (std::is_same_v<T, std::string>) {
                write_quoted(out, payload);
            } else if constexpr (std::is_same_v<T, std::size_t>) {
                out += std::to_string(payload);
            } else {
                payload.write_debug(out);
            }
        },
        payload_);
    out += ')';
}

// The pointer leads into payload_, so it is valid only while this error lives and its payload is
// not replaced. Text and number payloads have no source and give nullptr.
const ErrorObject* PyannoteAudioError::source() const noexcept {
    return std::visit(
        [](const auto& payload) -> const ErrorObject* {
            using T = std::decay_t<decltype(payload)>;
            if constexpr (std::is_base_of_v<ErrorObject, T>) {
                return &payload;
            } else {
                return nullptr;
            }
        },
        payload_);
}

}  // namespace razuvod::engine::pyannote
