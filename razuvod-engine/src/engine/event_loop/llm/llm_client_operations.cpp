/*
 * Runs text requests to an LLM loop so that a failed worker costs the caller one recovery and a
 * second attempt. run_with_auto_recovery holds the whole sequence, and the summary and translation
 * wrappers supply only the request and the step before the retry. The request may be sent twice,
 * so the wrappers capture their inputs by reference and leave them unchanged for the second
 * attempt.
 */
#include "engine/event_loop/llm/llm_client_operations.hpp"

#include <utility>

#include "error/engine_error.hpp"

namespace razuvod::engine {
namespace {

Result<void> nothing_before_retry() {
    return {};
}

}  // namespace

Result<void> recover_automatically_once(const LLMEventSender& llm, Location where) {
    return add_caller(recover(llm, true, where), where);
}

bool should_attempt_auto_recovery(const ErrorStack& error) {
    // The downcast gives null for an error that is no EngineError, so such an error is never
    // retried.
    const auto* engine = downcast<EngineError>(error.error());
    return engine != nullptr && (engine->kind() == EngineError::Kind::LLMFatalProcess ||
                                 engine->kind() == EngineError::Kind::LLMRecoveryRequired);
}

Result<std::string> run_with_auto_recovery(const LLMEventSender& llm,
                                           const std::function<Result<std::string>()>& operation,
                                           const std::function<Result<void>()>& before_retry,
                                           Location where) {
    Result<std::string> first = operation();
    if (first) {
        return first;
    }
    // Kept across the recovery, because a failed recovery must still report what went wrong first.
    ErrorStack first_error = std::move(first.error());
    if (!should_attempt_auto_recovery(first_error)) {
        return std::unexpected(std::move(first_error).add_caller(where));
    }
    if (auto recovered = recover_automatically_once(llm); !recovered) {
        return std::unexpected(std::move(first_error).chain(std::move(recovered.error()), where));
    }
    // Runs only once the recovery has succeeded. If it fails, its own error is returned and the
    // first one is dropped.
    if (auto prepared = before_retry(); !prepared) {
        return std::unexpected(std::move(prepared.error()).add_caller(where));
    }
    // The outcome is final: a second fatal error is not checked for another recovery.
    Result<std::string> second = operation();
    if (second) {
        return second;
    }
    return std::unexpected(
        std::move(second.error()).add_error(EngineError::llm_postprocess_retry_failed(), where));
}

Result<std::string> create_summary_default_with_auto_recovery(const LLMEventSender& llm,
                                                              const Texts& texts, Location where) {
    return run_with_auto_recovery(
        llm, [&] { return create_summary_default(llm, texts); }, nothing_before_retry, where);
}

Result<std::string> create_summary_multiple_default_with_auto_recovery(const LLMEventSender& llm,
                                                                       const Texts& summaries,
                                                                       Location where) {
    return run_with_auto_recovery(
        llm, [&] { return create_summary_multiple_default(llm, summaries); }, nothing_before_retry,
        where);
}

Result<std::string> translate_stream_with_auto_recovery(const LLMEventSender& llm,
                                                        const std::string& text, Language from,
                                                        Language to,
                                                        const TranslateStreamUpdateSender& updates,
                                                        Location where) {
    return run_with_auto_recovery(
        llm, [&] { return translate_stream(llm, text, updates, from, to); },
        [&]() -> Result<void> {
            // The first attempt may already have delivered pieces, and the retry translates from
            // the beginning. Without the Reset between them, a receiver joining the pieces would
            // hold the start of the text twice.
            TranslateStreamUpdateSender reset = updates;
            if (!reset.send(TranslateStreamUpdate{TranslateStreamUpdate::Reset{}})) {
                return fail(EngineError::not_available("translation stream"));
            }
            return {};
        },
        where);
}

}  // namespace razuvod::engine
