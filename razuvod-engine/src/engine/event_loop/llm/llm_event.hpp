#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "engine/event_loop/event_sender.hpp"
#include "engine/event_loop/llm/llm_stop_outcome.hpp"
#include "engine/event_loop/llm/process_log_state_relay.hpp"
#include "engine/event_loop/llm/translate_stream_update.hpp"
#include "engine/event_loop/loop_requests.hpp"
#include "engine/event_loop/task_assigner.hpp"
#include "ggml_util/ggml_device_info.hpp"
#include "lang/language.hpp"
#include "llm/completion.hpp"
#include "llm/llm_state.hpp"
#include "llm/tasks/proofread_task.hpp"
#include "llm/tasks/term_choice.hpp"
#include "runtime/channel.hpp"
#include "runtime/watch.hpp"
#include "transcript_data/glossary/mistake_detection.hpp"

namespace razuvod::engine {

using LLMStateReceiver = rt::WatchReceiver<llm::LLMState>;
using LLMProcessLogStateReceiver = rt::WatchReceiver<LLMProcessLogState>;
// Where a streamed prompt's items go: each a choice, or an error inside the stream.
using StreamingChoiceSender = rt::Sender<Result<llm::StreamingChoice>>;
using TranslateStreamUpdateSender = rt::Sender<TranslateStreamUpdate>;
using OptionalTokenCount = std::optional<std::uint64_t>;
using OptionalGgmlDevice = std::optional<GGMLDeviceInfo>;
using Texts = std::vector<std::string>;
using llm::tasks::ProofreadText;
using llm::tasks::SelectedTerm;

}  // namespace razuvod::engine

// The requests of an "LLM" loop (see loop_requests.hpp for the columns), in the loop's order.
// Those that need the model start it first, and are refused while the model needs recovery.
#define RZ_LLM_REQUESTS(X, loop)                                                              \
    /* A receiver of the model's state watch. */                                              \
    X(loop, GetStateWatchReceiver, get_state_watch_receiver, LLMStateReceiver)                \
    /* Starts the model unless it is loaded. */                                               \
    X(loop, Start, start, void)                                                               \
    /* Stops the model; a loop without one succeeds. */                                       \
    X(loop, Stop, stop, void)                                                                 \
    /* Stops and starts the model again; an automatic recovery is granted once in a row. */   \
    X(loop, Recover, recover, void, (bool, automatic))                                        \
    /* Stops the model unless a lease on the loop is held. */                                 \
    X(loop, StopIfUnused, stop_if_unused, LLMStopOutcome)                                     \
    /* Closes the model, answers, and ends the loop. */                                       \
    X(loop, Finish, finish, void)                                                             \
    /* A lease that keeps the loop serving while held. */                                     \
    X(loop, GetTaskAssigner, get_task_assigner, TaskAssigner)                                 \
    /* The whole answer of one completion. */                                                 \
    X(loop, Prompt, prompt, std::string, (llm::CompletionRequest, request))                   \
    /* Forwards the completion's items to `choices`; answered when the stream is over. */     \
    X(loop, StreamPrompt, stream_prompt, void, (llm::CompletionRequest, request),             \
      (StreamingChoiceSender, choices))                                                       \
    X(loop, CreateSummaryDefault, create_summary_default, std::string, (Texts, texts))        \
    X(loop, CreateSummaryMultipleDefault, create_summary_multiple_default, std::string,       \
      (Texts, summaries))                                                                     \
    X(loop, EstimateSummaryMultipleDefaultInputTokens,                                        \
      estimate_summary_multiple_default_input_tokens, OptionalTokenCount, (Texts, summaries)) \
    X(loop, GetSummaryMultipleDefaultTokenBudget, get_summary_multiple_default_token_budget,  \
      OptionalTokenCount)                                                                     \
    X(loop, CreateProofreadDefault, create_proofread_default, ProofreadText, (Texts, texts))  \
    /* Sends each translated piece to `updates` as a Delta; answers the whole translation. */ \
    X(loop, TranslateStream, translate_stream, std::string, (std::string, text),              \
      (TranslateStreamUpdateSender, updates), (Language, from), (Language, to))               \
    X(loop, SelectBestMatchTerm, select_best_match_term, SelectedTerm, (std::string, text),   \
      (GlossaryMatch, glossary_match))                                                        \
    /* The device of the next model start; a loaded model keeps its own. */                   \
    X(loop, SetGgmlDeviceInfo, set_ggml_device_info, NoReply, (OptionalGgmlDevice, device))   \
    /* A receiver of the worker's reported state, NotStarted while no model runs. */          \
    X(loop, GetProcessLogStateWatchReceiver, get_process_log_state_watch_receiver,            \
      LLMProcessLogStateReceiver)

namespace razuvod::engine {

struct LLMEvent {
    static constexpr std::string_view SERVICE = "LLM";
    RZ_LOOP_REQUEST_TYPES(RZ_LLM_REQUESTS)
    Request request;
};

using LLMEventSender = EventSender<LLMEvent>;

// The requests on the caller's side: each queues its request, waiting for room, and waits for
// the answer without a time-out. They fail with NotAvailable ("LLM") once the loop has ended,
// and with the reply channel's receive error when the loop drops a request unanswered.
RZ_LOOP_CALLER_DECLARATIONS(RZ_LLM_REQUESTS, LLMEventSender)

}  // namespace razuvod::engine
