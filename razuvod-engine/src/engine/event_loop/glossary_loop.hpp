#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "engine/event_loop/event_sender.hpp"
#include "engine/event_loop/loop_requests.hpp"
#include "engine/event_loop/task_assigner.hpp"
#include "error_stack/result.hpp"
#include "runtime/mailbox.hpp"
#include "transcript_data/glossary/glossary_database.hpp"

// The requests of the "GlossaryDatabase" loop, one per operation of GlossaryDatabase: each
// runs the database operation of its caller's name with its arguments (see
// loop_requests.hpp for the columns).
#define RZ_GLOSSARY_REQUESTS(X, loop)                                                             \
    X(loop, CreateGroup, create_group, std::int64_t, (std::string, name))                         \
    X(loop, GetAllGroups, get_all_groups, std::vector<GlossaryGroup>)                             \
    X(loop, DeleteGroup, delete_group, void, (std::int64_t, group_id))                            \
    X(loop, AddTerm, add_term, std::int64_t, (GlossaryTerm, term))                                \
    X(loop, UpdateTerm, update_term, void, (std::int64_t, term_id), (GlossaryTerm, term))         \
    X(loop, DeleteTerm, delete_term, void, (std::int64_t, term_id))                               \
    X(loop, GetTermsByGroup, get_terms_by_group, std::vector<GlossaryTerm>,                       \
      (std::vector<std::int64_t>, group_ids))                                                     \
    X(loop, GetAllTerms, get_all_terms, std::vector<GlossaryTerm>)                                \
    X(loop, GetTermById, get_term_by_id, std::optional<GlossaryTerm>, (std::int64_t, term_id))    \
    X(loop, AddMistake, add_mistake, void, (std::int64_t, term_id), (std::string, mistake))       \
    X(loop, DeleteMistake, delete_mistake, void, (std::int64_t, term_id), (std::string, mistake)) \
    X(loop, GetMistakesByTermId, get_mistakes_by_term_id, std::vector<std::string>,               \
      (std::int64_t, term_id))                                                                    \
    X(loop, GetAllMistakes, get_all_mistakes, std::vector<TermMistake>)                           \
    X(loop, GetMistakesByGroupIds, get_mistakes_by_group_ids, std::vector<TermMistake>,           \
      (std::vector<std::int64_t>, group_ids))                                                     \
    /* With `use_llm` set, only the terms marked use_llm take part; otherwise the others. */      \
    X(loop, DetectMistakesInText, detect_mistakes_in_text, std::vector<GlossaryMatch>,            \
      (std::string, text), (std::vector<std::int64_t>, group_ids), (bool, use_llm))               \
    X(loop, DetectSimpleMistakesInText, detect_simple_mistakes_in_text, std::string,              \
      (std::string, text), (std::vector<std::int64_t>, group_ids))

// The loop's requests: the database operations, and Finish, which answers and ends the loop
// after the answer.
#define RZ_GLOSSARY_LOOP_REQUESTS(X, loop) \
    RZ_GLOSSARY_REQUESTS(X, loop)          \
    X(loop, Finish, finish, void)

namespace razuvod::engine {

struct GlossaryDatabaseEvent {
    static constexpr std::string_view SERVICE = "GlossaryDatabase";
    RZ_LOOP_REQUEST_TYPES(RZ_GLOSSARY_LOOP_REQUESTS)
    Request request;
};

// The loop's sender carries no data of its own.
using GlossaryDatabaseEventData = NoData;
using GlossaryDatabaseEventSender = EventSender<GlossaryDatabaseEvent, GlossaryDatabaseEventData>;

// The loop's state: the glossary database, owned for the loop's whole life. Every request runs
// the operation of the same name on it; a failure goes back to the requester and the loop
// serves on. The database closes when the state is dropped as the loop ends.
class GlossaryDatabaseEventLoopState {
  public:
    explicit GlossaryDatabaseEventLoopState(GlossaryDatabase database)
        : database_(std::move(database)) {}

    bool accept(GlossaryDatabaseEvent event, rt::MailboxReceiver<GlossaryDatabaseEvent>& receiver,
                TaskAssignerCounter& counter);
    // Nothing to finalise: the loop hands out no leases, and the database stays open until
    // the state is dropped.
    Result<void> finish() { return {}; }

  private:
    GlossaryDatabase database_;
};

// The requests on the caller's side: each queues its request (waiting for room) and waits for
// the reply. After the loop has ended they fail with NotAvailable("GlossaryDatabase").
RZ_LOOP_CALLER_DECLARATIONS(RZ_GLOSSARY_LOOP_REQUESTS, GlossaryDatabaseEventSender)

}  // namespace razuvod::engine
