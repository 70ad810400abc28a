/*
 * Takes a user's question from the command to its answer in three stages. The first checks the
 * question and stores it with copies of its images. The second gathers history, sources, passages
 * and references, builds the prompt, secures the model and inserts the pending answer row. The
 * last either waits for the whole text or hands everything to the stream tasks, depending on
 * whether the request has a stream key. Database work runs in separate steps with no transaction
 * across the stages, so a failure in a later stage leaves the question stored.
 */
#include "rag_chat/messages/send_message.hpp"

#include <algorithm>
#include <utility>

#include <fmt/format.h>

#include "engine/event_loop/llm/llm_event.hpp"
#include "env/data_dir.hpp"
#include "error/error.hpp"
#include "error_stack/format.hpp"
#include "json/record_form.hpp"
#include "json/verbatim_form.hpp"
#include "json/writer.hpp"
#include "llm/llm_lease.hpp"
#include "log/log.hpp"
#include "models/catalogue.hpp"
#include "models/model_paths.hpp"
#include "rag_chat/answer_prompt.hpp"
#include "rag_chat/attachments/image/image_storage.hpp"
#include "rag_chat/db/db_task.hpp"
#include "rag_chat/db/queries.hpp"
#include "rag_chat/db/timestamp.hpp"
#include "rag_chat/db/write_transaction.hpp"
#include "rag_chat/history_cache.hpp"
#include "rag_chat/messages/answer_stream.hpp"
#include "rag_chat/retrieval/history_turns.hpp"
#include "rag_chat/retrieval/hit_selection.hpp"
#include "rag_chat/retrieval/references.hpp"
#include "rag_chat/retrieval/retrieve.hpp"
#include "rag_chat/searcher_access.hpp"
#include "rag_chat/sources/ingest_progress.hpp"
#include "rag_chat/stream/message_finalization.hpp"
#include "settings/managed_settings.hpp"

namespace razuvod::app::rag_chat::messages {
namespace {

namespace fs = std::filesystem;
namespace llm = engine::llm;
namespace image = attachments::image;
using db::RagImageAttachment;
using db::RagMessage;
using retrieval::SourceRootInfo;

constexpr std::string_view NO_MODEL_CHOSEN = "RAG Chatで使用するモデルを選択してください。";
constexpr std::string_view NO_IMAGE_INPUT =
    "このモデルは画像入力に対応していません。画像を外すか、画像対応モデルを選択してください。";

template <class T>
std::string json_list(const std::vector<T>& list) {
    std::string text;
    json::Writer writer(text);
    json::write_value(writer, list);
    return text;
}

// Keeps an absent list apart from an empty one: no list gives none, while an empty list gives the
// JSON text "[]".
template <class T>
std::optional<std::string> json_list(const std::optional<std::vector<T>>& list) {
    if (!list) {
        return std::nullopt;
    }
    return json_list(*list);
}

// The request's own model wins over the saved setting. Without settings in the app state, or with
// no model chosen there, the user is asked to choose one.
Result<models::AIModelType> resolve_model(const SendMessageRequest& request, const AppHandle& app,
                                          Location where) {
    if (request.model) {
        return *request.model;
    }
    if (auto* settings = app.state->get<ManagedSettings>()) {
        if (const auto chosen = settings->lock()->chat_llm_model) {
            return *chosen;
        }
    }
    return fail(Error::display_to_user(std::string(NO_MODEL_CHOSEN)), where);
}

// The model is installed and takes the images.
Result<void> check_model_and_images(models::AIModelType model,
                                    const std::vector<RagImageAttachment>& images,
                                    const fs::path& data_dir, Location where) {
    const models::ModelCatalogue& catalogue = models::builtin_catalogue();
    if (!models::is_available(catalogue, model, data_dir)) {
        return fail(Error::display_to_user(
                        fmt::format("RAG Chatで使用するモデル（{}）がインストールされていません。",
                                    models::ai_model_type_name(model))),
                    where);
    }
    // A model without image input is refused only if images are attached; a question of text alone
    // passes.
    if (!images.empty() && !models::is_gguf_multimodal(catalogue, model)) {
        return fail(Error::display_to_user(std::string(NO_IMAGE_INPUT)), where);
    }
    return {};
}

// An early look that saves copying images for a chat that does not exist. It holds no lock
// afterwards, so the insert checks again.
Result<void> require_chat(const rag::RagChatDb& db, std::int64_t chat_id, Location where) {
    const bool exists =
        RZ_TRY_AT(where, db::run_db_step(db, [chat_id](sqlite::Connection& connection) {
                      return db::chat_exists(connection, chat_id);
                  }));
    if (!exists) {
        return fail(Error::session_not_found(), where);
    }
    return {};
}

// The record is filled in first and its fields are then bound to the statement, so the returned
// message matches the stored row. It gets its id only once the database step has succeeded.
Result<RagMessage> insert_user_message(const rag::RagChatDb& db, const SendMessageRequest& request,
                                       const std::string& created_at,
                                       const std::vector<RagImageAttachment>& stored_images,
                                       Location where) {
    RagMessage message;
    message.role = db::RagMessageRole::User;
    message.content = request.content;
    message.created_at = created_at;
    message.source_ids = request.source_ids;
    if (request.attachments) {
        message.attached_transcript_histories = request.attachments->transcript_histories;
    }
    // Without images the field stays unset rather than becoming an empty list, so the column
    // receives no list text.
    if (!stored_images.empty()) {
        message.attached_images = stored_images;
    }
    message.id = RZ_TRY_AT(
        where, db::run_db_step(db, [&](sqlite::Connection& connection) -> Result<std::int64_t> {
            sqlite::Transaction transaction = RZ_TRY(db::begin_write_transaction(connection));
            // The chat may have been deleted since the first check. Inside the write transaction
            // no other connection can remove it before the commit.
            if (!RZ_TRY(db::chat_exists(connection, request.chat_id))) {
                return fail(Error::session_not_found());
            }
            RZ_TRY(connection.execute(
                "INSERT INTO rag_messages(chat_id, role, content, created_at, source_ids_json, "
                "attached_transcript_histories_json, attached_images_json) VALUES(?, 'user', ?, "
                "?, ?, ?, ?)",
                request.chat_id, message.content, created_at, json_list(message.source_ids),
                json_list(message.attached_transcript_histories),
                json_list(message.attached_images)));
            // The row id is read directly after the insert, before another statement runs on the
            // connection.
            const std::int64_t id = connection.last_insert_rowid();
            // The chat gets the same time as its new message, and both changes are committed
            // together, so neither is stored without the other.
            RZ_TRY(connection.execute("UPDATE rag_chats SET updated_at = ? WHERE id = ?",
                                      created_at, request.chat_id));
            RZ_TRY(transaction.commit());
            return id;
        }));
    return message;
}

// The cached conversation, or the chat's last earlier messages (without their images) read
// and cached.
Result<std::vector<llm::Message>> chat_history_messages(const rag::RagChatDb& db,
                                                        std::int64_t chat_id,
                                                        std::int64_t question_id, Location where) {
    // A cached entry does not yet hold the question being asked, because a turn is added only when
    // its answer is complete.
    if (auto cached = cached_rag_chat_history(chat_id)) {
        return std::move(cached->messages);
    }
    std::vector<llm::Message> messages = RZ_TRY_AT(
        where, db::run_db_step(
                   db, [&](sqlite::Connection& connection) -> Result<std::vector<llm::Message>> {
                       // "id < ?" leaves out the question just stored, which the request adds
                       // itself in prompt form; otherwise the model would see it twice. The
                       // descending order with a limit selects the newest rows, not the chat's
                       // first ones.
                       sqlite::Statement statement = RZ_TRY(connection.prepare(
                           "SELECT role, content , attached_images_json FROM rag_messages WHERE "
                           "chat_id = ? "
                           "AND id < ? AND role IN ('user','assistant') ORDER BY id DESC LIMIT ?"));
                       RZ_TRY(statement.bind_all(chat_id, question_id, HISTORY_LOAD_LIMIT));
                       std::vector<llm::Message> newest_first;
                       while (RZ_TRY(statement.step())) {
                           const std::string role = RZ_TRY(statement.text_at(0));
                           std::string content = RZ_TRY(statement.text_at(1));
                           newest_first.push_back(
                               role == "user" ? build_user_message(std::move(content), {})
                                              : llm::Message::assistant(std::move(content)));
                       }
                       // Rows 9, 8, 7 become 7, 8, 9: trimming drops from the front and expects
                       // the oldest message there.
                       std::ranges::reverse(newest_first);
                       return newest_first;
                   }));
    // The trimmed history is returned, not the loaded one, so the first question after start-up
    // obeys the same limits as later ones.
    return cache_rag_chat_history(chat_id, std::move(messages)).messages;
}

// A list in the request replaces the chat's own sources for this question. An empty list counts as
// a choice too and leaves nothing to search.
Result<std::vector<std::int64_t>> source_ids_of(const rag::RagChatDb& db,
                                                const SendMessageRequest& request, Location where) {
    if (request.source_ids) {
        return *request.source_ids;
    }
    return RZ_TRY_AT(where, db::run_db_step(db, [&](sqlite::Connection& connection) {
                         return db::get_chat_source_ids(connection, request.chat_id);
                     }));
}

// The sources that can be searched now: folders and meeting records whose ingestion is ready
// and whose corpus needs no rebuild; the rest are skipped without a word. A ready source whose
// folder is gone is skipped with the retrieval's warning and stored as failed, so that the list
// no longer shows it ready; nothing is made in the folder's place.
Result<std::vector<SourceRootInfo>> searchable_roots(const rag::RagChatDb& db,
                                                     const std::vector<std::int64_t>& source_ids,
                                                     Location where) {
    return RZ_TRY_AT(
        where, db::run_db_step(
                   db, [&](sqlite::Connection& connection) -> Result<std::vector<SourceRootInfo>> {
                       std::vector<SourceRootInfo> roots;
                       // Prepared once and run again for each id, so the roots come out in the
                       // order of the ids.
                       sqlite::Statement statement = RZ_TRY(connection.prepare(
                           "SELECT name, type, ingest_status, path FROM rag_sources WHERE id = ?"));
                       for (const std::int64_t id : source_ids) {
                           // SQLite refuses to bind to a statement that has been stepped and not
                           // reset, so the reset has to come before the bind.
                           RZ_TRY(statement.reset());
                           RZ_TRY(statement.bind(1, id));
                           // An id without a row, such as that of a deleted source, is passed over
                           // and does not fail the question.
                           if (!RZ_TRY(statement.step())) {
                               continue;
                           }
                           const std::string name = RZ_TRY(statement.text_at(0));
                           const Result<db::RagSourceType> kind =
                               db::parse_source_type(RZ_TRY(statement.text_at(1)));
                           // An unreadable type is skipped like the audio, video and camera kinds.
                           // The test of the result comes first because the value may be read only
                           // when there is one.
                           if (!kind || (*kind != db::RagSourceType::Folder &&
                                         *kind != db::RagSourceType::MeetingRecord &&
                                         *kind != db::RagSourceType::MeetingRecordCollection)) {
                               continue;
                           }
                           // The null tests stand before the reads of the same columns, so a
                           // source that was never ingested or has no path is skipped before its
                           // text is needed.
                           if (statement.is_null(2) || RZ_TRY(statement.text_at(2)) != "ready" ||
                               statement.is_null(3)) {
                               continue;
                           }
                           const fs::path root = RZ_TRY(statement.text_at(3));
                           if (Result<void> folder = require_source_folder(root); !folder) {
                               retrieval::warn_skipped_root(root, folder.error());
                               // Only this source's row changes, and the loop goes on: one missing
                               // folder does not stop the others from being searched.
                               RZ_TRY(connection.execute(
                                   "UPDATE rag_sources SET ingest_status = ?, ingest_error = ? "
                                   "WHERE id = ?",
                                   db::status_text(db::RagSourceStatus::Error),
                                   sources::failure_reason(folder.error()), id));
                               continue;
                           }
                           // The corpus is examined last, when the folder is known to be usable.
                           if (db::corpus_needs_reindex_or_warn(root)) {
                               continue;
                           }
                           // Name, folder and id stay together because the references are later
                           // built from the hits and these roots.
                           roots.push_back({name, root, id});
                       }
                       return roots;
                   }));
}

// The chosen hits of the question; an empty engine slot answers without passages.
std::vector<razuvod::rag::Hit> chosen_hits(std::int64_t chat_id, const std::string& question,
                                           const std::vector<SourceRootInfo>& roots,
                                           const std::vector<llm::Message>& history) {
    // With nothing to search, the retrieval is not called at all and the question is answered from
    // the conversation alone.
    if (roots.empty()) {
        return {};
    }
    std::vector<fs::path> folders;
    for (const SourceRootInfo& root : roots) {
        folders.push_back(root.root);
    }
    // The history goes in beside the question, so the caller must still hold it at this point.
    Result<std::vector<retrieval::RetrievedRagHit>> hits = retrieval::retrieve_for_source_roots(
        folders, question, retrieval::rag_history_turns(history), retrieval::RETRIEVAL_TOP_K);
    // A failed search costs the answer its passages, not the whole answer: the error is logged and
    // an empty list returned.
    if (!hits) {
        RZ_WARN(MESSAGES_LOG_TARGET,
                log::Fields{{"chat_id", chat_id}, {"error", fmt::format("{}", hits.error())}},
                "RAG chat retrieval failed; answering without references");
        return {};
    }
    return retrieval::select_hits_for_message(std::move(*hits));
}

llm::CompletionRequest answer_request(std::vector<llm::Message> history, const std::string& prompt,
                                      const std::vector<RagImageAttachment>& images) {
    llm::CompletionRequest request;
    // A new history each time: the inference side then compares the prompt with what it holds
    // rather than appending to an earlier conversation with the same id.
    request.chat_history = llm::ChatHistory::from_messages(std::move(history));
    // The current question goes in as a new message, apart from the history. It carries the full
    // prompt and the images, while earlier turns are sent without theirs.
    request.messages.push_back(build_user_message(prompt, images));
    llm::LLMParameters parameters;
    parameters.repeat_penalty = ANSWER_REPEAT_PENALTY;
    parameters.grammar_lazy = false;
    parameters.restrict_han_to_cp932 = false;
    parameters.think = true;
    parameters.max_new_tokens = ANSWER_MAX_NEW_TOKENS;
    request.parameter = std::move(parameters);
    return request;
}

std::vector<std::string> storage_paths(const std::vector<RagImageAttachment>& images) {
    std::vector<std::string> paths;
    for (const RagImageAttachment& image : images) {
        paths.push_back(image.storage_path);
    }
    return paths;
}

// The stored question and what it took with it.
struct AcceptedQuestion {
    models::AIModelType model{};
    // Returned to the caller as the accepted message, in the waiting and the streaming case alike.
    RagMessage question;
    // The prepared images, removed from "pending" once the question is done with them.
    std::vector<std::string> pending_images;
    // Their copies in the chat's folder, which the model sees.
    std::vector<RagImageAttachment> stored_images;
};

// The answer's request to the LLM loop and its empty row.
struct PreparedAnswer {
    // Obtained only after the lease on the model, and the loop to which the answer's request is
    // sent.
    engine::LLMEventSender llm;
    llm::CompletionRequest request;
    // The sources actually consulted for: the request's list, or else the chat's own. The
    // question's row keeps only what the request named.
    std::vector<std::int64_t> source_ids;
    // The references' text, stored with the answer and sent with it; none without references.
    std::optional<json::Verbatim<std::vector<db::RagReference>>> references;
    // Zero until the pending row is inserted; the row's id is what the later finalization steps
    // work on.
    std::int64_t message_id = 0;
    std::string created_at;
};

// The text of the answer's references column; none without references.
std::optional<std::string> references_column(const PreparedAnswer& answer) {
    if (!answer.references) {
        return std::nullopt;
    }
    return answer.references->text();
}

// Every check that may refuse the question, then the question stored with its images copied
// into the chat's folder. A refusal after the model is known removes the prepared images.
Result<AcceptedQuestion> accept_question(const SendMessageRequest& request,
                                         const SendMessageServices& services, Location where) {
    AcceptedQuestion accepted;
    // The model is resolved before the images are looked at, so a failure here leaves them where
    // they are and the user can choose a model and send again.
    accepted.model = RZ_TRY_AT(where, resolve_model(request, services.app, where));
    // Missing attachments and attachments without an image list both come out as an empty list, so
    // the steps below need to test only for emptiness.
    const std::vector<RagImageAttachment> images =
        request.attachments
            ? request.attachments->images.value_or(std::vector<RagImageAttachment>{})
            : std::vector<RagImageAttachment>{};
    // Recorded before the first use of the refusal helper, which reads this list to know what to
    // remove.
    accepted.pending_images = storage_paths(images);
    const std::optional<fs::path> data_dir = env::app_data_dir();
    if (!data_dir) {
        return fail(Error::app_data_directory_not_found(), where);
    }
    // Ends a refusal in one place: the prepared images are removed first, then the error is passed
    // on. The outcome of the removal is ignored, so the caller sees the original reason.
    const auto refused = [&](ErrorStack error) {
        (void)image::cleanup_pending_images(accepted.pending_images);
        return std::unexpected(std::move(error));
    };
    // The checks that write nothing run before the copying, so a refusal here has no copies in the
    // chat's folder to undo.
    if (auto checked = check_model_and_images(accepted.model, images, *data_dir, where); !checked) {
        return refused(std::move(checked.error()));
    }
    // One time serves both the message and the chat's update, so the two agree exactly.
    const std::string created_at = db::now_rfc3339();
    if (auto chat = require_chat(services.db, request.chat_id, where); !chat) {
        return refused(std::move(chat.error()));
    }
    if (!images.empty()) {
        // The prepared images are checked before the first one is copied into the chat's folder.
        if (auto pending = image::check_pending_images(images); !pending) {
            return refused(std::move(pending.error()).add_caller(where));
        }
        Result<std::vector<RagImageAttachment>> copied =
            image::copy_image_attachments(image::chat_image_folder_name(request.chat_id), images);
        if (!copied) {
            return refused(std::move(copied.error()).add_caller(where));
        }
        accepted.stored_images = std::move(*copied);
    }
    Result<RagMessage> inserted =
        insert_user_message(services.db, request, created_at, accepted.stored_images, where);
    // No row refers to the copies when the insert fails, so they are removed here, and the helper
    // then removes the prepared images as well.
    if (!inserted) {
        (void)image::cleanup_chat_images(storage_paths(accepted.stored_images), request.chat_id);
        return refused(std::move(inserted.error()));
    }
    accepted.question = std::move(*inserted);
    return accepted;
}

// The conversation, the chosen passages and their references, the prompt, the model's loop
// and the answer's pending row.
Result<PreparedAnswer> prepare_answer(const SendMessageRequest& request,
                                      const AcceptedQuestion& accepted,
                                      const SendMessageServices& services, Location where) {
    const rag::RagChatDb& db = services.db;
    // Needs the stored question's id to leave that question out of the history. The messages are
    // used for the search below and moved into the request only at the end.
    std::vector<llm::Message> history =
        RZ_TRY_AT(where, chat_history_messages(db, request.chat_id, accepted.question.id, where));
    std::vector<std::int64_t> source_ids = RZ_TRY_AT(where, source_ids_of(db, request, where));
    const std::vector<SourceRootInfo> roots =
        RZ_TRY_AT(where, searchable_roots(db, source_ids, where));
    const std::vector<razuvod::rag::Hit> hits =
        chosen_hits(request.chat_id, request.content, roots, history);
    // Built from the same hits that the prompt receives, with an upper limit on their number.
    std::vector<db::RagReference> references =
        retrieval::build_references_from_hits(hits, roots, MAX_PROMPT_REFERENCES);
    // Only attached transcripts produce a note; without them the prompt builder gets an empty
    // text.
    const std::string note = request.attachments && request.attachments->transcript_histories
                                 ? build_attachment_note(*request.attachments->transcript_histories)
                                 : std::string();
    const std::string prompt = RZ_TRY_AT(
        where, with_context(build_rag_answer_prompt(accepted.model, request.content, hits, note),
                            [] { return "Failed to build RAG chat answer prompt"; }));

    // The lease comes first, since the sender asked for next is the one held for this model.
    // Swapping the two would ask for a sender before the model has been secured.
    RZ_TRY_AT(where, app::llm::ensure_llm_lease(services.llm_event_sender, services.task_assigner,
                                                accepted.model));
    engine::LLMEventSender llm =
        RZ_TRY_AT(where, app::llm::held_llm_sender(services.llm_event_sender, accepted.model));

    // The row is inserted only when the prompt and the model's sender are ready, so a failure in
    // the steps above leaves no pending answer behind.
    std::string created_at = db::now_rfc3339();
    // Holds the list after the fallback to the chat's sources, so the answer records its sources
    // even when the request named none.
    const std::optional<std::string> source_ids_json = json_list(source_ids);
    const std::int64_t message_id = RZ_TRY_AT(
        where, db::run_db_step(db, [&](sqlite::Connection& connection) {
            // The stream key is stored with the row; it is absent for an answer that is waited
            // for.
            return db::insert_pending_assistant_message(connection, request.chat_id, created_at,
                                                        source_ids_json, request.stream_key);
        }));
    std::optional<json::Verbatim<std::vector<db::RagReference>>> kept_references;
    // An empty list is left out, so the column and the response both show no references rather
    // than "[]".
    if (!references.empty()) {
        kept_references = json::Verbatim<std::vector<db::RagReference>>::of(references);
    }
    return PreparedAnswer{
        .llm = std::move(llm),
        .request = answer_request(std::move(history), prompt, accepted.stored_images),
        .source_ids = std::move(source_ids),
        .references = std::move(kept_references),
        .message_id = message_id,
        .created_at = std::move(created_at),
    };
}

// The whole answer awaited and stored; a failed one leaves its row "failed".
Result<db::RagSendMessageResponse> wait_for_answer(const SendMessageRequest& request,
                                                   AcceptedQuestion accepted, PreparedAnswer answer,
                                                   const SendMessageServices& services,
                                                   Location where) {
    // Returns only once the model has finished or failed, so the command takes as long as the
    // answer does.
    Result<std::string> whole = engine::prompt(answer.llm, std::move(answer.request));
    if (!whole) {
        // The question is stored but has no answer, so the cached conversation no longer matches
        // the database. Dropping it makes the next question load the messages again.
        invalidate_rag_chat_history(request.chat_id);
        (void)stream::finalize_assistant_message_failure(services.db, answer.message_id);
        return std::unexpected(std::move(whole.error()).add_caller(where));
    }
    // The text is stored before the response and the cached history are built, so neither holds an
    // answer that the database refused.
    RZ_TRY_AT(where, stream::finalize_non_streaming_success(
                         services.db, request.chat_id, answer.message_id, *whole,
                         references_column(answer), db::now_rfc3339()));
    RagMessage assistant;
    assistant.id = answer.message_id;
    assistant.role = db::RagMessageRole::Assistant;
    // Copied here because the same text is moved into the cached history a few lines further down.
    assistant.content = *whole;
    assistant.created_at = std::move(answer.created_at);
    assistant.source_ids = std::move(answer.source_ids);
    assistant.references = std::move(answer.references);
    // The bare question is cached, not the prompt built from it, which keeps the passages out of
    // later turns.
    append_completed_rag_chat_history(request.chat_id, request.content, std::move(*whole));
    (void)image::cleanup_pending_images(accepted.pending_images);
    return db::RagSendMessageResponse{.accepted_message = std::move(accepted.question),
                                      .assistant_message = std::move(assistant),
                                      .stream_key = std::nullopt};
}

}  // namespace

// Text alone becomes a plain user message. With images the text part comes first and the images
// follow in their given order: a text with two images makes three parts. The images are named by
// their storage path, so the files must still exist when the model reads them.
llm::Message build_user_message(std::string text, const std::vector<RagImageAttachment>& images) {
    if (images.empty()) {
        return llm::Message::user(std::move(text));
    }
    llm::Message::User user;
    user.content.push_back({llm::UserContent::Text{std::move(text)}});
    for (const RagImageAttachment& attached : images) {
        user.content.push_back({llm::UserContent::Image{
            llm::ImageContent{llm::ImageContent::Path{attached.storage_path}}}});
    }
    return llm::Message{std::move(user)};
}

Result<db::RagSendMessageResponse> send_rag_message(SendMessageRequest request,
                                                    const SendMessageServices& services,
                                                    Location where) {
    // Registered first, so a cancellation that came before the command is already in effect;
    // every failure below unregisters the key again.
    std::optional<stream::StreamCancellationGuard::Registration> registration;
    // Without a stream key nothing is registered, and the empty registration later selects the
    // waiting path.
    if (request.stream_key) {
        registration.emplace(stream::StreamCancellationGuard::register_key(*request.stream_key));
    }
    AcceptedQuestion accepted = RZ_TRY_AT(where, accept_question(request, services, where));
    // The question is stored: later failures leave it in place.
    PreparedAnswer answer = RZ_TRY_AT(where, prepare_answer(request, accepted, services, where));
    // From here the ways part: this branch returns the finished answer, the one below returns
    // while the answer is still being produced.
    if (!registration) {
        return wait_for_answer(request, std::move(accepted), std::move(answer), services, where);
    }
    // The guard moves into the context, so the key stays registered after this function returns
    // and until the stream task lets go of the context. The pending image paths go along because
    // that task removes the files at its end.
    start_answer_stream(
        stream::StreamContext{
            .chat_id = request.chat_id,
            .message_id = answer.message_id,
            .stream_key = *request.stream_key,
            .question = request.content,
            .references_json = references_column(answer),
            .pending_image_paths = accepted.pending_images,
            .guard = std::move(registration->guard),
            .cancellation = std::move(registration->cancellation),
            .app = services.app,
            .db = services.db,
        },
        answer.llm, std::move(answer.request));
    // No assistant message is returned: the caller gets the stored question and the key under
    // which the answer's events arrive.
    return db::RagSendMessageResponse{.accepted_message = std::move(accepted.question),
                                      .assistant_message = std::nullopt,
                                      .stream_key = request.stream_key};
}

}  // namespace razuvod::app::rag_chat::messages
