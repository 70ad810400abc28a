#pragma once

#include <memory>
#include <source_location>
#include <span>
#include <variant>
#include <vector>

#include "engine/event_loop/event_sender.hpp"
#include "engine/event_loop/task_assigner.hpp"
#include "error_stack/result.hpp"
#include "runtime/mailbox.hpp"
#include "runtime/oneshot.hpp"

namespace razuvod::engine {

class SpeakerEngine;

// The requests of the "SpeakerEmbedding" loop.
struct SpeakerEmbeddingEvent {
    // A mono clip at 16 kHz; answers its 256-value embedding.
    struct GetEmbedding {
        std::vector<float> samples;
        rt::OneshotSender<Result<std::vector<float>>> reply;
    };
    // Unloads the model, answers, and ends the loop.
    struct Finish {
        rt::OneshotSender<Result<void>> reply;
    };

    std::variant<GetEmbedding, Finish> request;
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
    void handle(SpeakerEmbeddingEvent::GetEmbedding request);
    void handle(SpeakerEmbeddingEvent::Finish request);

    std::unique_ptr<SpeakerEngine> speaker_engine_;
};

// Sends the clip and waits for its embedding. Fails with NotAvailable ("SpeakerEmbedding")
// once the loop has ended.
Result<std::vector<float>> get_embedding(const SpeakerEmbeddingEventSender& sender,
                                         std::vector<float> samples,
                                         Location where = std::source_location::current());

// Asks the loop to unload its model and end, and waits for its answer.
Result<void> finish(const SpeakerEmbeddingEventSender& sender,
                    Location where = std::source_location::current());

}  // namespace razuvod::engine
