#pragma once

#include <cstddef>
#include <functional>
#include <source_location>
#include <string>

#include "engine/event_loop/llm/llm_event.hpp"
#include "error_stack/result.hpp"
#include "lang/language.hpp"

namespace razuvod::engine {

// Where the growing text of a streamed translation goes while the model writes it.
struct TranslationStreamCallbacks {
    // After each piece, with the whole text received so far.
    std::function<void(const std::string& partial)> on_partial;
    // When the translation starts again from nothing (before the retry after a recovery).
    std::function<void()> on_reset;
};

// How many updates of one translation wait for the reader before the model waits.
inline constexpr std::size_t TRANSLATION_UPDATE_CAPACITY = 10;

// Translates `text` with one automatic recovery and retry, on a task of its own, and hands
// its updates to the callbacks in order while waiting for it; answers the translation. Updates
// still queued when the translation is done are dropped.
Result<std::string> translate_streaming(const LLMEventSender& llm, std::string text, Language from,
                                        Language to, const TranslationStreamCallbacks& callbacks,
                                        Location where = std::source_location::current());

}  // namespace razuvod::engine
