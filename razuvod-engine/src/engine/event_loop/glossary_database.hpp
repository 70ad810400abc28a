#pragma once

#include <cstdint>
#include <optional>
#include <source_location>
#include <string>
#include <variant>
#include <vector>

#include "engine/event_loop/event_sender.hpp"
#include "engine/event_loop/task_assigner.hpp"
#include "error_stack/result.hpp"
#include "runtime/mailbox.hpp"
#include "runtime/oneshot.hpp"
#include "transcribe/glossary/glossary_database.hpp"

namespace razuvod::engine {

// The requests of the "GlossaryDatabase" loop: one per glossary operation, carrying the
// operation's arguments and the reply of its result.
namespace glossary_request {

template <class T>
using Reply = rt::OneshotSender<Result<T>>;

struct CreateGroup {
    std::string name;
    Reply<std::int64_t> reply;
};
struct GetAllGroups {
    Reply<std::vector<GlossaryGroup>> reply;
};
struct DeleteGroup {
    std::int64_t group_id;
    Reply<void> reply;
};
struct AddTerm {
    GlossaryTerm term;
    Reply<std::int64_t> reply;
};
struct UpdateTerm {
    std::int64_t term_id;
    GlossaryTerm term;
    Reply<void> reply;
};
struct DeleteTerm {
    std::int64_t term_id;
    Reply<void> reply;
};
struct GetTermsByGroup {
    std::vector<std::int64_t> group_ids;
    Reply<std::vector<GlossaryTerm>> reply;
};
struct GetAllTerms {
    Reply<std::vector<GlossaryTerm>> reply;
};
struct GetTermById {
    std::int64_t term_id;
    Reply<std::optional<GlossaryTerm>> reply;
};
struct AddMistake {
    std::int64_t term_id;
    std::string mistake;
    Reply<void> reply;
};
struct DeleteMistake {
    std::int64_t term_id;
    std::string mistake;
    Reply<void> reply;
};
struct GetMistakesByTermId {
    std::int64_t term_id;
    Reply<std::vector<std::string>> reply;
};
struct GetAllMistakes {
    Reply<std::vector<TermMistake>> reply;
};
struct GetMistakesByGroupIds {
    std::vector<std::int64_t> group_ids;
    Reply<std::vector<TermMistake>> reply;
};
struct DetectMistakesInText {
    std::string text;
    std::vector<std::int64_t> group_ids;
    bool use_llm;
    Reply<std::vector<GlossaryMatch>> reply;
};
struct DetectSimpleMistakesInText {
    std::string text;
    std::vector<std::int64_t> group_ids;
    Reply<std::string> reply;
};

}  // namespace glossary_request

using GlossaryDatabaseEventGenerated = std::variant<
    glossary_request::CreateGroup, glossary_request::GetAllGroups, glossary_request::DeleteGroup,
    glossary_request::AddTerm, glossary_request::UpdateTerm, glossary_request::DeleteTerm,
    glossary_request::GetTermsByGroup, glossary_request::GetAllTerms, glossary_request::GetTermById,
    glossary_request::AddMistake, glossary_request::DeleteMistake,
    glossary_request::GetMistakesByTermId, glossary_request::GetAllMistakes,
    glossary_request::GetMistakesByGroupIds, glossary_request::DetectMistakesInText,
    glossary_request::DetectSimpleMistakesInText>;

struct GlossaryDatabaseEvent {
    GlossaryDatabaseEventGenerated request;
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

// The requests on the caller's side, one per operation of GlossaryDatabase: each queues its
// request (waiting for room) and waits for the reply. After the loop has ended they fail with
// NotAvailable("GlossaryDatabase").

Result<std::int64_t> create_group(const GlossaryDatabaseEventSender& sender, std::string name,
                                  Location where = std::source_location::current());
Result<std::vector<GlossaryGroup>> get_all_groups(const GlossaryDatabaseEventSender& sender,
                                                  Location where = std::source_location::current());
Result<void> delete_group(const GlossaryDatabaseEventSender& sender, std::int64_t group_id,
                          Location where = std::source_location::current());
Result<std::int64_t> add_term(const GlossaryDatabaseEventSender& sender, GlossaryTerm term,
                              Location where = std::source_location::current());
Result<void> update_term(const GlossaryDatabaseEventSender& sender, std::int64_t term_id,
                         GlossaryTerm term, Location where = std::source_location::current());
Result<void> delete_term(const GlossaryDatabaseEventSender& sender, std::int64_t term_id,
                         Location where = std::source_location::current());
Result<std::vector<GlossaryTerm>> get_terms_by_group(
    const GlossaryDatabaseEventSender& sender, std::vector<std::int64_t> group_ids,
    Location where = std::source_location::current());
Result<std::vector<GlossaryTerm>> get_all_terms(const GlossaryDatabaseEventSender& sender,
                                                Location where = std::source_location::current());
Result<std::optional<GlossaryTerm>> get_term_by_id(
    const GlossaryDatabaseEventSender& sender, std::int64_t term_id,
    Location where = std::source_location::current());
Result<void> add_mistake(const GlossaryDatabaseEventSender& sender, std::int64_t term_id,
                         std::string mistake, Location where = std::source_location::current());
Result<void> delete_mistake(const GlossaryDatabaseEventSender& sender, std::int64_t term_id,
                            std::string mistake, Location where = std::source_location::current());
Result<std::vector<std::string>> get_mistakes_by_term_id(
    const GlossaryDatabaseEventSender& sender, std::int64_t term_id,
    Location where = std::source_location::current());
Result<std::vector<TermMistake>> get_all_mistakes(const GlossaryDatabaseEventSender& sender,
                                                  Location where = std::source_location::current());
Result<std::vector<TermMistake>> get_mistakes_by_group_ids(
    const GlossaryDatabaseEventSender& sender, std::vector<std::int64_t> group_ids,
    Location where = std::source_location::current());
// With `use_llm` set, only the terms marked use_llm take part; otherwise only the others.
Result<std::vector<GlossaryMatch>> detect_mistakes_in_text(
    const GlossaryDatabaseEventSender& sender, std::string text,
    std::vector<std::int64_t> group_ids, bool use_llm,
    Location where = std::source_location::current());
Result<std::string> detect_simple_mistakes_in_text(
    const GlossaryDatabaseEventSender& sender, std::string text,
    std::vector<std::int64_t> group_ids, Location where = std::source_location::current());

}  // namespace razuvod::engine
