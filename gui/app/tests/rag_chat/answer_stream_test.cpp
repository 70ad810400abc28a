// The streamed answer over a real engine whose LLM loop runs scripted models, a real chat
// database in a temporary folder and a page whose events the test reads.

#include "rag_chat/messages/answer_stream.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "engine/event_loop/llm/llm_event.hpp"
#include "error/engine_error.hpp"
#include "facade/engine_slot.hpp"
#include "llm/scripted_models.hpp"
#include "log/testing/log_capture.hpp"
#include "rag_chat/db/queries.hpp"
#include "rag_chat/db/schema.hpp"
#include "rag_chat/history_cache.hpp"
#include "rag_chat/messages/message_commands.hpp"
#include "rag_chat/stream/cancellation_registry.hpp"
#include "runtime/spawn.hpp"
#include "scripted_event_sink.hpp"
#include "testing/ok.hpp"
#include "testing/temp_dir.hpp"

namespace razuvod::app::rag_chat::messages {
namespace {

namespace fs = std::filesystem;
using engine::llm::CompletionFinishReason;
using engine::llm::StreamingChoice;
using engine::testing::ScriptedModels;
using engine::testing::stop;
using engine::testing::text;
using models::AIModelType;
using test_support::ok;
using Items = ScriptedModels::Items;

// SetUp adds the loop and fetches its sender under this same key, so the sender reaches the loop
// that runs the scripted models.
constexpr AIModelType MODEL = AIModelType::LLMQwen3_4BInstruct2507;
// The id SQLite gives the first row of a fresh database, which is the chat SetUp inserts. It is
// also the key into the history cache, which lives outside the fixture.
constexpr std::int64_t CHAT = 1;
// Goes in with the context, not the pending row; the cases expect it in the row of a completed
// answer and NULL after the other endings.
constexpr std::string_view REFERENCES = R"([{"id":"ref_1"}])";

// Ends a script with a chosen reason. The cases pass Length and ToolCall, where the model did
// finish but the message must still be settled as failed with its text kept.
Result<StreamingChoice> finished(CompletionFinishReason reason) {
    return StreamingChoice{StreamingChoice::Finished{reason}};
}
// Reasoning can arrive as deltas or as one whole block. One case sends both and expects no event
// and no stored content from either.
Result<StreamingChoice> reasoning_piece(std::string piece) {
    return StreamingChoice{StreamingChoice::ReasoningDelta{std::nullopt, std::move(piece)}};
}
Result<StreamingChoice> reasoning_block(std::string whole) {
    return StreamingChoice{StreamingChoice::Reasoning{std::nullopt, std::move(whole)}};
}
// An error in place of a choice. Its case queues more text and a stop behind it, to show that
// nothing after the error is delivered or stored.
Result<StreamingChoice> failure() {
    return std::unexpected(
        ErrorStack::create(engine::EngineError::invalid_parameter("generation broke")));
}

// The columns of a message row that an ending changes. The references are optional so that NULL
// can be told from an empty text.
struct StoredMessage {
    std::string status;
    std::string content;
    std::optional<std::string> references_json;
};

class AnswerStreamTest : public log::testing::LogCaptureTest {
  protected:
    // The order matters: the engine must be in the global slot before add_llm reaches for it, and
    // the loop must exist before its sender is asked for.
    void SetUp() override {
        LogCaptureTest::SetUp();
        // A placeholder for the path in the configuration; the answers come from the scripted
        // factory, not from this content.
        std::ofstream(dir.path() / "model.gguf") << "model";
        engine::RazuvodEngineOptions options;
        options.llm_facade_factory = models.factory();
        engine::RAZUVOD_ENGINE.store(engine::RazuvodEngine::create(std::move(options)));
        engine::LLMConfig config;
        config.local().provider_config.model_path = dir.path() / "model.gguf";
        config.local().template_model_name = "scripted";
        engine::RAZUVOD_ENGINE.lock()->add_llm(MODEL, std::move(config));
        llm = engine::RAZUVOD_ENGINE.lock()->llm_event_sender(MODEL).value();

        db.path = std::make_shared<const fs::path>(dir.path() / "rag_chat.db");
        sqlite::Connection connection = ok(db.open());
        ok(db::migrate_rag_chat_db(connection));
        ok(connection.execute_batch(
            "INSERT INTO rag_chats (title, created_at, updated_at) VALUES ('chat', 'c', 'u')"));
        // Every fixture test uses chat 1, so an entry left in the cache by an earlier test would
        // be taken for this test's history.
        invalidate_rag_chat_history(CHAT);
    }
    void TearDown() override {
        invalidate_rag_chat_history(CHAT);
        // Taking the engine empties the global slot for the next test, and shutdown consumes what
        // was taken. The log capture is torn down only after that.
        if (auto engine = engine::RAZUVOD_ENGINE.take()) {
            std::move(*engine).shutdown();
        }
        LogCaptureTest::TearDown();
    }

    // Inserts the row that the stream later settles and returns its id, which the tests need to
    // read the outcome back.
    std::int64_t add_pending_message(const std::string& key) {
        sqlite::Connection connection = ok(db.open());
        return ok(db::insert_pending_assistant_message(connection, CHAT, "t", "[]", key));
    }

    // Registers the key and moves the guard into the context, so the key stays registered for as
    // long as the context lives. A cancellation requested before this call is already visible in
    // the returned flag, which the case cancelled before the LLM is asked depends on.
    stream::StreamContext context_for(const std::string& key) {
        auto [guard, cancellation] = stream::StreamCancellationGuard::register_key(key);
        return stream::StreamContext{
            .chat_id = CHAT,
            .message_id = add_pending_message(key),
            .stream_key = key,
            .question = "Q",
            .references_json = std::string(REFERENCES),
            .pending_image_paths = {},
            .guard = std::move(guard),
            .cancellation = std::move(cancellation),
            .app = page.app,
            .db = db,
        };
    }

    // One fixed prompt is enough, because the reply is decided by the queued script and not by the
    // question.
    engine::llm::CompletionRequest request() const {
        engine::llm::CompletionRequest made;
        made.messages.push_back(engine::llm::Message::user("prompt"));
        return made;
    }

    // The producer on a task of its own, the stream on the test's thread: when this returns,
    // the answer is settled.
    void run_to_end(stream::StreamContext context) {
        rt::Channel<stream::AnswerItem> channel(stream::ANSWER_CHANNEL_CAPACITY);
        // The capture copies the cancellation before the context is moved away below. The sender
        // is moved in, so the task holds the only one, and the lambda is mutable because it moves
        // both captures on.
        rt::JoinHandle<void> producer =
            rt::spawn("producer", [this, items = std::move(channel.sender),
                                   cancellation = context.cancellation]() mutable {
                run_answer_producer(*llm, request(), std::move(items), std::move(cancellation));
            });
        // The join after this call is needed because the task uses the fixture through this;
        // returning earlier could leave it running against members of a finished test.
        run_answer_stream(std::move(context), std::move(channel.receiver));
        (void)producer.join();
    }

    // Reads through a connection of its own, so it sees what was committed to the file and not the
    // state of another connection.
    StoredMessage stored(std::int64_t id) {
        sqlite::Connection connection = ok(db.open());
        sqlite::Statement statement =
            ok(connection.prepare("SELECT status, content, references_json FROM rag_messages "
                                  "WHERE id = ?"));
        ok(statement.bind(1, id));
        EXPECT_TRUE(ok(statement.step()));
        StoredMessage row{ok(statement.text_at(0)), ok(statement.text_at(1)), std::nullopt};
        if (!statement.is_null(2)) {
            row.references_json = ok(statement.text_at(2));
        }
        return row;
    }

    // The delivered events as "name" or "name:choice".
    std::vector<std::string> event_lines() {
        std::vector<std::string> lines;
        // The cases share one page and each expects just its own events, so this has to run once
        // per case to use up what that case delivered.
        for (const EmittedEvent& event : page.page->rest()) {
            std::string line = event.name;
            const auto choice = event.payload_json.find("\"choice\":\"");
            if (choice != std::string::npos) {
                // The marker is 10 characters long. For {"choice":"a"} it is found at 1, the text
                // starts at 11 and the last quote is at 12, so the length is 12 - 1 - 10 = 1. This
                // holds only while choice is the last string in the payload.
                line += ":" + event.payload_json.substr(
                                  choice + 10, event.payload_json.rfind('"') - choice - 10);
            }
            lines.push_back(std::move(line));
        }
        return lines;
    }

    // Declared first and so destroyed last: the folder outlives the members that work with files
    // in it.
    test_support::TempDir dir;
    ScriptedModels models;
    // Empty until SetUp, since a sender can be had only from a running engine with the loop added.
    std::optional<engine::LLMEventSender> llm;
    rag::RagChatDb db;
    testing::ScriptedApp page;
};

// The cases run one after another on the same engine, database, page and log. Whatever accumulates
// is therefore compared as a difference across one case, and whatever could leak into the next is
// reset at the top of the loop.
TEST_F(AnswerStreamTest, EachWayAnAnswerEndsSettlesItsMessageEventsAndHistory) {
    const std::string error = "llm-stream-error-event";
    const std::string end = "llm-stream-end-event";
    const struct Case {
        std::string name;
        Items items;
        // Asks for the cancellation before the key is registered. The script is left out then,
        // since the model is not expected to be asked.
        bool cancel_first = false;
        // A trigger that makes the chat database refuse a write.
        std::string trigger = {};
        // The text is stored together with the final status. After a length limit the row is
        // failed with "a", but when that final write is refused the fallback mark leaves the
        // content empty, although the page has already seen "a".
        StoredMessage row;
        std::vector<std::string> events;
        // True for the two completed cases only: the cached history survives with the answer
        // appended. After any other ending it must be gone.
        bool history_kept = false;
        bool failure_mark_logged = false;
    } cases[] = {
        {"completed",
         {text("答"), text("え"), stop()},
         false,
         {},
         {"completed", "答え", std::string(REFERENCES)},
         {"llm-stream-event:答", "llm-stream-event:え", end},
         true},
        {"cancelled before the LLM is asked", {}, true, {}, {"cancelled", "", std::nullopt}, {end}},
        {"reasoning then stop",
         {reasoning_piece("考え"), reasoning_block("考え"), stop()},
         false,
         {},
         {"completed", "", std::string(REFERENCES)},
         {end},
         true},
        {"length limit",
         {text("a"), finished(CompletionFinishReason::Length)},
         false,
         {},
         {"failed", "a", std::nullopt},
         {"llm-stream-event:a", error}},
        {"tool call",
         {text("a"), finished(CompletionFinishReason::ToolCall)},
         false,
         {},
         {"failed", "a", std::nullopt},
         {"llm-stream-event:a", error}},
        {"error item",
         {text("a"), failure(), text("b"), stop()},
         false,
         {},
         {"failed", "a", std::nullopt},
         {"llm-stream-event:a", error}},
        {"closed without finish",
         {text("a")},
         false,
         {},
         {"failed", "a", std::nullopt},
         {"llm-stream-event:a", error}},
        {"mark streaming refused",
         {text("a"), stop()},
         false,
         "CREATE TRIGGER refuse BEFORE UPDATE OF status ON rag_messages "
         "WHEN NEW.status = 'streaming' BEGIN SELECT RAISE(ABORT, 'refused'); END",
         {"failed", "", std::nullopt},
         {error}},
        {"final store refused",
         {text("a"), stop()},
         false,
         "CREATE TRIGGER refuse BEFORE UPDATE OF status ON rag_messages "
         "WHEN NEW.status = 'completed' BEGIN SELECT RAISE(ABORT, 'refused'); END",
         {"failed", "", std::nullopt},
         {"llm-stream-event:a", error}},
        {"final store and failure mark refused",
         {text("a"), stop()},
         false,
         "CREATE TRIGGER refuse BEFORE UPDATE OF status ON rag_messages "
         "WHEN NEW.status IN ('completed', 'failed') BEGIN SELECT RAISE(ABORT, 'refused'); END",
         {"streaming", "", std::nullopt},
         {"llm-stream-event:a", error},
         false,
         true},
    };
    // Counts over the whole test so far, because the capture is not cleared between cases.
    const auto failure_mark_lines = [this] {
        return std::ranges::count(
            events(),
            log::testing::CapturedEvent{log::Level::Error, std::string(MESSAGES_LOG_TARGET),
                                        "assistantメッセージをfailedへ確定できませんでした"});
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string key = "key-" + c.name;
        sqlite::Connection connection = ok(db.open());
        // The database is shared, so a trigger left by the previous case would refuse this case's
        // writes too.
        ok(connection.execute_batch("DROP TRIGGER IF EXISTS refuse"));
        if (!c.trigger.empty()) {
            // The triggers fire on updates of the status only, so inserting the pending row still
            // works, and their WHEN clause picks the one transition to refuse.
            ok(connection.execute_batch(c.trigger));
        }
        cache_rag_chat_history(CHAT, {engine::llm::Message::user("earlier")});
        if (c.cancel_first) {
            // False means that no stream holds the key yet. The request is remembered and takes
            // effect when context_for registers the key.
            EXPECT_FALSE(stream::request_stream_cancellation(key));
        }
        const std::size_t streams_before = models.streams();
        const auto failure_marks_before = failure_mark_lines();
        // A script queued but not consumed would be handed to the next case.
        if (!c.cancel_first) {
            models.queue_stream(c.items);
        }
        stream::StreamContext context = context_for(key);
        // Read before the context is moved into the run.
        const std::int64_t id = context.message_id;
        run_to_end(std::move(context));

        const StoredMessage row = stored(id);
        EXPECT_EQ(row.status, c.row.status);
        EXPECT_EQ(row.content, c.row.content);
        EXPECT_EQ(row.references_json, c.row.references_json);
        EXPECT_EQ(event_lines(), c.events);
        EXPECT_EQ(models.streams(), streams_before + (c.cancel_first ? 0 : 1));
        EXPECT_EQ(failure_mark_lines() - failure_marks_before, c.failure_mark_logged ? 1 : 0);
        const auto history = cached_rag_chat_history(CHAT);
        EXPECT_EQ(history.has_value(), c.history_kept);
        if (c.history_kept) {
            EXPECT_EQ(history->messages.back(), engine::llm::Message::assistant(c.row.content));
        }
        // The key is free again: a cancellation now is only remembered.
        EXPECT_FALSE(stream::request_stream_cancellation(key));
    }
}

// Holding the page on the first event gives a fixed moment to cancel: "first" is already on its
// way to the page and "second" is not. The answer must then end without an event for "second".
TEST_F(AnswerStreamTest, ACancellationDuringTheAnswerKeepsTheTextShownSoFar) {
    models.queue_stream({text("first"), text("second"), stop()});
    stream::StreamContext context = context_for("mid");
    const std::int64_t id = context.message_id;
    cache_rag_chat_history(CHAT, {engine::llm::Message::user("earlier")});
    // Has to come before the start, or the first event could pass before the hold is in place.
    page.page->hold_next();
    start_answer_stream(std::move(context), *llm, request());

    EXPECT_EQ(page.page->wait_until_held().name, "llm-stream-event");
    // True because the running stream has the key registered, unlike the early cancellations
    // above.
    EXPECT_TRUE(commands::bodies::rag_messages_cancel_stream("mid"));
    page.page->release();
    EXPECT_EQ(page.page->next().name, "llm-stream-event");
    EXPECT_EQ(page.page->next().name, "llm-stream-end-event");

    // Nothing is joined here, so these checks rely on the row, the history and the log line being
    // settled before the end event reaches the page.
    const StoredMessage row = stored(id);
    EXPECT_EQ(row.status, "cancelled");
    EXPECT_EQ(row.content, "first");
    EXPECT_EQ(row.references_json, std::nullopt);
    EXPECT_FALSE(cached_rag_chat_history(CHAT));
    // The stream's lines name the answer in their fields.
    bool stopped_logged = false;
    for (const auto& event : sink->events()) {
        if (event.message == "RAG stream receiver stopped") {
            stopped_logged = true;
            // The fields are read by position, so adding or reordering fields on this log line
            // breaks the test.
            EXPECT_EQ(event.fields.at(0).second, "rag_stream_receiver");
            EXPECT_EQ(event.fields.at(1).second, "mid");
            EXPECT_EQ(event.fields.at(4).second, "cancel_requested");
        }
    }
    // Without this the test would pass when the line is missing, since the loop would check
    // nothing.
    EXPECT_TRUE(stopped_logged);
}

// Keys remembered by earlier tests do not upset the count. They are older than limit-dup, so they
// are pushed out before it.
TEST(StreamCancellationRegistryTest, RemembersAtMost1024CancellationsOfKeysNotRegistered) {
    const auto queued = [](int n) { return "limit-" + std::to_string(n); };
    EXPECT_FALSE(stream::request_stream_cancellation("limit-dup"));
    for (int n = 1; n <= 1022; ++n) {
        EXPECT_FALSE(stream::request_stream_cancellation(queued(n)));
    }
    // Remembered once: the queue holds 1023 keys, and the next two fill it and push the
    // oldest out.
    EXPECT_FALSE(stream::request_stream_cancellation("limit-dup"));
    EXPECT_FALSE(stream::request_stream_cancellation("limit-x"));
    EXPECT_FALSE(stream::request_stream_cancellation("limit-y"));
    // The oldest key was forgotten, so registering it starts without a cancellation; the next line
    // shows that only that one was lost.
    EXPECT_FALSE(stream::StreamCancellationGuard::register_key("limit-dup").cancellation.get());
    EXPECT_TRUE(stream::StreamCancellationGuard::register_key(queued(1)).cancellation.get());
    // Registers the remaining keys so that their remembered cancellations are not left behind for
    // later tests.
    for (int n = 2; n <= 1022; ++n) {
        (void)stream::StreamCancellationGuard::register_key(queued(n));
    }
    (void)stream::StreamCancellationGuard::register_key("limit-x");
    (void)stream::StreamCancellationGuard::register_key("limit-y");
}

// Ending the first guard must not release a key that the second registration has taken over.
TEST(StreamCancellationRegistryTest, ASecondRegistrationOfAKeyOutlivesTheFirst) {
    auto first = stream::StreamCancellationGuard::register_key("repeated");
    auto second = stream::StreamCancellationGuard::register_key("repeated");
    // The first answer's flag has no writer left.
    EXPECT_FALSE(first.cancellation.changed());
    { const stream::StreamCancellationGuard ended = std::move(first.guard); }
    // True shows that the key is still registered after the first guard is gone, and the next line
    // that the request reached the second flag.
    EXPECT_TRUE(stream::request_stream_cancellation("repeated"));
    EXPECT_TRUE(second.cancellation.get());
}

}  // namespace
}  // namespace razuvod::app::rag_chat::messages
