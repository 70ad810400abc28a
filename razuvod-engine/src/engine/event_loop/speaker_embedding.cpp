#include "engine/event_loop/speaker_embedding.hpp"

#include <string_view>
#include <utility>

#include "engine/event_loop/loop_requests_definitions.hpp"
#include "error_stack/intake.hpp"
#include "log/log.hpp"
#include "runtime/blocking.hpp"
#include "runtime/error_adapters.hpp"
#include "wespeaker/projection.hpp"
#include "wespeaker/speaker_engine.hpp"

namespace razuvod::engine {
namespace {

constexpr std::string_view SPEAKER_EMBEDDING_LOG_TARGET =
    "razuvod_engine::engine::event_loop::speaker_embedding";
// The model this loop runs; its 512-value embeddings are projected to 256.
constexpr WeSpeakerModelType MODEL_TYPE = WeSpeakerModelType::VoxCelebEcapaTdnn512;

}  // namespace

SpeakerEmbeddingEventLoopState::SpeakerEmbeddingEventLoopState() = default;
SpeakerEmbeddingEventLoopState::SpeakerEmbeddingEventLoopState(
    SpeakerEmbeddingEventLoopState&&) noexcept = default;
SpeakerEmbeddingEventLoopState& SpeakerEmbeddingEventLoopState::operator=(
    SpeakerEmbeddingEventLoopState&&) noexcept = default;
SpeakerEmbeddingEventLoopState::~SpeakerEmbeddingEventLoopState() = default;

bool SpeakerEmbeddingEventLoopState::accept(
    SpeakerEmbeddingEvent event, rt::MailboxReceiver<SpeakerEmbeddingEvent>& /*receiver*/,
    TaskAssignerCounter& counter) {
    return serve_request(std::move(event), counter, [this](auto request, LoopRequestContext& loop) {
        return handle(std::move(request), loop);
    });
}

Result<void> SpeakerEmbeddingEventLoopState::start_speaker_engine(Location where) {
    RZ_INFO(SPEAKER_EMBEDDING_LOG_TARGET, "Starting SpeakerEngine");
    speaker_engine_ =
        std::make_unique<SpeakerEngine>(RZ_TRY(SpeakerEngine::from_type(MODEL_TYPE, where)));
    return {};
}

Result<std::vector<float>> SpeakerEmbeddingEventLoopState::get_embedding(
    std::span<const float> samples, Location where) {
    if (!speaker_engine_) {
        return std::vector<float>(PROJECTED_SIZE, 0.0f);
    }
    auto embedding = speaker_engine_->get_embedding(samples);
    if (!embedding) {
        return std::unexpected(to_error_stack(std::move(embedding).error(), where));
    }
    if (embedding->size() == PROJECTED_SIZE) {
        return *std::move(embedding);
    }
    return project_to_256(*embedding);
}

Result<std::vector<float>> SpeakerEmbeddingEventLoopState::handle(
    SpeakerEmbeddingEvent::GetEmbedding request, LoopRequestContext& /*loop*/) {
    if (!speaker_engine_) {
        if (auto started = start_speaker_engine(); !started) {
            // The next request tries to start the model again.
            return std::unexpected(add_caller(std::move(started)).error());
        }
    }
    // The state and the samples move to the blocking pool and come back with the result, so
    // the model never runs on the loop's task and nothing else can reach it meanwhile.
    auto task = rt::spawn_blocking(
        [state = std::move(*this), samples = std::move(request.samples)]() mutable {
            Result<std::vector<float>> embedding = state.get_embedding(samples);
            return std::pair{std::move(state), std::move(embedding)};
        });
    auto joined = task.join();
    if (!joined) {
        // The state went down with the task: the next request starts the model again.
        speaker_engine_.reset();
        return std::unexpected(to_error_stack(std::move(joined).error()));
    }
    *this = std::move(joined->first);
    return add_caller(std::move(joined->second));
}

Result<void> SpeakerEmbeddingEventLoopState::handle(SpeakerEmbeddingEvent::Finish /*request*/,
                                                    LoopRequestContext& loop) {
    RZ_INFO(SPEAKER_EMBEDDING_LOG_TARGET, "Finishing SpeakerEngine");
    speaker_engine_.reset();
    loop.end_loop = true;
    return {};
}

RZ_LOOP_CALLER_DEFINITIONS(RZ_SPEAKER_EMBEDDING_REQUESTS, SpeakerEmbeddingEventSender)

}  // namespace razuvod::engine
