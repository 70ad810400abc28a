/*
 * Answers requests to punctuate Japanese text, giving the text back unchanged when the model can't
 * be used. The caller functions queue a request, accept passes it to the matching handle overload,
 * and the ProofreadJa handler loads a model if none is held before it calls proofread_ja. The
 * model and load_failed_ carry over from one request to the next. Errors of loading or inference
 * go to the error collector, not to the requester.
 */
#include "engine/event_loop/proofreading.hpp"

#include <cstddef>
#include <string_view>
#include <utility>

#include "engine/error_collector.hpp"
#include "engine/event_loop/loop_requests_definitions.hpp"
#include "error/optional_model_missing.hpp"
#include "log/log.hpp"
#include "proofreading/bert_inference.hpp"

namespace razuvod::engine {
namespace {

constexpr std::string_view PROOFREADING_LOG_TARGET =
    "razuvod_engine::engine::event_loop::proofreading";

// Shorter texts (in UTF-8 bytes) are too short to punctuate.
constexpr std::size_t MIN_PROOFREAD_BYTES = 5;

class EmbeddedPunctuationModel final : public JapanesePunctuationModel {
  public:
    explicit EmbeddedPunctuationModel(proofreading::BertInference model)
        : model_(std::move(model)) {}

    Result<std::string> run_punctuation_modifier(std::string text) override {
        // The qualified name is needed: unqualified, it would find this method and not the free
        // function.
        return proofreading::run_punctuation_modifier(model_, text);
    }

  private:
    proofreading::BertInference model_;
};

}  // namespace

Result<std::unique_ptr<JapanesePunctuationModel>> load_japanese_punctuation_model() {
    auto model = RZ_TRY(proofreading::BertInference::load_embedded(
        std::string(proofreading::PUNCTUATION_MODEL_NAME),
        proofreading::default_mask_insertion_rules(), proofreading::PUNCTUATION_TEMPERATURE));
    return std::make_unique<EmbeddedPunctuationModel>(std::move(model));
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
    // The lambda is generic so that overload resolution on the concrete request type picks the
    // handler.
    return serve_request(std::move(event), counter, [this](auto request, LoopRequestContext& loop) {
        return handle(std::move(request), loop);
    });
}

Result<void> ProofreadingEventLoopState::finish() {
    model_.reset();
    return {};
}

Result<void> ProofreadingEventLoopState::start(Location where) {
    // The loader finishes before the assignment frees a held model, so a failure returns early
    // with the old model in place, and a reload briefly holds both.
    model_ = RZ_TRY_AT(where, loader_());
    return {};
}

Result<std::string> ProofreadingEventLoopState::proofread_ja(std::string text, Location where) {
    // The size counts bytes: one kana takes 3 and comes back as is, two take 6 and reach the
    // model.
    if (!model_ || text.size() < MIN_PROOFREAD_BYTES) {
        return text;
    }
    return add_caller(model_->run_punctuation_modifier(std::move(text)), where);
}

Result<void> ProofreadingEventLoopState::handle(ProofreadingEvent::Finish /*request*/,
                                                LoopRequestContext& loop) {
    model_.reset();
    // Only sets a flag: serve_request sends the answer first, then returns the flag through
    // accept.
    loop.end_loop = true;
    return {};
}

Result<std::string> ProofreadingEventLoopState::handle(ProofreadingEvent::ProofreadJa request,
                                                       LoopRequestContext& /*loop*/) {
    // Only this handler reads or sets load_failed_; a direct call of start() ignores it. After a
    // failed load model_ stays null, so proofread_ja below returns the text unchanged.
    if (!model_ && !load_failed_) {
        if (auto started = start(); !started) {
            load_failed_ = true;
            RZ_WARN(PROOFREADING_LOG_TARGET,
                    "Punctuation model {} not loaded: Japanese texts stay unpunctuated",
                    proofreading::PUNCTUATION_MODEL_NAME);
            ErrorStack error = std::move(started).error();
            // The model is optional: its absence is told once, a broken file is an error.
            if (is_missing_model_file(error)) {
                error =
                    std::move(error).add_error(OptionalModelMissing(OptionalModel::Punctuation));
            }
            RazuvodEngineErrorCollector::static_collect(std::move(error));
        }
    }
    // Passes a copy, because the failure branch still needs the original text for its answer.
    auto punctuated = proofread_ja(request.text);
    if (!punctuated) {
        RazuvodEngineErrorCollector::static_collect(std::move(punctuated).error());
        return std::move(request.text);
    }
    return punctuated;
}

RZ_LOOP_CALLER_DEFINITIONS(RZ_PROOFREADING_REQUESTS, ProofreadingEventSender)

Result<void> finish(const ProofreadingEventSender& sender, Location where) {
    // Logged on the caller's side before the request is queued, so the line appears even if the
    // loop has already ended.
    RZ_INFO(PROOFREADING_LOG_TARGET, "Finishing Proofreading");
    return request_finish(sender, where);
}

}  // namespace razuvod::engine
