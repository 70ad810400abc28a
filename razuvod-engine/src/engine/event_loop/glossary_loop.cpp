#include "engine/event_loop/glossary_loop.hpp"

#include <utility>

#include "engine/event_loop/loop_requests_definitions.hpp"

namespace razuvod::engine {
namespace {

// Runs the database operation each request names. The operations record this call site on
// failure.
struct RunOperation {
    GlossaryDatabase& store;

    RZ_LOOP_STORE_OPERATIONS(RZ_GLOSSARY_REQUESTS, GlossaryDatabaseEvent)

    Result<void> operator()(const GlossaryDatabaseEvent::Finish& /*request*/,
                            LoopRequestContext& loop) const {
        loop.end_loop = true;
        return {};
    }
};

}  // namespace

bool GlossaryDatabaseEventLoopState::accept(
    GlossaryDatabaseEvent event, rt::MailboxReceiver<GlossaryDatabaseEvent>& /*receiver*/,
    TaskAssignerCounter& counter) {
    return serve_request(std::move(event), counter, RunOperation{database_});
}

RZ_LOOP_CALLER_DEFINITIONS(RZ_GLOSSARY_LOOP_REQUESTS, GlossaryDatabaseEventSender)

}  // namespace razuvod::engine
