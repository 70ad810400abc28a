#include "summarize_task/summarize_task_commands.hpp"

#include <optional>

#include "engine/event_loop/task/transcript_background_task.hpp"
#include "error/error.hpp"
#include "error/process_result.hpp"
#include "facade/engine_slot.hpp"
#include "summarize_task/final_summary_runs.hpp"

namespace razuvod::app::commands::bodies {
namespace {

using SummarizeSender = engine::TranscriptBackgroundEventSender<engine::TranscriptSummarizeKey>;

// The instance's open summarize loop, looked up with the engine locked; EngineNotInitialized
// without an engine.
Result<std::optional<SummarizeSender>> find_summarize_loop(
    TranscriptInstanceKeyView key, Location where = std::source_location::current()) {
    const engine::EngineSlot::Guard engine = engine::RAZUVOD_ENGINE.lock();
    if (!engine) {
        return fail(Error::engine_not_initialized(), where);
    }
    return engine->transcript_summarize_with_instance_key(key.to_key());
}

}  // namespace

CommandResult<bool> transcript_is_summarize_task_exists(TranscriptInstanceKeyView key) {
    return process_result_async(
        [&]() -> Result<bool> { return RZ_TRY(find_summarize_loop(key)).has_value(); });
}

CommandResult<Unit> transcript_cancel_summarize(TranscriptInstanceKeyView key) {
    return process_result_async([&]() -> Result<Unit> {
        // A final summary being made again runs outside the loop and is stopped on its own.
        final_summary_runs().cancel(key.to_key());
        const std::optional<SummarizeSender> loop = RZ_TRY(find_summarize_loop(key));
        if (loop) {
            RZ_TRY(engine::cancel_task(*loop));
        }
        return Unit{};
    });
}

}  // namespace razuvod::app::commands::bodies
