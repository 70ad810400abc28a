#include "llm_tasks/default_session_title.hpp"

#include <utility>

namespace razuvod::app::llm_tasks {

Result<void> generate_default_session_title_from_summary_if_needed(
    AppHandle app, std::string session_id, std::string summary,
    engine::LLMEventSender primary_sender) {
    (void)app;
    (void)session_id;
    (void)summary;
    (void)primary_sender;
    return {};
}

}  // namespace razuvod::app::llm_tasks
