/*
 * Puts the glossary database behind an event loop, so that its operations run one after another on
 * the loop's side. Each free function packs its arguments and a reply into a request, queues it
 * and blocks until the answer arrives. On the other side accept() passes the request to the
 * handler, which calls the matching database operation and sends its result back. A new operation
 * needs a request type, a handler overload and a free function here.
 */
#include "engine/event_loop/glossary_database.hpp"

#include <string_view>
#include <utility>

namespace razuvod::engine {
namespace {

using namespace glossary_request;

// Names the service in the NotAvailable error that callers get once the loop has stopped
// receiving.
constexpr std::string_view SERVICE = "GlossaryDatabase";

// Answers a request. A requester that stopped waiting is no concern of the loop's.
template <class T>
void answer(Reply<T>& reply, Result<T>&& result) {
    (void)reply.send(std::move(result));
}

// Runs the operation each request names on the loop's database. The operations record this
// call site on failure.
struct RequestHandler {
    // Only borrowed: the handler is a temporary that accept() builds for one visit, while the
    // database belongs to the loop state.
    GlossaryDatabase& db;

    // std::visit needs an overload for every request type, so a type added without one fails to
    // compile. The request is taken by non-const reference because sending uses up its reply.
    void operator()(CreateGroup& r) { answer(r.reply, db.create_group(r.name)); }
    void operator()(GetAllGroups& r) { answer(r.reply, db.get_all_groups()); }
    void operator()(DeleteGroup& r) { answer(r.reply, db.delete_group(r.group_id)); }
    void operator()(AddTerm& r) { answer(r.reply, db.add_term(r.term)); }
    void operator()(UpdateTerm& r) { answer(r.reply, db.update_term(r.term_id, r.term)); }
    void operator()(DeleteTerm& r) { answer(r.reply, db.delete_term(r.term_id)); }
    void operator()(GetTermsByGroup& r) { answer(r.reply, db.get_terms_by_group(r.group_ids)); }
    void operator()(GetAllTerms& r) { answer(r.reply, db.get_all_terms()); }
    void operator()(GetTermById& r) { answer(r.reply, db.get_term_by_id(r.term_id)); }
    void operator()(AddMistake& r) { answer(r.reply, db.add_mistake(r.term_id, r.mistake)); }
    void operator()(DeleteMistake& r) { answer(r.reply, db.delete_mistake(r.term_id, r.mistake)); }
    void operator()(GetMistakesByTermId& r) {
        answer(r.reply, db.get_mistakes_by_term_id(r.term_id));
    }
    void operator()(GetAllMistakes& r) { answer(r.reply, db.get_all_mistakes()); }
    void operator()(GetMistakesByGroupIds& r) {
        answer(r.reply, db.get_mistakes_by_group_ids(r.group_ids));
    }
    // The text, the groups and the LLM switch go to the database unchanged. The loop takes no
    // other request until this call returns, so a slow detection delays everything queued behind
    // it.
    void operator()(DetectMistakesInText& r) {
        answer(r.reply, db.detect_mistakes_in_text(r.text, r.group_ids, r.use_llm));
    }
    void operator()(DetectSimpleMistakesInText& r) {
        answer(r.reply, db.detect_simple_mistakes_in_text(r.text, r.group_ids));
    }
};

// Queues the request that `make` builds around the reply and waits for the answer.
template <class T, class Make>
Result<T> ask(const GlossaryDatabaseEventSender& sender, Make&& make, Location where) {
    // request() calls this lambda before it returns, so capturing by reference is sound here and
    // in the functions below. The event is built before the queue is tried, so arguments moved
    // into it are used up even when the loop has gone. Never call this from the loop's own
    // handler: it would wait for an answer that only the blocked loop could give.
    return sender.request<T>(
        SERVICE, [&](Reply<T> reply) { return GlossaryDatabaseEvent{make(std::move(reply))}; },
        where);
}

}  // namespace

bool GlossaryDatabaseEventLoopState::accept(
    GlossaryDatabaseEvent event, rt::MailboxReceiver<GlossaryDatabaseEvent>& /*receiver*/,
    TaskAssignerCounter& /*counter*/) {
    // The visit finishes the operation and sends the reply before accept() returns, so requests
    // are answered in queue order.
    std::visit(RequestHandler{database_}, event.request);
    // The same for every request: none of them is a request to finish, unlike the audio pipeline's
    // Finish, for which accept() returns true.
    return false;
}

// The name is taken by value and moved into the request, so the queued event owns its text and
// refers to nothing of the caller's.
Result<std::int64_t> create_group(const GlossaryDatabaseEventSender& sender, std::string name,
                                  Location where) {
    return ask<std::int64_t>(
        sender,
        [&](Reply<std::int64_t> reply) {
            return CreateGroup{std::move(name), std::move(reply)};
        },
        where);
}

Result<std::vector<GlossaryGroup>> get_all_groups(const GlossaryDatabaseEventSender& sender,
                                                  Location where) {
    return ask<std::vector<GlossaryGroup>>(
        sender,
        [](Reply<std::vector<GlossaryGroup>> reply) { return GetAllGroups{std::move(reply)}; },
        where);
}

Result<void> delete_group(const GlossaryDatabaseEventSender& sender, std::int64_t group_id,
                          Location where) {
    return ask<void>(
        sender,
        [&](Reply<void> reply) {
            return DeleteGroup{group_id, std::move(reply)};
        },
        where);
}

// The number returned is the one the database operation gives, passed through without change.
Result<std::int64_t> add_term(const GlossaryDatabaseEventSender& sender, GlossaryTerm term,
                              Location where) {
    return ask<std::int64_t>(
        sender,
        [&](Reply<std::int64_t> reply) {
            return AddTerm{std::move(term), std::move(reply)};
        },
        where);
}

// The id travels beside the term and both reach the database as given; nothing here compares them.
Result<void> update_term(const GlossaryDatabaseEventSender& sender, std::int64_t term_id,
                         GlossaryTerm term, Location where) {
    return ask<void>(
        sender,
        [&](Reply<void> reply) {
            return UpdateTerm{term_id, std::move(term), std::move(reply)};
        },
        where);
}

Result<void> delete_term(const GlossaryDatabaseEventSender& sender, std::int64_t term_id,
                         Location where) {
    return ask<void>(
        sender,
        [&](Reply<void> reply) {
            return DeleteTerm{term_id, std::move(reply)};
        },
        where);
}

// The list of groups is not checked here. An empty one is queued like any other, and its meaning
// is left to the database operation.
Result<std::vector<GlossaryTerm>> get_terms_by_group(const GlossaryDatabaseEventSender& sender,
                                                     std::vector<std::int64_t> group_ids,
                                                     Location where) {
    return ask<std::vector<GlossaryTerm>>(
        sender,
        [&](Reply<std::vector<GlossaryTerm>> reply) {
            return GetTermsByGroup{std::move(group_ids), std::move(reply)};
        },
        where);
}

Result<std::vector<GlossaryTerm>> get_all_terms(const GlossaryDatabaseEventSender& sender,
                                                Location where) {
    return ask<std::vector<GlossaryTerm>>(
        sender,
        [](Reply<std::vector<GlossaryTerm>> reply) { return GetAllTerms{std::move(reply)}; },
        where);
}

// Two layers to test: the outer Result tells whether the request and the query succeeded, the
// inner optional whether a term came back. An empty optional is a success, not an error.
Result<std::optional<GlossaryTerm>> get_term_by_id(const GlossaryDatabaseEventSender& sender,
                                                   std::int64_t term_id, Location where) {
    return ask<std::optional<GlossaryTerm>>(
        sender,
        [&](Reply<std::optional<GlossaryTerm>> reply) {
            return GetTermById{term_id, std::move(reply)};
        },
        where);
}

Result<void> add_mistake(const GlossaryDatabaseEventSender& sender, std::int64_t term_id,
                         std::string mistake, Location where) {
    return ask<void>(
        sender,
        [&](Reply<void> reply) {
            // Request fields are filled by position, so their order here must follow the
            // declaration, with the reply last.
            return AddMistake{term_id, std::move(mistake), std::move(reply)};
        },
        where);
}

Result<void> delete_mistake(const GlossaryDatabaseEventSender& sender, std::int64_t term_id,
                            std::string mistake, Location where) {
    return ask<void>(
        sender,
        [&](Reply<void> reply) {
            return DeleteMistake{term_id, std::move(mistake), std::move(reply)};
        },
        where);
}

// Yields bare strings, since the caller already named the term; the functions that cover many
// terms return TermMistake entries instead.
Result<std::vector<std::string>> get_mistakes_by_term_id(const GlossaryDatabaseEventSender& sender,
                                                         std::int64_t term_id, Location where) {
    return ask<std::vector<std::string>>(
        sender,
        [&](Reply<std::vector<std::string>> reply) {
            return GetMistakesByTermId{term_id, std::move(reply)};
        },
        where);
}

Result<std::vector<TermMistake>> get_all_mistakes(const GlossaryDatabaseEventSender& sender,
                                                  Location where) {
    return ask<std::vector<TermMistake>>(
        sender,
        [](Reply<std::vector<TermMistake>> reply) { return GetAllMistakes{std::move(reply)}; },
        where);
}

Result<std::vector<TermMistake>> get_mistakes_by_group_ids(
    const GlossaryDatabaseEventSender& sender, std::vector<std::int64_t> group_ids,
    Location where) {
    return ask<std::vector<TermMistake>>(
        sender,
        [&](Reply<std::vector<TermMistake>> reply) {
            return GetMistakesByGroupIds{std::move(group_ids), std::move(reply)};
        },
        where);
}

// Returns a list of matches, while the simple variant below returns one string and has no LLM
// switch. The two results are not interchangeable.
Result<std::vector<GlossaryMatch>> detect_mistakes_in_text(
    const GlossaryDatabaseEventSender& sender, std::string text,
    std::vector<std::int64_t> group_ids, bool use_llm, Location where) {
    return ask<std::vector<GlossaryMatch>>(
        sender,
        [&](Reply<std::vector<GlossaryMatch>> reply) {
            return DetectMistakesInText{std::move(text), std::move(group_ids), use_llm,
                                        std::move(reply)};
        },
        where);
}

Result<std::string> detect_simple_mistakes_in_text(const GlossaryDatabaseEventSender& sender,
                                                   std::string text,
                                                   std::vector<std::int64_t> group_ids,
                                                   Location where) {
    return ask<std::string>(
        sender,
        [&](Reply<std::string> reply) {
            // Text and groups are moved, not copied, which is sound because request() runs this
            // lambda only once.
            return DetectSimpleMistakesInText{std::move(text), std::move(group_ids),
                                              std::move(reply)};
        },
        where);
}

}  // namespace razuvod::engine
