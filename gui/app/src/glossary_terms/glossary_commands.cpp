/*
 * Carries glossary requests from the commands to the engine's loop. A request is a lambda that
 * takes a sender; a shared helper locks the engine, fetches the sender and runs the lambda, or
 * gives nothing when there is no loop. Two wrappers decide what that nothing means: an empty list
 * for reads, an error for edits. A third wrapper adapts edits that have no value to return.
 */
#include "glossary_terms/glossary_commands.hpp"

#include <optional>
#include <type_traits>
#include <utility>

#include "engine/event_loop/glossary_loop.hpp"
#include "error/engine_error.hpp"
#include "error/process_result.hpp"
#include "facade/engine_slot.hpp"

namespace razuvod::app::commands::bodies {
namespace {

using engine::GlossaryDatabaseEventSender;

// Runs `request` on a copy of the engine's glossary sender while the engine stays locked; none
// when there is no engine or no glossary loop. The copy goes before the lock is released.
template <class Request>
auto ask_glossary_loop(Request&& request)
    -> std::optional<std::invoke_result_t<Request&, const GlossaryDatabaseEventSender&>> {
    const engine::EngineSlot::Guard engine = engine::RAZUVOD_ENGINE.lock();
    if (!engine) {
        return std::nullopt;
    }
    const std::optional<GlossaryDatabaseEventSender> sender = engine->glossary_database();
    if (!sender) {
        return std::nullopt;
    }
    // The result is built before the locals go, so the request has finished and its answer is
    // complete before the engine is unlocked.
    return request(*sender);
}

// A list: empty while there is no glossary loop.
template <class Request>
auto list_or_empty(Request&& request) {
    using Answer = std::invoke_result_t<Request&, const GlossaryDatabaseEventSender&>;
    return process_result_async([&]() -> Answer {
        // Only the missing loop becomes an empty list; a request that ran and failed is a filled
        // optional holding an error, so value_or passes that error on.
        return ask_glossary_loop(request).value_or(typename Answer::value_type{});
    });
}

// An edit: EngineNotInitialized while there is no glossary loop.
template <class Request>
auto edit(Request&& request, Location where = std::source_location::current()) {
    using Answer = std::invoke_result_t<Request&, const GlossaryDatabaseEventSender&>;
    return process_result_async([&]() -> Answer {
        auto answer = ask_glossary_loop(request);
        if (!answer) {
            return fail(engine::EngineError::engine_not_initialized(), where);
        }
        // The optional is known to be filled here, and what it holds may itself be a failure,
        // which goes through unchanged.
        return std::move(*answer);
    });
}

// The unit answer of the commands whose request answers nothing.
template <class Request>
auto edit_answering_unit(Request&& request, Location where = std::source_location::current()) {
    return edit(
        [&](const GlossaryDatabaseEventSender& sender) -> Result<Unit> {
            // A failed request returns early with its error; only success reaches the unit value.
            RZ_TRY(request(sender));
            return Unit{};
        },
        where);
}

}  // namespace

bool transcript_is_glossary_database_available() {
    const engine::EngineSlot::Guard engine = engine::RAZUVOD_ENGINE.lock();
    // The guard is tested first, since without an engine there is nothing to ask for a sender.
    return engine && engine->glossary_database().has_value();
}

CommandResult<List<GlossaryGroup>> transcript_get_all_glossary_groups() {
    return list_or_empty(
        [](const GlossaryDatabaseEventSender& sender) { return engine::get_all_groups(sender); });
}

CommandResult<List<GlossaryTerm>> transcript_get_all_glossary_terms() {
    return list_or_empty(
        [](const GlossaryDatabaseEventSender& sender) { return engine::get_all_terms(sender); });
}

CommandResult<I64> transcript_create_glossary_group(Text name) {
    return edit([&](const GlossaryDatabaseEventSender& sender) {
        // ask_glossary_loop runs the request at most once, so the captured name can be moved out;
        // a repeated run would send a moved-from text.
        return engine::create_group(sender, std::move(name));
    });
}

CommandResult<Unit> transcript_delete_glossary_group(I64 group_id) {
    return edit_answering_unit([&](const GlossaryDatabaseEventSender& sender) {
        return engine::delete_group(sender, group_id);
    });
}

CommandResult<I64> transcript_add_glossary_term(GlossaryTerm term) {
    return edit([&](const GlossaryDatabaseEventSender& sender) {
        return engine::add_term(sender, std::move(term));
    });
}

CommandResult<Unit> transcript_update_glossary_term(I64 id, GlossaryTerm term) {
    return edit_answering_unit([&](const GlossaryDatabaseEventSender& sender) {
        return engine::update_term(sender, id, std::move(term));
    });
}

CommandResult<Unit> transcript_delete_glossary_term(I64 id) {
    return edit_answering_unit(
        [&](const GlossaryDatabaseEventSender& sender) { return engine::delete_term(sender, id); });
}

CommandResult<List<GlossaryTerm>> transcript_get_glossary_terms_by_group(List<I64> group_ids) {
    return list_or_empty([&](const GlossaryDatabaseEventSender& sender) {
        return engine::get_terms_by_group(sender, std::move(group_ids));
    });
}

}  // namespace razuvod::app::commands::bodies
