#pragma once

#include <memory>
#include <source_location>
#include <span>
#include <string_view>
#include <vector>

#include "engine/event_loop/event_sender.hpp"
#include "engine/event_loop/loop_requests.hpp"
#include "engine/event_loop/task_assigner.hpp"
#include "error_stack/result.hpp"
#include "runtime/mailbox.hpp"

// The requests of the "SpeakerEmbedding" loop (see loop_requests.hpp for the columns).
#define RZ_SPEAKER_EMBEDDING_REQUESTS(X, loop)                                              \
    /* A mono clip at 16 kHz; answers its 256-value embedding. */                           \
    X(loop, GetEmbedding, get_embedding, std::vector<float>, (std::vector<float>, samples)) \
    /* Unloads the model, answers, and ends the loop. */                                    \
    X(loop, Finish, finish, void)

namespace razuvod::engine {

class SpeakerEngine;

struct SpeakerEmbeddingEvent {
    static constexpr std::string_view SERVICE = "SpeakerEmbedding";
    RZ_LOOP_REQUEST_TYPES(RZ_SPEAKER_EMBEDDING_REQUESTS)
    Request request;
};

using SpeakerEmbeddingEventSender = EventSender<SpeakerEmbeddingEvent>;

// The speaker-embedding loop's state: the speaker engine (VoxCelebEcapaTdnn512), loaded on
// the first embedding request and run on the blocking pool, never on the loop's own task.
// Created without a model.
class SpeakerEmbeddingEventLoopState {
  public:
    SpeakerEmbeddingEventLoopState();
    SpeakerEmbeddingEventLoopState(SpeakerEmbeddingEventLoopState&&) noexcept;
    SpeakerEmbeddingEventLoopState& operator=(SpeakerEmbeddingEventLoopState&&) noexcept;
    ~SpeakerEmbeddingEventLoopState();

    bool accept(SpeakerEmbeddingEvent event, rt::MailboxReceiver<SpeakerEmbeddingEvent>& receiver,
                TaskAssignerCounter& counter);
    Result<void> finish() { return {}; }

    // Loads the model, replacing a held one; on failure the state is unchanged.
    Result<void> start_speaker_engine(Location where = std::source_location::current());

    // 256 values: 256 zeros without an engine, the engine's embedding when it has exactly 256
    // values, otherwise its projection to 256.
    Result<std::vector<float>> get_embedding(std::span<const float> samples,
                                             Location where = std::source_location::current());

  private:
    // One handler per request, giving its answer.
    RZ_LOOP_HANDLER_DECLARATIONS(RZ_SPEAKER_EMBEDDING_REQUESTS, SpeakerEmbeddingEvent)

    std::unique_ptr<SpeakerEngine> speaker_engine_;
};

// The requests on the caller's side: each sends its request and waits for the answer. They
// fail with NotAvailable ("SpeakerEmbedding") once the loop has ended.
RZ_LOOP_CALLER_DECLARATIONS(RZ_SPEAKER_EMBEDDING_REQUESTS, SpeakerEmbeddingEventSender)

}  // namespace razuvod::engine
