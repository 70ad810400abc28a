#include "engine/event_loop/proofreading.hpp"

#include <cstddef>
#include <string_view>
#include <type_traits>
#include <utility>

#include "log/log.hpp"

namespace razuvod::engine {
namespace {

constexpr std::string_view TARGET = "razuvod_engine::engine::event_loop::proofreading";
constexpr std::string_view SERVICE = "Proofreading";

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
                                        TaskAssignerCounter& /*counter*/) {
    return std::visit(
        [this](auto&& request) {
            using Request = std::decay_t<decltype(request)>;
            handle(std::move(request));
            return std::is_same_v<Request, ProofreadingEvent::Finish>;
        },
        std::move(event.request));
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

void ProofreadingEventLoopState::handle(ProofreadingEvent::Finish request) {
    model_.reset();
    // A requester that stopped waiting is no concern of the loop's.
    static_cast<void>(request.reply.send(Result<void>()));
}

void ProofreadingEventLoopState::handle(ProofreadingEvent::ProofreadJa request) {
    if (!model_) {
        // A failed load is not remembered: the next request tries again.
        if (auto started = start(); !started) {
            static_cast<void>(request.reply.send(std::unexpected(std::move(started).error())));
            return;
        }
    }
    static_cast<void>(request.reply.send(proofread_ja(std::move(request.text))));
}

Result<void> finish(const ProofreadingEventSender& sender, Location where) {
    RZ_INFO(TARGET, "Finishing Proofreading");
    return sender.request<void>(
        SERVICE,
        [](rt::OneshotSender<Result<void>> reply) {
            return ProofreadingEvent{ProofreadingEvent::Finish{std::move(reply)}};
        },
        where);
}

Result<std::string> proofread_ja(const ProofreadingEventSender& sender, std::string text,
                                 Location where) {
    return sender.request<std::string>(
        SERVICE,
        [&](rt::OneshotSender<Result<std::string>> reply) {
            return ProofreadingEvent{
                ProofreadingEvent::ProofreadJa{std::move(text), std::move(reply)}};
        },
        where);
}

}  // namespace razuvod::engine
