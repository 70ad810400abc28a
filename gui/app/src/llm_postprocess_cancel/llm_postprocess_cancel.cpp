#include "llm_postprocess_cancel/llm_postprocess_cancel.hpp"

#include <chrono>
#include <optional>
#include <string>
#include <utility>

#include "engine/event_loop/task/transcript_background_task.hpp"
#include "error/error.hpp"
#include "error/process_result.hpp"
#include "error_stack/error_chain.hpp"
#include "facade/engine_slot.hpp"
#include "runtime/select.hpp"

namespace razuvod::app {
namespace {

using namespace std::chrono_literals;

constexpr rt::Duration POLL_INTERVAL = 20ms;
constexpr rt::Duration WAIT_LIMIT = 5s;

// The wait for the loops ran out of time.
class WaitElapsed final : public ErrorObject {
  public:
    void write_text(std::string& out) const override { out += "deadline has elapsed"; }
    void write_debug(std::string& out) const override { out += "Elapsed(())"; }
};

// One of the instance's loops as found at the look-up, and the error of its cancel request.
template <class Key>
struct FoundLoop {
    std::optional<engine::TranscriptBackgroundEventSender<Key>> sender;
    std::optional<ErrorStack> cancel_error;

    void cancel(Location where) {
        if (!sender) {
            return;
        }
        if (Result<void> sent = engine::cancel_task(*sender, where); !sent) {
            cancel_error = std::move(sent).error();
        }
    }
    bool is_closed() const { return !sender || sender->is_closed(); }
    // The cancel error, kept only while the loop is still open.
    Result<void> take_kept_failure() {
        if (is_closed() || !cancel_error) {
            return {};
        }
        return std::unexpected(*std::exchange(cancel_error, std::nullopt));
    }
};

}  // namespace

Result<void> cancel_transcript_llm_postprocess_tasks(engine::TranscriptInstanceKey instance_key,
                                                     const rt::Clock& clock, Location where) {
    FoundLoop<engine::TranscriptSummarizeKey> summarize;
    FoundLoop<engine::TranscriptProofreadKey> proofread;
    FoundLoop<engine::TranscriptTranslateKey> translate;
    {
        const engine::EngineSlot::Guard engine = engine::RAZUVOD_ENGINE.lock();
        if (!engine) {
            return fail(Error::engine_not_initialized(), where);
        }
        summarize.sender = engine->transcript_summarize_with_instance_key(instance_key);
        proofread.sender = engine->transcript_proofread_with_instance_key(instance_key);
        translate.sender = engine->transcript_translate_with_instance_key(instance_key);
    }

    summarize.cancel(where);
    proofread.cancel(where);
    translate.cancel(where);

    auto all_closed = [&] {
        return summarize.is_closed() && proofread.is_closed() && translate.is_closed();
    };
    ErrorChain errors;
    const rt::Instant start = clock.now();
    while (!all_closed()) {
        if (clock.now() - start >= WAIT_LIMIT) {
            errors.add(ErrorStack::create(WaitElapsed{}, where)
                           .push_context("Timed out while stopping transcript LLM "
                                         "post-processing tasks"),
                       where);
            break;
        }
        rt::sleep_for(clock, POLL_INTERVAL);
    }
    errors.add_failure(summarize.take_kept_failure(), where);
    errors.add_failure(proofread.take_kept_failure(), where);
    errors.add_failure(translate.take_kept_failure(), where);
    return std::move(errors).into_result();
}

namespace commands::bodies {

CommandResult<Unit> transcript_continue_without_llm_postprocess(
    TranscriptInstanceKeyView instance_key) {
    return process_result_async([&]() -> Result<Unit> {
        RZ_TRY(cancel_transcript_llm_postprocess_tasks(instance_key.to_key()));
        return Unit{};
    });
}

}  // namespace commands::bodies

}  // namespace razuvod::app
