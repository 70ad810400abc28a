/*
 * Runs one streamed translation on a spawned task and turns its updates into callbacks on the
 * caller's side. The two are joined by a bounded channel, and the loop waits for either an update
 * or the end of the task. The returned text is the task's own result, not the collected partial,
 * so dropped updates cannot shorten it.
 */
#include "engine/event_loop/task/transcript_translate/translation_stream.hpp"

#include <utility>
#include <variant>

#include "engine/event_loop/llm/llm_client_operations.hpp"
#include "error_stack/intake.hpp"
#include "runtime/channel.hpp"
#include "runtime/error_adapters.hpp"
#include "runtime/select.hpp"
#include "runtime/spawn.hpp"

namespace razuvod::engine {
namespace {

// What woke the reader.
enum class Ready : std::size_t { Update, Translated };

}  // namespace

Result<std::string> translate_streaming(const LLMEventSender& llm, std::string text, Language from,
                                        Language to, const TranslationStreamCallbacks& callbacks,
                                        Location where) {
    auto [updates, received] = rt::Channel<TranslateStreamUpdate>(TRANSLATION_UPDATE_CAPACITY);
    // The sending end moves into the task, so none stays here to keep the channel open after the
    // task is gone.
    rt::JoinHandle<Result<std::string>> translation =
        rt::spawn("TranscriptTranslateStream",
                  [llm, text = std::move(text), from, to, updates = std::move(updates)] {
                      return translate_stream_with_auto_recovery(llm, text, from, to, updates);
                  });

    std::string partial;
    for (;;) {
        // The index follows the order of the list, so it must match the order of Ready: 0 is
        // Update, 1 is Translated.
        const auto ready = static_cast<Ready>(
            rt::select_fair({received.when_readable(), translation.when_finished()}));
        if (ready == Ready::Translated) {
            break;
        }
        auto update = received.try_recv();
        if (!update) {
            // Readable and empty: every sender is gone, only the answer is left.
            break;
        }
        // Pieces "Hel" and "lo" give the callbacks "Hel" and "Hello"; a reset then empties the
        // text.
        if (const auto* delta = std::get_if<TranslateStreamUpdate::Delta>(&update->value)) {
            partial += delta->text;
            if (callbacks.on_partial) {
                callbacks.on_partial(partial);
            }
        } else {
            partial.clear();
            if (callbacks.on_reset) {
                callbacks.on_reset();
            }
        }
    }

    // Two failures are possible: the outer one is the join's, the inner one the translation's.
    auto joined = translation.join();
    if (!joined) {
        return std::unexpected(to_error_stack(std::move(joined.error()), where));
    }
    return add_caller(std::move(*joined), where);
}

}  // namespace razuvod::engine
