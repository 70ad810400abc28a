#include "engine/event_loop/proofreading.hpp"

#include <cstddef>
#include <string_view>
#include <utility>

#include "engine/event_loop/loop_requests_definitions.hpp"
#include "log/log.hpp"

namespace razuvod::engine {
namespace {

constexpr std::string_view TARGET = "razuvod_engine::engine::event_loop::proofreading";

// Shorter texts (in UTF-8 bytes) are too short to punctuate.
constexpr std::size_t MIN_PROOFREAD_BYTES = 5;

// Stands in for the punctuation model until it is built: every text comes back unchanged.
class UnchangedTextModel final : public JapanesePunctuationModel {
  public:
    Result<std::string> run_punctuation_modifier(std::string text) override { return text; }
};

}  // namespace

Result<std::unique_ptr<JapanesePunctuationModel>> load_japanese_punctuation_model() {
    return std::make_unique<UnchangedTextModel>();
}

ProofreadingEventLoopState::ProofreadingEventLoopState()
    : ProofreadingEventLoopState(&load_japanese_punctuation_model) {}

ProofreadingEventLoopState::ProofreadingEventLoopState(JapanesePunctuationModelLoader loader)
    : loader_(std::move(loader)) {}

ProofreadingEventLoopState::ProofreadingEventLoopState(ProofreadingEventLoopState&&) noexcept =
    default;
ProofreadingEventLoopState& ProofreadingEventLoopState::operator=(
    ProofreadingEventLoopState&&) noexcept = default;
ProofreadingEventLoopState::~ProofreadingEventLoopState() = default;

bool ProofreadingEventLoopState::accept(ProofreadingEvent event,
                                        rt::MailboxReceiver<ProofreadingEvent>& /*receiver*/,
                                        TaskAssignerCounter& counter) {
    return serve_request(std::move(event), counter, [this](auto request, LoopRequestContext& loop) {
        return handle(std::move(request), loop);
    });
}

Result<void> ProofreadingEventLoopState::finish() {
    model_.reset();
    return {};
}

Result<void> ProofreadingEventLoopState::start(Location where) {
    model_ = RZ_TRY_AT(where, loader_());
    return {};
}

Result<std::string> ProofreadingEventLoopState::proofread_ja(std::string text, Location where) {
    if (!model_ || text.size() < MIN_PROOFREAD_BYTES) {
        return text;
    }
    return add_caller(model_->run_punctuation_modifier(std::move(text)), where);
}

Result<void> ProofreadingEventLoopState::handle(ProofreadingEvent::Finish /*request*/,
                                                LoopRequestContext& loop) {
    model_.reset();
    loop.end_loop = true;
    return {};
}

Result<std::string> ProofreadingEventLoopState::handle(ProofreadingEvent::ProofreadJa request,
                                                       LoopRequestContext& /*loop*/) {
    if (!model_) {
        // A failed load is not remembered: the next request tries again.
        if (auto started = start(); !started) {
            return std::unexpected(std::move(started).error());
        }
    }
    return proofread_ja(std::move(request.text));
}

RZ_LOOP_CALLER_DEFINITIONS(RZ_PROOFREADING_REQUESTS, ProofreadingEventSender)

Result<void> finish(const ProofreadingEventSender& sender, Location where) {
    RZ_INFO(TARGET, "Finishing Proofreading");
    return request_finish(sender, where);
}

}  // namespace razuvod::engine
