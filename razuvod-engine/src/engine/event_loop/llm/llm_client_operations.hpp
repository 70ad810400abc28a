#pragma once

// The callers' side of an LLM loop beyond its plain requests (llm_event.hpp): the automatic
// recovery that background tasks run their requests under. When a request fails because the
// worker died, one automatic recovery is asked for and the request runs once more.

#include <functional>
#include <source_location>
#include <string>

#include "engine/event_loop/llm/llm_event.hpp"
#include "error_stack/result.hpp"
#include "lang/language.hpp"

namespace razuvod::engine {

// Recover with `automatic` set; its own location is added to an error.
Result<void> recover_automatically_once(const LLMEventSender& llm,
                                        Location where = std::source_location::current());

// Whether the error's own value (not a cause) is EngineError LLMFatalProcess or
// LLMRecoveryRequired.
bool should_attempt_auto_recovery(const ErrorStack& error);

// At most two attempts of `operation`, with one automatic recovery and `before_retry` between
// them, and only for an error that should_attempt_auto_recovery accepts. A failed recovery
// ends as the first error with the recovery's error as its last cause; a failed retry as
// LLMPostprocessRetryFailed caused by the retry's error.
Result<std::string> run_with_auto_recovery(const LLMEventSender& llm,
                                           const std::function<Result<std::string>()>& operation,
                                           const std::function<Result<void>()>& before_retry,
                                           Location where = std::source_location::current());

Result<std::string> create_summary_default_with_auto_recovery(
    const LLMEventSender& llm, const Texts& texts,
    Location where = std::source_location::current());

Result<std::string> create_summary_multiple_default_with_auto_recovery(
    const LLMEventSender& llm, const Texts& summaries,
    Location where = std::source_location::current());

// Each attempt sends its pieces to `updates`; a Reset goes before the retry (NotAvailable
// "translation stream" when `updates` has closed by then).
Result<std::string> translate_stream_with_auto_recovery(
    const LLMEventSender& llm, const std::string& text, Language from, Language to,
    const TranslateStreamUpdateSender& updates, Location where = std::source_location::current());

}  // namespace razuvod::engine
