// Sending a question through a real engine (scripted LLM models and per-root searchers), a real
// chat database, a data folder of its own and real image files.

#include "rag_chat/messages/send_message.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "chat_engine.hpp"
#include "error/command_error.hpp"
#include "error/error.hpp"
#include "json/verbatim_form.hpp"
#include "llm/template_resolver.hpp"
#include "rag_chat/attachments/image/image_storage.hpp"
#include "rag_chat/messages/message_commands.hpp"
#include "rag_chat/stream/cancellation_registry.hpp"
#include "sqlite/statement.hpp"

namespace razuvod::app::rag_chat::messages {
namespace {

namespace fs = std::filesystem;
namespace llm = engine::llm;
namespace image = attachments::image;
using db::RagImageAttachment;
using engine::testing::stop;
using engine::testing::text;
using models::AIModelType;
using test_support::ok;

// One row of rag_messages. The optional columns keep NULL apart from stored text such as "[]", a
// difference several tests depend on, and the defaulted comparison lets a test check a whole row
// at once.
struct Row {
    std::string role;
    std::string status;
    std::string content;
    std::optional<std::string> source_ids_json;
    std::optional<std::string> transcripts_json;
    std::optional<std::string> images_json;
    std::optional<std::string> references_json;
    bool operator==(const Row&) const = default;
};

// GoogleTest finds this function by argument-dependent lookup and prints rows with it when a
// comparison fails.
void PrintTo(const Row& row, std::ostream* out) {
    *out << row.role << "/" << row.status << "/" << row.content << "/"
         << row.source_ids_json.value_or("NULL") << "/" << row.images_json.value_or("NULL");
}

std::optional<std::string> optional_text(const sqlite::Statement& row, int column) {
    return row.is_null(column) ? std::nullopt : std::optional(ok(row.text_at(column)));
}

// Picks the first language model that the built-in catalogue marks as taking images, so the tests
// name no particular one. It throws when there is none, which fails the test at once instead of
// letting it run with an unsuitable model.
AIModelType multimodal_model() {
    for (const AIModelType model : models::ALL_AI_MODEL_TYPES) {
        if (models::is_llm_model(model) &&
            models::is_gguf_multimodal(models::builtin_catalogue(), model)) {
            return model;
        }
    }
    throw std::runtime_error("no model takes images");
}

// Gives the kind of the innermost error. A root that is not an app Error counts as Other, so an
// expected specific kind cannot match by accident.
Error::Kind root_kind(const ErrorStack& error) {
    const auto* root = downcast<Error>(error.error());
    return root == nullptr ? Error::Kind::Other : root->kind();
}

// Sends questions through the fixture's engine, database and page. A test usually adds and links
// sources, scripts the model's stream, calls send() and then compares rows(), the recorded
// searches and the recorded model requests.
class SendMessageTest : public testing::ChatEngineTest {
  protected:
    void SetUp() override {
        ChatEngineTest::SetUp();
        // The folder does not exist until a test writes a template into it, so a test can replace
        // a single prompt template without touching the others.
        engine::llm::set_runtime_template_root(dir.path() / "templates");
        // Images left by an earlier test would blur the checks on which files exist.
        fs::remove_all(ok(image::image_storage_dir()));
    }
    void TearDown() override {
        // The template root is a process-wide setting, so it is pointed away from this test's
        // temporary folder before the base class cleans up.
        engine::llm::set_runtime_template_root("/nonexistent");
        ChatEngineTest::TearDown();
    }

    SendMessageServices services() {
        return {.db = db,
                .llm_event_sender = llm_event_sender,
                .task_assigner = task_assigner,
                .app = page.app};
    }

    // Fills in the usual chat and model when the request leaves them out, with chat id 0 meaning
    // not given. A test that wants to send without a model has to call send_rag_message itself,
    // since a missing model is replaced here.
    Result<db::RagSendMessageResponse> send(SendMessageRequest request) {
        if (request.chat_id == 0) {
            request.chat_id = CHAT;
        }
        if (!request.model) {
            request.model = MODEL;
        }
        return send_rag_message(std::move(request), services());
    }

    std::vector<Row> rows() {
        sqlite::Connection c = connection();
        // The columns are listed in the order of Row's members, because the rows below are filled
        // by position. Ordering by id puts a question before its answer, so index 0 is the first
        // question and index 1 what followed it.
        sqlite::Statement row = ok(c.prepare(
            "SELECT role, status, content, source_ids_json, attached_transcript_histories_json, "
            "attached_images_json, references_json FROM rag_messages ORDER BY id"));
        std::vector<Row> found;
        while (ok(row.step())) {
            found.push_back({ok(row.text_at(0)), ok(row.text_at(1)), ok(row.text_at(2)),
                             optional_text(row, 3), optional_text(row, 4), optional_text(row, 5),
                             optional_text(row, 6)});
        }
        return found;
    }

    // An image prepared in the pending folder, as the front-end hands it over.
    RagImageAttachment prepared_image(const std::string& id = "img-1") {
        const fs::path picked = dir.path() / (id + ".png");
        std::ofstream(picked) << "png";
        // The returned attachment points at the stored copy in the pending folder and not at the
        // picked file. Different ids give different file names, so several images can be prepared
        // in one test.
        return ok(image::store_image_attachments(image::PENDING_FOLDER,
                                                 {{.id = id,
                                                   .name = id + ".png",
                                                   .mime_type = "image/png",
                                                   .storage_path = picked.string()}}))
            .front();
    }

    // A missing status or path is stored as NULL, and a NULL status stands for a source that was
    // never ingested. The source belongs to no chat until link_source is called with the returned
    // id.
    std::int64_t add_source(std::string_view type, std::optional<std::string> status,
                            std::optional<fs::path> path) {
        sqlite::Connection c = connection();
        ok(
            c.execute("INSERT INTO rag_sources (name, type, path, pinned, created_at, "
                      "ingest_status) VALUES ('source', ?, ?, 0, 'c', ?)",
                      type, path ? std::optional(path->string()) : std::nullopt, status));
        // The last row id belongs to a connection, so it has to be read from the one that did the
        // insert.
        return c.last_insert_rowid();
    }

    void link_source(std::int64_t source_id) {
        ok(connection().execute("INSERT INTO rag_chat_sources (chat_id, source_id) VALUES (?, ?)",
                                CHAT, source_id));
    }

    // The message of a failed send as the page receives it.
    static std::string refusal(Result<db::RagSendMessageResponse> sent) {
        // A send that succeeds gives a word that none of the expected messages equals, so it shows
        // up as a mismatch.
        if (sent) {
            return "sent";
        }
        return convert_error_stack_to_command_error(std::move(sent.error())).message();
    }
};

TEST_F(SendMessageTest, EachCheckBeforeTheQuestionIsStoredRefusesAndSettlesThePendingImages) {
    const AIModelType takes_images = multimodal_model();
    install(takes_images);
    // One case for each refusal. The model is optional because its absence is itself a case, and
    // trigger holds SQL that makes the database refuse the question. pending_removed is false for
    // the missing model alone: the user can choose one and send the same images again, while the
    // other refusals clear them.
    const struct Case {
        std::string name;
        std::optional<AIModelType> model;
        std::int64_t chat_id;
        std::size_t images;
        bool outside_image = false;
        std::string trigger = {};
        // As the page receives it.
        std::string message;
        bool pending_removed;
    } cases[] = {
        {"no model chosen",
         std::nullopt,
         CHAT,
         1,
         false,
         {},
         "Error: RAG Chatで使用するモデルを選択してください。",
         false},
        {"model not installed",
         AIModelType::LLMQwen3_1_7B,
         CHAT,
         1,
         false,
         {},
         "Error: RAG Chatで使用するモデル（LLMQwen3_1_7B）がインストールされていません。",
         true},
        {"images for a model without them",
         MODEL,
         CHAT,
         1,
         false,
         {},
         "Error: "
         "このモデルは画像入力に対応していません。画像を外すか、画像対応モデルを選択してください。",
         true},
        {"unknown chat", takes_images, 99, 1, false, {}, "Session not found", true},
        {"image outside the pending folder",
         takes_images,
         CHAT,
         1,
         true,
         {},
         "Error: 添付画像が見つかりません: outside.png",
         true},
        {"too many images",
         takes_images,
         CHAT,
         5,
         false,
         {},
         "Error: 画像は最大4枚まで添付できます。",
         true},
        {"question refused by the database", takes_images, CHAT, 1, false,
         "CREATE TRIGGER refuse BEFORE INSERT ON rag_messages BEGIN SELECT RAISE(ABORT, 'no'); END",
         "no", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The cases share one database, so a trigger from an earlier case would otherwise refuse
        // the later ones too.
        ok(connection().execute_batch("DROP TRIGGER IF EXISTS refuse"));
        if (!c.trigger.empty()) {
            ok(connection().execute_batch(c.trigger));
        }
        std::vector<RagImageAttachment> images;
        for (std::size_t n = 0; n < c.images; ++n) {
            images.push_back(prepared_image("img-" + std::to_string(n)));
        }
        // The file exists and is a valid path, so it is refused for its place alone. It is added
        // after a prepared image, which keeps images.front() a pending one for the check below.
        if (c.outside_image) {
            const fs::path outside = dir.path() / "outside.png";
            std::ofstream(outside) << "png";
            images.push_back({.id = "o",
                              .name = "outside.png",
                              .mime_type = "image/png",
                              .storage_path = outside.string()});
        }
        SendMessageRequest request{.chat_id = c.chat_id, .content = "Q", .model = c.model};
        request.attachments = db::RagMessageAttachments{.images = images};
        const Result<db::RagSendMessageResponse> sent = send_rag_message(request, services());
        EXPECT_EQ(refusal(sent), c.message);
        EXPECT_TRUE(rows().empty());
        // The pending copy has to be gone exactly when the case says so, whichever check refused
        // the send.
        EXPECT_EQ(fs::exists(images.front().storage_path), !c.pending_removed);
        // Nothing of the chat's own image folder stays behind.
        EXPECT_FALSE(fs::exists(ok(image::image_storage_dir()) / "chat-1"));
        EXPECT_EQ(models.streams(), 0u);
        // The next case prepares images with the same ids, starting again at img-0, so it needs an
        // empty pending folder.
        fs::remove_all(ok(image::image_storage_dir()) / image::PENDING_FOLDER);
    }
}

TEST_F(SendMessageTest, AWaitedAnswerIsStoredWithItsReferencesAndJoinsTheHistory) {
    const fs::path folder = dir.path() / "docs";
    fs::create_directories(folder);
    // Added first, so it gets id 1, although it is linked last.
    const std::int64_t ready = add_source("folder", "ready", folder);
    // Three sources that must not be searched: one still indexing, one never ingested, and one
    // that is ready but is audio and not a folder. They get the ids 2, 3 and 4.
    link_source(add_source("folder", "indexing", dir.path() / "indexing"));
    link_source(add_source("folder", std::nullopt, dir.path() / "never"));
    link_source(add_source("audio", "ready", dir.path() / "a.wav"));
    link_source(ready);
    razuvod::rag::Hit hit;
    hit.chunk_id = "a.txt#0";
    hit.doc_id = (folder / "a.txt").string();
    hit.text = std::string(50, 'a');
    hit.reference = {
        razuvod::rag::source::File{std::nullopt, "", (folder / "a.txt").string(), std::nullopt},
        razuvod::rag::locator::TextSpan{0, 50}};
    searchers.answer(folder, {hit});
    models.queue_stream({text("答え"), stop()});

    // Without a stream key the send waits for the model and returns the finished answer. An empty
    // question is accepted as well.
    const db::RagSendMessageResponse sent = ok(send({.content = ""}));
    EXPECT_EQ(sent.stream_key, std::nullopt);
    ASSERT_TRUE(sent.assistant_message);
    EXPECT_EQ(sent.accepted_message.content, "");
    EXPECT_EQ(sent.assistant_message->content, "答え");
    EXPECT_EQ(sent.assistant_message->status, db::RagMessageStatus::Completed);
    ASSERT_TRUE(sent.assistant_message->references);
    const std::vector<db::RagReference> references =
        sent.assistant_message->references->value().value();
    ASSERT_EQ(references.size(), 1u);
    EXPECT_EQ(references.front().id, "ref_1");
    const auto& file = std::get<razuvod::rag::source::File>(references.front().source);
    // The hit carried neither a source id nor a MIME type. Both are added when the references are
    // built, the id from the source whose folder was searched.
    EXPECT_EQ(file.source_id, ready);
    EXPECT_EQ(file.mime_type, "text/plain");

    // Only the ready folder was searched.
    ASSERT_EQ(searchers.searched().size(), 1u);
    EXPECT_EQ(searchers.searched()[0].root, folder);
    const std::vector<Row> stored = rows();
    ASSERT_EQ(stored.size(), 2u);
    // The request named no sources, and the question records that as NULL. The answer records what
    // was used instead.
    EXPECT_EQ(stored[0], (Row{"user", "completed", "", std::nullopt, std::nullopt, std::nullopt,
                              std::nullopt}));
    EXPECT_EQ(stored[1].status, "completed");
    // The ids cover the chat's linked sources, also the three that were skipped, in ascending
    // order and not in the order of linking, which was 2, 3, 4, 1.
    EXPECT_EQ(stored[1].source_ids_json, "[1,2,3,4]");
    EXPECT_TRUE(stored[1].references_json->starts_with(R"([{"id":"ref_1","rank":1,)"));

    const llm::CompletionRequest request = models.requests().at(0);
    const llm::LLMParameters& parameters = request.parameter.value();
    EXPECT_EQ(parameters.repeat_penalty, 1.1f);
    EXPECT_EQ(parameters.max_new_tokens, 16384u);
    EXPECT_TRUE(parameters.think);
    EXPECT_FALSE(parameters.grammar_lazy);
    EXPECT_EQ(parameters.temperature, std::nullopt);
    const std::string& prompt =
        std::get<llm::UserContent::Text>(
            std::get<llm::Message::User>(request.messages.at(0).value).content.at(0).value)
            .text;
    // The number in the marker matches the reference "ref_1", which is how a citation in the
    // answer leads back to its source.
    EXPECT_NE(prompt.find("<<ref:1>> " + hit.text), std::string::npos);
    // The history keeps the bare question and the answer. The prompt with its excerpts stays out,
    // so later requests do not carry old search results along.
    EXPECT_EQ(cached_rag_chat_history(CHAT)->messages,
              (std::vector<llm::Message>{llm::Message::user(""), llm::Message::assistant("答え")}));
}

TEST_F(SendMessageTest, SourceIdsGivenAsAnEmptyListSearchNothingAndAreStoredAsGiven) {
    link_source(add_source("folder", "ready", dir.path()));
    // An empty list is a choice to use no sources, unlike a missing list, which falls back to the
    // linked ones. The ready source linked above makes the difference visible: it must not be
    // searched.
    SendMessageRequest request{.content = "Q", .source_ids = std::vector<std::int64_t>{}};
    request.attachments = db::RagMessageAttachments{
        .transcript_histories = std::vector<db::RagTranscriptHistoryAttachment>{}};
    ok(send(request));
    EXPECT_TRUE(searchers.searched().empty());
    const std::vector<Row> stored = rows();
    EXPECT_EQ(stored[0].source_ids_json, "[]");
    EXPECT_EQ(stored[0].transcripts_json, "[]");
    EXPECT_EQ(stored[1].source_ids_json, "[]");
    // With no search there are no references, and the column stays NULL instead of holding an
    // empty list.
    EXPECT_EQ(stored[1].references_json, std::nullopt);
}

TEST_F(SendMessageTest, AReadySourceWhoseFolderIsGoneIsSkippedMarkedFailedAndNotMadeAgain) {
    const fs::path kept = dir.path() / "kept";
    fs::create_directories(kept);
    const fs::path gone = dir.path() / "gone";
    // This folder is never created, so the source is ready in the database while nothing is on
    // disk.
    link_source(add_source("folder", "ready", gone));
    link_source(add_source("folder", "ready", kept));
    models.queue_stream({text("答え"), stop()});

    ok(send({.content = "Q"}));
    // Preparing a searcher for the path could create the folder again and hide the loss, so the
    // check for it has to come first.
    EXPECT_FALSE(fs::exists(gone));
    ASSERT_EQ(searchers.searched().size(), 1u);
    EXPECT_EQ(searchers.searched()[0].root, kept);
    sqlite::Connection c = connection();
    sqlite::Statement status =
        ok(c.prepare("SELECT ingest_status, ingest_error FROM rag_sources ORDER BY id"));
    std::vector<std::string> statuses;
    std::vector<std::string> reasons;
    while (ok(status.step())) {
        statuses.push_back(ok(status.text_at(0)));
        reasons.push_back(status.is_null(1) ? "" : ok(status.text_at(1)));
    }
    // The missing source was added first. It moves from ready to error, while the other keeps its
    // status and has no reason.
    EXPECT_EQ(statuses, (std::vector<std::string>{"error", "ready"}));
    // The page shows why: the reason names the folder that is gone.
    EXPECT_NE(reasons[0].find(gone.string()), std::string::npos) << reasons[0];
    EXPECT_EQ(reasons[1], "");
    const std::vector<log::testing::RecordedEvent> logged = sink->events();
    const auto warned = std::ranges::find_if(logged, [](const auto& event) {
        return event.message == "RAG chat retrieval skipped a source root";
    });
    ASSERT_NE(warned, logged.end());
    EXPECT_EQ(warned->level, log::Level::Warn);
    // The warning carries the path in its own field, since its message is the same for whichever
    // root was skipped.
    EXPECT_NE(std::ranges::find(warned->fields,
                                std::pair<std::string, std::string>("root", gone.string())),
              warned->fields.end());
}

TEST_F(SendMessageTest, OnlyTheQuestionsOwnImagesGoToTheModelAndEachRequestHasANewHistory) {
    const AIModelType takes_images = multimodal_model();
    install(takes_images);
    // The chosen model differs from the fixture's usual one, so it needs a loop of its own besides
    // being installed.
    add_llm_loop(takes_images);
    const RagImageAttachment first_image = prepared_image("first");
    SendMessageRequest first{.content = "一つ目", .model = takes_images};
    first.attachments = db::RagMessageAttachments{.images = std::vector{first_image}};
    const db::RagSendMessageResponse first_sent = ok(send(first));
    const std::string stored_first =
        first_sent.accepted_message.attached_images->front().storage_path;
    // Sending moves the image: the copy under the chat's folder exists, and the pending one is
    // gone.
    EXPECT_TRUE(fs::exists(stored_first));
    EXPECT_FALSE(fs::exists(first_image.storage_path));
    EXPECT_TRUE(stored_first.find("/chat-1/") != std::string::npos);

    // The history is read again from the database: earlier images stay out of it.
    invalidate_rag_chat_history(CHAT);
    SendMessageRequest second{.content = "二つ目", .model = takes_images};
    second.attachments = db::RagMessageAttachments{.images = std::vector{prepared_image("second")}};
    const db::RagSendMessageResponse second_sent = ok(send(second));

    const std::vector<llm::CompletionRequest> requests = models.requests();
    ASSERT_EQ(requests.size(), 2u);
    // The first question comes back as text alone, without its image. "ok" is what the scripted
    // model answers when no stream is queued.
    EXPECT_EQ(
        requests[1].chat_history->messages,
        (std::vector<llm::Message>{llm::Message::user("一つ目"), llm::Message::assistant("ok")}));
    // The first part is the prompt text and the second the image. Its path is the stored one,
    // because the pending file no longer exists when the model reads it.
    const auto& parts = std::get<llm::Message::User>(requests[1].messages.at(0).value).content;
    ASSERT_EQ(parts.size(), 2u);
    EXPECT_EQ(std::get<llm::UserContent::Image>(parts[1].value).image.value,
              (llm::ImageContent{llm::ImageContent::Path{
                   second_sent.accepted_message.attached_images->front().storage_path}})
                  .value);
    // A new id for each request keeps the model side from taking the second history for a
    // continuation of the first.
    EXPECT_NE(requests[0].chat_history->id, requests[1].chat_history->id);
}

TEST_F(SendMessageTest, FailuresAfterTheQuestionIsStoredKeepIt) {
    // A speech model that is installed passes the checks made before the question is stored. The
    // send fails later, when no language model can be found for it.
    install(AIModelType::TranscribeHighPrecision);
    const Result<db::RagSendMessageResponse> speech =
        send({.content = "Q", .model = AIModelType::TranscribeHighPrecision});
    ASSERT_FALSE(speech);
    EXPECT_EQ(root_kind(speech.error()), Error::Kind::NotInitialized);
    EXPECT_EQ(speech.error().error().to_string(), "Not initialized: LLM");

    fs::create_directories(dir.path() / "templates" / "rag");
    // The block is opened and never closed, so rendering this template fails. That happens while
    // the prompt is built, when the question is already in the database.
    std::ofstream(dir.path() / "templates" / "rag" / "chat_answer_user.txt") << "{% if q %}";
    const Result<db::RagSendMessageResponse> broken = send({.content = "Q2"});
    ASSERT_FALSE(broken);
    EXPECT_EQ(broken.error().contexts(),
              std::vector<std::string>{"Failed to build RAG chat answer prompt"});

    // Two questions and no answer rows: a failure at this stage leaves the user's text in place
    // and adds no empty answer.
    const std::vector<Row> stored = rows();
    ASSERT_EQ(stored.size(), 2u);
    EXPECT_EQ(stored[0].role, "user");
    EXPECT_EQ(stored[1].content, "Q2");
    EXPECT_EQ(models.streams(), 0u);
}

TEST_F(SendMessageTest, AStreamedAnswerReturnsAtOnceAndEndsByItsEvents) {
    models.queue_stream({text("a"), text("b"), stop()});
    const db::RagSendMessageResponse sent = ok(send({.content = "Q", .stream_key = "stream-1"}));
    EXPECT_EQ(sent.stream_key, "stream-1");
    EXPECT_EQ(sent.assistant_message, std::nullopt);
    // Two pieces of text give two stream events and then one end event. next() takes them in
    // order, and the end event has to be taken before the row is read.
    EXPECT_EQ(page.page->next().name, "llm-stream-event");
    EXPECT_EQ(page.page->next().name, "llm-stream-event");
    EXPECT_EQ(page.page->next().name, "llm-stream-end-event");
    // The answer's row is already complete when the end event arrives, with the pieces joined into
    // "ab". The chat has no sources, which an answer stores as "[]" and not as NULL.
    EXPECT_EQ(rows().at(1), (Row{"assistant", "completed", "ab", "[]", std::nullopt, std::nullopt,
                                 std::nullopt}));
}

TEST_F(SendMessageTest, ACancellationBeforeTheSendEndsTheAnswerCancelledWithoutTheModel) {
    // No stream with this key exists yet. The cancellation is accepted all the same and remembered
    // until the send that uses the key, so a quick cancel is not lost.
    EXPECT_TRUE(commands::bodies::rag_messages_cancel_stream("early"));
    ok(send({.content = "Q", .stream_key = "early"}));
    // The page still gets its end event, and as the first one, so it does not wait for an answer
    // that will not come. The row exists with empty content.
    EXPECT_EQ(page.page->next().name, "llm-stream-end-event");
    EXPECT_EQ(rows().at(1).status, "cancelled");
    EXPECT_EQ(rows().at(1).content, "");
    EXPECT_EQ(models.streams(), 0u);
}

}  // namespace
}  // namespace razuvod::app::rag_chat::messages
