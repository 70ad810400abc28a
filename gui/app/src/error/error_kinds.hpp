#pragma once

// The one table of the application's error kinds: name, text, crash-report answer, payload
// and doc text. The forms of Error, its JSON writer and its front-end type read it.

#include <cstdint>
#include <span>
#include <string_view>

#include "error/error.hpp"

namespace razuvod::app::kinds {

// What a kind carries, as its forms need to know.
enum class PayloadType : std::uint8_t {
    None,
    IoError,              // shared, never written to JSON
    HttpError,            // shared, never written to JSON
    Text,                 // a JSON string
    OutOfRange,           // [value, len]
    AIModelType,          // the model's name
    AudioPlaybackSource,  // {"error": variant name}
    SaveDirectory,        // {"error": variant name}
    Engine,               // {"error": the EngineError JSON}
};

struct KindDescriptor {
    std::string_view name;
    // The text form; "{}" places take the payload's values in order.
    std::string_view text;
    // The application's crash-report filter answers Report (else DoNotReport).
    bool reported;
    PayloadType payload;
    // The doc text of the variant in the front-end's bindings; empty for none.
    std::string_view doc;
};

const KindDescriptor& describe(Error::Kind kind) noexcept;
std::span<const KindDescriptor> all() noexcept;

}  // namespace razuvod::app::kinds
