#pragma once

#include <string>
#include <variant>

namespace razuvod::engine {

// An update of a streamed translation, in the order sent.
struct TranslateStreamUpdate {
    // The next translated piece, which the receiver appends.
    struct Delta {
        std::string text;
        bool operator==(const Delta&) const = default;
    };
    // Discard all text received so far for this translation (sent before a retry).
    struct Reset {
        bool operator==(const Reset&) const = default;
    };

    std::variant<Delta, Reset> value;
    bool operator==(const TranslateStreamUpdate&) const = default;
};

}  // namespace razuvod::engine
