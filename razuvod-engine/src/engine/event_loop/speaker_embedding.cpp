#include "engine/event_loop/speaker_embedding.hpp"

#include <string_view>
#include <type_traits>
#include <utility>

#include "error_stack/intake.hpp"
#include "log/log.hpp"
#include "runtime/blocking.hpp"
#include "runtime/error_adapters.hpp"
#include "wespeaker/projection.hpp"
#include "wespeaker/speaker_engine.hpp"

namespace razuvod::engine {
namespace {

constexpr std::string_view TARGET = "razuvod_engine::engine::event_loop::speaker_embedding";
constexpr std::string_view SERVICE = "SpeakerEmbedding";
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
    TaskAssignerCounter& /*counter*/) {
    return std::visit(
        [this](auto&& request) {
            using Request = std::decay_t<decltype(request)>;
            handle(std::move(request));
            return std::is_same_v<Request, SpeakerEmbeddingEvent::Finish>;
        },
        std::move(event.request));
}

Result<void> SpeakerEmbeddingEventLoopState::start_speaker_engine(Location where) {
    RZ_INFO(TARGET, "Starting SpeakerEngine");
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

void SpeakerEmbeddingEventLoopState::handle(SpeakerEmbeddingEvent::GetEmbedding request) {
    if (!speaker_engine_) {
        if (auto started = start_speaker_engine(); !started) {
            // The next request tries to start the model again.
            static_cast<void>(
                request.reply.send(std::unexpected(add_caller(std::move(started)).error())));
            return;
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
        static_cast<void>(
            request.reply.send(std::unexpected(to_error_stack(std::move(joined).error()))));
        return;
    }
    *this = std::move(joined->first);
    static_cast<void>(request.reply.send(add_caller(std::move(joined->second))));
}

void SpeakerEmbeddingEventLoopState::handle(SpeakerEmbeddingEvent::Finish request) {
    RZ_INFO(TARGET, "Finishing SpeakerEngine");
    speaker_engine_.reset();
    static_cast<void>(request.reply.send(Result<void>()));
}

Result<std::vector<float>> get_embedding(const SpeakerEmbeddingEventSender& sender,
                                         std::vector<float> samples, Location where) {
    return sender.request<std::vector<float>>(
        SERVICE,
        [&](rt::OneshotSender<Result<std::vector<float>>> reply) {
            return SpeakerEmbeddingEvent{
                SpeakerEmbeddingEvent::GetEmbedding{std::move(samples), std::move(reply)}};
        },
        where);
}

Result<void> finish(const SpeakerEmbeddingEventSender& sender, Location where) {
    return sender.request<void>(
        SERVICE,
        [](rt::OneshotSender<Result<void>> reply) {
            return SpeakerEmbeddingEvent{SpeakerEmbeddingEvent::Finish{std::move(reply)}};
        },
        where);
}

}  // namespace razuvod::engine
