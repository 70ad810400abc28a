/*
 * Gives a clustering error its two text forms, a readable sentence and a debug line with the
 * kind's name and the raw number. What that number means depends on the kind: a parameter's value,
 * a count of points or the index of a point.
 */
#include "transcript_data/speaker_diarization/hdbscan/hdbscan_error.hpp"

#include <fmt/format.h>

#include <string_view>

namespace razuvod::engine {
namespace {

std::string_view kind_name(HdbscanError::Kind kind) {
    using Kind = HdbscanError::Kind;
    switch (kind) {
        case Kind::InvalidParameter:
            return "InvalidParameter";
        case Kind::TooFewPoints:
            return "TooFewPoints";
        case Kind::RaggedPoints:
            return "RaggedPoints";
        case Kind::NonFiniteValue:
            return "NonFiniteValue";
    }
    // Reached only by a value outside the enumerators. Without a default case, compilers can warn
    // when a new kind is not handled.
    return "Unknown";
}

}  // namespace

// Appends to out and leaves what it already holds.
void HdbscanError::write_text(std::string& out) const {
    using Kind = HdbscanError::Kind;
    switch (kind_) {
        case Kind::InvalidParameter:
            out += fmt::format("HDBSCAN parameter out of range: {}", value_);
            return;
        case Kind::TooFewPoints:
            out +=
                fmt::format("HDBSCAN needs at least as many points as min_samples, got {}", value_);
            return;
        case Kind::RaggedPoints:
            out += fmt::format("HDBSCAN point {} differs in length from the first point", value_);
            return;
        case Kind::NonFiniteValue:
            out += fmt::format("HDBSCAN point {} holds a non-finite value", value_);
            return;
    }
}

void HdbscanError::write_debug(std::string& out) const {
    out += fmt::format("HdbscanError {{ kind: {}, value: {} }}", kind_name(kind_), value_);
}

}  // namespace razuvod::engine
