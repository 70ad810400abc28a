// A chat answer end to end: a folder ingested by the folder job into a corpus built with the
// generated retrieval models, the question answered by the tiny generated model in the real
// LLM worker, every piece reaching the page as an event.

#include <gtest/gtest.h>
#include <stdlib.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "commands/system.hpp"
#include "engine/event_loop/llm/llm_facade_factory.hpp"
#include "env/data_dir.hpp"
#include "facade/engine_slot.hpp"
#include "json/writer.hpp"
#include "llm/llm_maps.hpp"
#include "llm/llm_registrations.hpp"
#include "log/testing/log_capture.hpp"
#include "models/catalogue.hpp"
#include "models/model_paths.hpp"
#include "rag/config/rag_config.hpp"
#include "rag_chat/db/schema.hpp"
#include "rag_chat/messages/message_commands.hpp"
#include "rag_chat/retrieval/retrieve.hpp"
#include "rag_chat/sources/folder/folder_ingest.hpp"
#include "scripted_event_sink.hpp"
#include "test_paths.hpp"
#include "testing/built_in_rag_models.hpp"
#include "testing/ok.hpp"
#include "testing/temp_dir.hpp"

namespace razuvod::app::rag_chat {
namespace {

namespace fs = std::filesystem;
using models::AIModelType;
using test_support::ok;

// A family whose prompt opens no thinking block.
constexpr AIModelType MODEL = AIModelType::LLMLightWeightJa;
constexpr std::int64_t CHAT = 1;

class AnswerEndToEndTest : public log::testing::LogCaptureTest {
  protected:
    // The data folder is resolved once per process.
    static void SetUpTestSuite() {
        static test_support::TempDir data{"razuvod-chat-e2e"};
        ::setenv("XDG_DATA_HOME", data.path().c_str(), 1);
    }

    void SetUp() override {
        LogCaptureTest::SetUp();
        // A short folder, so that the worker's socket paths fit.
        ::setenv("XDG_RUNTIME_DIR", sockets.path().c_str(), 1);
        data_dir = env_data_dir();
        install_retrieval_models();
        const fs::path model =
            ok(models::get_bin_path(models::builtin_catalogue(), MODEL, data_dir));
        fs::create_directories(model.parent_path());
        std::ofstream(model) << "installed";

        engine::llm::process::LLMClientOptions worker;
        worker.executable = RZ_REAL_WORKER;
        engine::RazuvodEngineOptions options;
        options.llm_facade_factory = engine::process_facade_factory(worker);
        engine::RAZUVOD_ENGINE.store(engine::RazuvodEngine::create(std::move(options)));
        // The loop alone, without the state forwarders, so the page sees only the chat's events.
        // The worker loads a model with llama.cpp when its file is named .gguf.
        engine::LLMConfig config = ok(llm::llm_config(llm::LLM_REGISTRATIONS.front(), data_dir));
        config.local().provider_config.model_path = RAZUVOD_FIXTURES_DIR "/llama_tiny.gguf";
        engine::RAZUVOD_ENGINE.lock()->add_llm(MODEL, std::move(config));
        llm::manage_llm_maps(*page.app.state);

        sqlite::Connection connection = ok(db.open());
        ok(db::migrate_rag_chat_db(connection));
        ok(connection.execute_batch(
            "INSERT INTO rag_chats (title, created_at, updated_at) VALUES ('chat', 'c', 'u')"));
    }
    void TearDown() override {
        (void)commands::bodies::finalize_system(page.app);
        LogCaptureTest::TearDown();
    }

    static fs::path env_data_dir() { return env::app_data_dir().value(); }

    // The built-in retrieval models of a corpus's default configuration.
    void install_retrieval_models() const {
        test_support::install_built_in_rag_models(data_dir, "rag_echo.onnx");
    }

    // The folder's own corpus configuration: the generated echo embedder, whose vectors are as
    // wide as its input, framed at the vector width, with its files in the corpus folder.
    void write_corpus_config() const {
        const fs::path corpus = docs / ".razuvod_rag";
        fs::create_directories(corpus / "models");
        for (const std::string_view file : {"rag_echo.onnx", "sentencepiece_unigram.model"}) {
            fs::copy_file(fs::path(RAZUVOD_FIXTURES_DIR) / file, corpus / "models" / file,
                          fs::copy_options::overwrite_existing);
        }
        razuvod::rag::RagConfig config = razuvod::rag::RagConfig::defaults();
        config.embedder = razuvod::rag::embedder::Onnx{
            .onnx_path = "models/rag_echo.onnx",
            .sp_model_path = "models/sentencepiece_unigram.model",
            .max_len = 256,
            .pad_id = 3,
            .bos_id = 1,
            .eos_id = 2,
            .dim = 256,
            .batch = 16};
        std::string text;
        json::Writer writer(text);
        write_json(writer, config);
        std::ofstream(corpus / "config.json") << text;
    }

    // A folder source over two documents, ingested by its job; the folder's own corpus
    // configuration unless `own_config` is false (the defaults: the built-in models).
    void ingest_documents(bool own_config = true) {
        fs::create_directories(docs);
        std::ofstream(docs / "予算.md") << "# "
                                           "予算会議\n\n来期の予算は前年より一割増やすことに決まっ"
                                           "た。担当は経理部の田中さん。\n";
        std::ofstream(docs / "日程.txt")
            << "次回の定例会議は三月四日の午前十時から本社の第二会議室で開かれる予定です。\n";
        if (own_config) {
            write_corpus_config();
        }
        sqlite::Connection connection = ok(db.open());
        ok(connection.execute(
            "INSERT INTO rag_sources (name, type, path, pinned, created_at) VALUES ('資料', "
            "'folder', ?, 0, 'c')",
            docs.string()));
        const std::int64_t source = connection.last_insert_rowid();
        ok(connection.execute("INSERT INTO rag_chat_sources (chat_id, source_id) VALUES (?, ?)",
                              CHAT, source));
        sources::folder::spawn_ingest(page.app, db, source, docs.string());
        for (;;) {
            const nlohmann::json event = nlohmann::json::parse(page.page->next().payload_json);
            if (event["phase"] == "done" || event["phase"] == "failed") {
                if (event["phase"] != "done") {
                    for (const auto& line : sink->events()) {
                        if (line.level >= log::Level::Warn) {
                            ADD_FAILURE() << line.target << ": " << line.message;
                            for (const auto& [key, value] : line.fields) {
                                ADD_FAILURE() << key << " = " << value;
                            }
                        }
                    }
                }
                ASSERT_EQ(event["phase"], "done") << event.dump();
                return;
            }
        }
    }

    CommandResult<db::RagSendMessageResponse> send(std::string stream_key) {
        llm::LlmEventSenders& senders = *page.app.state->get<llm::LlmEventSenders>();
        llm::LlmTaskAssigner& leases = *page.app.state->get<llm::LlmTaskAssigner>();
        return commands::bodies::rag_messages_send(db, senders, leases, CHAT, "予算はどうなった？",
                                                   std::nullopt, MODEL, stream_key, std::nullopt,
                                                   page.app);
    }

    // Waits for the next emit, which is held until released; its piece.
    std::string held_piece() {
        const EmittedEvent event = page.page->wait_until_held();
        EXPECT_EQ(event.name, "llm-stream-event") << event.payload_json;
        return nlohmann::json::parse(event.payload_json)["choice"].get<std::string>();
    }

    // Takes the streamed pieces up to the end of the stream.
    void pieces_until_end() {
        for (;;) {
            const EmittedEvent event = page.page->next();
            if (event.name == "llm-stream-end-event") {
                return;
            }
            ASSERT_EQ(event.name, "llm-stream-event") << event.payload_json;
        }
    }

    std::pair<std::string, std::string> stored_answer(std::int64_t id) {
        sqlite::Connection connection = ok(db.open());
        sqlite::Statement row =
            ok(connection.prepare("SELECT status, content FROM rag_messages WHERE id = ?"));
        ok(row.bind(1, id));
        EXPECT_TRUE(ok(row.step()));
        return {ok(row.text_at(0)), ok(row.text_at(1))};
    }

    test_support::TempDir dir{"rag-e2e"};
    test_support::TempDir sockets{"rze"};
    fs::path data_dir;
    fs::path docs = dir.path() / "docs";
    app::rag::RagChatDb db{std::make_shared<const fs::path>(dir.path() / "rag_chat.db")};
    app::testing::ScriptedApp page;
};

TEST_F(AnswerEndToEndTest, PiecesArriveAsEventsACancelKeepsThemAndShutdownDoesNotWait) {
    ingest_documents();

    // Three pieces, each emit held until the next is asked for; the cancel comes during the
    // third, so exactly three pieces make the stored text.
    page.page->hold_next();
    const CommandResult<db::RagSendMessageResponse> first = send("first");
    ASSERT_TRUE(first.has_value()) << first.error().message();
    std::string shown;
    for (int piece = 1; piece <= 3; ++piece) {
        shown += held_piece();
        if (piece < 3) {
            page.page->hold_next();
        } else {
            ASSERT_TRUE(commands::bodies::rag_messages_cancel_stream("first"));
        }
        page.page->release();
    }
    ASSERT_NO_FATAL_FAILURE(pieces_until_end());
    const std::int64_t first_answer = first->accepted_message.id + 1;
    EXPECT_EQ(stored_answer(first_answer), std::pair(std::string("cancelled"), shown));

    // The second answer is still generating when the application shuts down: the shutdown
    // gives the generation up, so its stream ends without a finish and the answer is stored
    // failed with the pieces shown.
    page.page->hold_next();
    const CommandResult<db::RagSendMessageResponse> second = send("second");
    ASSERT_TRUE(second.has_value()) << second.error().message();
    (void)held_piece();
    page.page->release();
    ASSERT_TRUE(commands::bodies::finalize_system(page.app).has_value());
    EXPECT_FALSE(engine::RAZUVOD_ENGINE.lock());
    EXPECT_EQ(sink->count("Streaming prompt given up as the engine shuts down"), 1u);
    // Every piece is delivered, the held one included.
    std::string delivered;
    for (;;) {
        const EmittedEvent event = page.page->next();
        if (event.name == "llm-stream-error-event") {
            break;
        }
        ASSERT_EQ(event.name, "llm-stream-event") << event.payload_json;
        delivered += nlohmann::json::parse(event.payload_json)["choice"].get<std::string>();
    }
    sink->wait_for("RAG stream persisted", 2);
    EXPECT_EQ(stored_answer(second->accepted_message.id + 1),
              std::pair(std::string("failed"), delivered));
}

TEST_F(AnswerEndToEndTest, TheBuiltInModelsOfThePublishedFormFindTheDocumentsOfAQuestion) {
    // Networks of the published weights' form as the built-in ones: open shapes, a third input,
    // one vector per position from the embedder, unknown output names.
    test_support::install_built_in_rag_models(data_dir, "rag_dynamic_embedder.onnx",
                                              "rag_dynamic_reranker.onnx");
    ingest_documents(false);

    // The question's search, as sending it runs it: the budget document is found (the schedule
    // document's one passage is shorter than the chat keeps).
    const std::vector<fs::path> roots = {docs};
    const std::vector<retrieval::RetrievedRagHit> hits =
        ok(retrieval::retrieve_for_source_roots(roots, "予算はどうなった？", {}, 6));
    ASSERT_EQ(hits.size(), 1U);
    EXPECT_EQ(fs::path(hits[0].hit.doc_id).filename(), "予算.md");
    EXPECT_TRUE(std::isfinite(hits[0].hit.score));

    // The question sent: its answer streams with the passages found, none lost to a failed
    // search; it is cancelled after its first piece.
    page.page->hold_next();
    const CommandResult<db::RagSendMessageResponse> sent = send("built-in");
    ASSERT_TRUE(sent.has_value()) << sent.error().message();
    (void)held_piece();
    ASSERT_TRUE(commands::bodies::rag_messages_cancel_stream("built-in"));
    page.page->release();
    ASSERT_NO_FATAL_FAILURE(pieces_until_end());
    EXPECT_EQ(sink->count("RAG chat retrieval failed; answering without references"), 0u);
    EXPECT_EQ(sink->count("RAG chat retrieval skipped a source root"), 0u);
}

}  // namespace
}  // namespace razuvod::app::rag_chat
