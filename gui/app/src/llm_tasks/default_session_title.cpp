#include "llm_tasks/default_session_title.hpp"

#include <optional>
#include <string_view>
#include <utility>

#include "engine_setup/log_target.hpp"
#include "events/transcript_wrapper_events.hpp"
#include "events/ui_event.hpp"
#include "facade/engine_slot.hpp"
#include "json/tree.hpp"
#include "llm/answer_bounds.hpp"
#include "llm/completion.hpp"
#include "llm/jinja/template.hpp"
#include "llm/template_context.hpp"
#include "llm/template_resolver.hpp"
#include "llm_tasks/short_title.hpp"
#include "log/log.hpp"
#include "models/ai_model_type.hpp"
#include "services/session/transcript_session.hpp"
#include "transcript/history/history_state.hpp"
#include "util/markdown/plain_text.hpp"

namespace razuvod::app::llm_tasks {
namespace {

using models::AIModelType;
using setup::SETUP_LOG_TARGET;
using transcript::HistoryState;

// The model asked when the primary gives no answer; the templates are also looked up for it,
// whichever model answers.
constexpr AIModelType FALLBACK_MODEL = AIModelType::Gemma4_E4B_IT;

constexpr std::string_view SYSTEM_TEMPLATE = "title/title_from_summary_system.txt";
constexpr std::string_view SYSTEM_DEFAULT =
    "あなたは要約から短いタイトルを日本語で1行だけ生成するアシスタントです。"
    "余計な説明は不要です。";
constexpr std::string_view USER_TEMPLATE = "title/title_from_summary_user.txt";
constexpr std::string_view USER_DEFAULT =
    "以下の最終要約から、内容を端的に表す8〜20文字の日本語タイトルを1行で出力してください。"
    "\n\n{{ text }}";

constexpr std::string_view SKIP_LINE =
    "Skipping default session title generation because a custom title is already set or the "
    "history session is missing";

// Whether the session is held and still carries the title made from its creation time, read
// in the offset stored with that time.
bool has_default_title(const engine::TranscriptSession* session) {
    return session != nullptr &&
           session->title == engine::default_session_title(session->created_at);
}

bool session_has_default_title(HistoryState* history, const std::string& session_id) {
    return history != nullptr && has_default_title(history->write()->get_session(session_id));
}

// The template's text rendered with `context`; the built-in text when the template cannot be
// read, and the text unrendered when it does not render.
std::string prompt_text(std::string_view name, std::string_view built_in,
                        const json::Tree& context) {
    Result<std::string> source = engine::llm::resolve_template_or_default(
        models::ai_model_type_name(FALLBACK_MODEL), name, built_in);
    std::string text = source ? std::move(*source) : std::string(built_in);
    Result<std::string> rendered = engine::llm::jinja::render_template(text, context);
    return rendered ? std::move(*rendered) : std::move(text);
}

engine::llm::CompletionRequest title_request(const std::string& summary) {
    Result<std::string> plain = engine::markdown_to_plain_text(summary);
    const json::Tree context =
        engine::llm::build_common_ctx(plain ? std::move(*plain) : summary, std::nullopt);

    engine::llm::LLMParameters parameters;
    parameters.temperature = 0.0F;
    parameters.repeat_penalty = 1.2F;
    parameters.restrict_han_to_cp932 = true;
    parameters.think = false;
    parameters.max_new_tokens = engine::llm::TITLE_MAX_NEW_TOKENS;

    engine::llm::CompletionRequest request;
    request.parameter = parameters;
    request.system_prompt = prompt_text(SYSTEM_TEMPLATE, SYSTEM_DEFAULT, context);
    request.messages.push_back(
        engine::llm::Message::user(prompt_text(USER_TEMPLATE, USER_DEFAULT, context)));
    return request;
}

// The whole answer, or none when the loop answers with an error (dropped: the caller falls
// back or gives up).
std::optional<std::string> ask(const engine::LLMEventSender& llm,
                               const engine::llm::CompletionRequest& request,
                               std::string_view feature, std::string_view message) {
    RZ_TRACE(SETUP_LOG_TARGET, log::Fields{{"feature", feature}, {"restrict_han_to_cp932", true}},
             "{}", message);
    Result<std::string> answer = engine::prompt(llm, request);
    if (!answer) {
        return std::nullopt;
    }
    return std::move(*answer);
}

std::optional<engine::LLMEventSender> fallback_sender() {
    const engine::EngineSlot::Guard engine = engine::RAZUVOD_ENGINE.lock();
    if (!engine) {
        return std::nullopt;
    }
    return engine->llm_event_sender(FALLBACK_MODEL);
}

// The fallback model's answer, asked under a lease of its own so the loop is not stopped as
// unused meanwhile. A lease that cannot be had does not keep the prompt back.
std::optional<std::string> ask_fallback(const engine::llm::CompletionRequest& request,
                                        const log::Fields& session) {
    RZ_TRACE(SETUP_LOG_TARGET, session,
             "Primary title generation returned no result; trying fallback summarize model");
    const std::optional<engine::LLMEventSender> llm = fallback_sender();
    if (!llm) {
        RZ_TRACE(SETUP_LOG_TARGET, session,
                 "Fallback summarize model sender is not available for default session title "
                 "generation");
        return std::nullopt;
    }
    const Result<engine::TaskAssigner> lease = engine::get_task_assigner(*llm);
    return ask(*llm, request, "title_from_summary:fallback",
               "LLM prompt (title from summary fallback)");
}

}  // namespace

Result<void> generate_default_session_title_from_summary_if_needed(
    AppHandle app, std::string session_id, std::string summary,
    engine::LLMEventSender primary_sender) {
    const log::Fields session{{"session_id", session_id}};
    HistoryState* history = app.state->get<HistoryState>();
    if (!session_has_default_title(history, session_id)) {
        RZ_TRACE(SETUP_LOG_TARGET, session, "{}", SKIP_LINE);
        return {};
    }
    RZ_DEBUG(SETUP_LOG_TARGET, session, "Generating default session title from final summary");

    const engine::llm::CompletionRequest request = title_request(summary);
    std::optional<std::string> answer = ask(primary_sender, request, "title_from_summary:primary",
                                            "LLM prompt (title from summary)");
    // An empty or useless answer is still an answer: only a failed request falls back.
    if (!answer) {
        answer = ask_fallback(request, session);
    }
    const std::optional<std::string> title = answer ? make_short_title(*answer) : std::nullopt;
    if (!title) {
        RZ_TRACE(SETUP_LOG_TARGET, session,
                 "Default session title generation produced no usable title");
        return {};
    }

    RZ_DEBUG(SETUP_LOG_TARGET, log::Fields{{"session_id", session_id}, {"new_title", *title}},
             "Updated default session title from final summary");
    const HistoryState::WriteGuard manager = history->write();
    engine::TranscriptSession* held = manager->get_session_mut(session_id);
    // The user may have named the session while the model answered: that title stays.
    if (!has_default_title(held)) {
        RZ_TRACE(SETUP_LOG_TARGET, session, "{}", SKIP_LINE);
        return {};
    }
    held->title = *title;
    RZ_TRY(manager->save_session(session_id));
    (void)events::emit(app, events::TranscriptHistoryUpdatedEvent{});
    return {};
}

}  // namespace razuvod::app::llm_tasks
