#pragma once

#include <new>

#include "error/engine_error.hpp"
#include "error_stack/result.hpp"

namespace razuvod::engine {

// Runs `decode` and turns an allocation failure into AudioDecoding: audio too large for memory
// fails the decoding instead of escaping as an exception.
template <class Decode>
auto without_bad_alloc(Decode&& decode) -> decltype(decode()) {
    try {
        return decode();
    } catch (const std::bad_alloc&) {
        return fail(EngineError::audio_decoding("Not enough memory for the decoded audio"));
    }
}

}  // namespace razuvod::engine
