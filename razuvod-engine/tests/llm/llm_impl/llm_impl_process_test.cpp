/*
 * Drives the LLM facade that hands its work to a separate worker process, first with a scripted
 * fake worker and then with the real worker entry on small generated models. Tests look at it from
 * three sides: the items a stream yields, the LLMState that the facade publishes through a shared
 * watch, and what the worker left in its journal or log files. State follows the lifetime of
 * stream objects, so many tests reset a stream by hand before checking it. Entering the LLM queue
 * and leaving it again waits for earlier stream tasks to end, which has to happen before journal
 * counts mean anything.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "../process/temp_dir.hpp"
#include "error/engine_error.hpp"
#include "ggml_util/ggml_queue.hpp"
#include "llm/answer_bounds.hpp"
#include "llm/completion_error.hpp"
#include "llm/llm_impl/llm_impl_process.hpp"
#include "llm/tool_calling.hpp"
#include "runtime/watch.hpp"
#include "test_paths.hpp"

namespace razuvod::engine::llm {
namespace {

using namespace std::chrono_literals;
using process::testing::ScopedEnv;
using process::testing::TempDir;

// A file that does not exist reads as an empty string. journal_empty() therefore also holds when
// no worker has ever written a journal.
std::string read_file(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

// Looks at the root error beneath the added context. An error of another type gives nullopt, which
// compares unequal to any kind and so fails the test without a crash.
std::optional<EngineError::Kind> root_kind(const ErrorStack& error) {
    const auto* engine = downcast<EngineError>(error.error());
    return engine != nullptr ? std::optional(engine->kind()) : std::nullopt;
}

// Keeps failed items as well, so callers can check where in the stream an error came. It ends when
// next() has nothing more, but the stream stays open: only destroying it releases the model.
template <class Item>
std::vector<Result<Item>> drain(LLMStream<Item>& stream) {
    std::vector<Result<Item>> items;
    while (auto item = stream.next()) {
        items.push_back(std::move(*item));
    }
    return items;
}

// The facade in front of the fake worker (tests/llm/process/client/fake_worker.cpp), which
// writes every request it gets into a journal, or of the program's worker entry.
class LLMImplProcessTest : public ::testing::Test {
  protected:
    // The ready window is generous so that a slow start does not fail a test, while the reset wait
    // is short, with room for 25 polls of 20 ms in its 500 ms.
    process::LLMClientOptions options(const char* executable = RZ_FAKE_WORKER) const {
        process::LLMClientOptions options;
        options.executable = executable;
        options.ready_window = 60s;
        options.reset_wait = 500ms;
        options.reset_poll = 20ms;
        return options;
    }

    LLMImplProcess fake_facade() {
        // The facade gets the sender of the fixture's own watch, so state() sees what the facade
        // publishes.
        return LLMImplProcess(process::LLMClient::new_with_model_label("scripted", options()),
                              watch_.sender);
    }

    long journaled(std::string_view entry) const {
        std::istringstream in(read_file(journal_path_));
        long count = 0;
        for (std::string line; std::getline(in, line);) {
            // Counts whole lines only; a longer entry that merely contains the text is not
            // counted.
            count += line == entry ? 1 : 0;
        }
        return count;
    }

    bool journal_empty() const { return read_file(journal_path_).empty(); }

    // The worker's own log files in the private socket folder, written before it serves on.
    std::string worker_logs() const {
        std::string all;
        // The folder is listed in no fixed order, so the joined text is fit for searching but not
        // for comparing.
        for (const auto& entry : std::filesystem::directory_iterator(dir_.path() / "razuvod")) {
            if (entry.path().filename().string().starts_with("razuvod-llm-process-server-")) {
                all += read_file(entry.path());
            }
        }
        return all;
    }

    LLMState state() const { return watch_.sender.get(); }

    // Order matters here: the journal path and the environment guards are built from this folder,
    // so it must be declared first. Destruction runs in reverse, and the folder goes after the
    // guards that point to it.
    TempDir dir_;
    std::filesystem::path journal_path_ = dir_.path() / "journal";
    ScopedEnv runtime_dir_{"XDG_RUNTIME_DIR", dir_.path().c_str()};
    ScopedEnv journal_env_{"RZ_FAKE_WORKER_JOURNAL", journal_path_.c_str()};
    ScopedEnv mode_{"RZ_FAKE_WORKER_MODE", "serve"};
    ScopedEnv stdio_{"RAZUVOD_LLM_PROCESS_INHERIT_STDIO", nullptr};
    rt::Watch<LLMState> watch_{LLMState::Ready};
};

// The check on the target comes before the queue, the state and the worker. Both Auto and Unknown
// are refused, as neither names a language to write in.
TEST_F(LLMImplProcessTest, ATranslationIntoNoConcreteLanguageNeverReachesTheWorker) {
    LLMImplProcess facade = fake_facade();
    watch_.sender.send(LLMState::Loading);  // any state: it is left alone
    for (const Language to : {Language::Auto, Language::Unknown}) {
        auto refused = facade.translate_stream(Language::English, to, "hello");
        ASSERT_FALSE(refused);
        EXPECT_EQ(root_kind(refused.error()), EngineError::Kind::InvalidParameter);
        EXPECT_EQ(refused.error().error().to_string(),
                  "Invalid parameter: " + std::string(language_name(to)) +
                      " cannot be used as a translation target");
        EXPECT_EQ(state(), LLMState::Loading);
    }
    { const FifoGuard place = enter_llm(); }  // no refused request is still on its way
    // Valid only after the queue has been passed; an earlier look could miss a request still being
    // sent.
    EXPECT_TRUE(journal_empty());

    // Any source language, Auto included, with a concrete target.
    auto accepted = facade.translate_stream(Language::Auto, Language::German, "hello");
    ASSERT_TRUE(accepted) << accepted.error();
    const auto pieces = drain(**accepted);
    ASSERT_EQ(pieces.size(), 1U);
    EXPECT_EQ(pieces[0].value_or(""), "hola");
    EXPECT_EQ(journaled("TranslateStream"), 1);
}

// Running is tied to open stream objects and not to tokens being produced: a stream read to its
// end still counts until it is destroyed.
TEST_F(LLMImplProcessTest, TheModelIsRunningWhileAnyStreamIsOpen) {
    LLMImplProcess facade = fake_facade();

    // Read to its end and kept: still Running.
    ChoiceStream finished = facade.stream_prompt(CompletionRequest{}).value();
    ASSERT_TRUE(finished->when_ready());
    const auto items = drain(*finished);
    ASSERT_EQ(items.size(), 4U);
    EXPECT_EQ(items.back().value(), StreamingChoice{StreamingChoice::Finished{}});
    EXPECT_EQ(state(), LLMState::Running);
    finished.reset();
    EXPECT_EQ(state(), LLMState::Ready);

    // Two at once: the worker holds the first after one item; the second waits its turn.
    CompletionRequest waiting;
    waiting.system_prompt = "wait";
    ChoiceStream first = facade.stream_prompt(waiting).value();
    // Waiting for this item makes sure that the worker is busy with the first stream before the
    // second one is requested.
    ASSERT_EQ(first->next()->value(), StreamingChoice{StreamingChoice::Text{"one"}});
    ChoiceStream second = facade.stream_prompt(CompletionRequest{}).value();
    EXPECT_EQ(state(), LLMState::Running);
    second.reset();
    // The first stream is still open, so closing the second must not publish Ready. A plain flag
    // cleared by any closing stream would fail here.
    EXPECT_EQ(state(), LLMState::Running);
    first.reset();
    EXPECT_EQ(state(), LLMState::Ready);
    { const FifoGuard place = enter_llm(); }  // both streams' tasks have ended
    // A full exchange with the worker before the journal is read, which also shows that it still
    // answers after the cancel.
    ASSERT_TRUE(facade.token_length("ab"));
    // One cancel, for the stream that the worker was serving. The two StreamPrompt entries are the
    // finished stream and the first of the pair.
    EXPECT_EQ(journaled("cancel"), 1);
    EXPECT_EQ(journaled("StreamPrompt"), 2);  // the second was given up in the queue
}

TEST_F(LLMImplProcessTest, AStreamDroppedBeforeItsFirstItemIsGivenUp) {
    LLMImplProcess facade = fake_facade();
    ASSERT_TRUE(facade.token_length("ab"));  // the worker is up
    CompletionRequest waiting;
    waiting.system_prompt = "wait";
    ChoiceStream stream = facade.stream_prompt(waiting).value();
    EXPECT_EQ(state(), LLMState::Running);
    // Waits until an item is ready without taking it, so the stream is dropped while its first
    // item is still unread.
    rt::select_biased({*stream->when_ready()});  // the worker has sent its first item
    stream.reset();
    EXPECT_EQ(state(), LLMState::Ready);
    { const FifoGuard place = enter_llm(); }
    ASSERT_TRUE(facade.token_length("ab"));
    EXPECT_EQ(journaled("cancel"), 1);
}

// Covers calls that open no stream. A failure keeps its kind from the process layer, and its debug
// text names the facade's source file, which shows that the facade added its own place to the
// trace.
TEST_F(LLMImplProcessTest, QueriesAndCloseGoToTheWorkerAndItsErrorsCarryTheFacade) {
    LLMImplProcess facade = fake_facade();
    // The result wraps an optional count. A failed call is turned into an empty optional, which
    // differs from 4, so one comparison covers failure, a missing count and a wrong one.
    EXPECT_EQ(facade.token_length("abcd").value_or(std::nullopt), std::optional<std::uint64_t>(4));
    EXPECT_EQ(facade.max_context_length().value_or(0), 4096U);
    EXPECT_EQ(facade.template_model_name().value_or(""), "scripted");

    auto failed = facade.token_length("error");
    ASSERT_FALSE(failed);
    EXPECT_EQ(root_kind(failed.error()), EngineError::Kind::LLMProcess);
    EXPECT_NE(failed.error().debug_string().find("llm_impl_process.cpp"), std::string::npos)
        << failed.error().debug_string();

    ASSERT_TRUE(facade.close());
    // Closing says goodbye to the worker exactly once and leaves the state at Ready.
    EXPECT_EQ(journaled("bye"), 1);
    EXPECT_EQ(state(), LLMState::Ready);
}

// The program's worker entry on the tiny generated model.
class LLMImplProcessWorkerTest : public LLMImplProcessTest {
  protected:
    // Goes through new_process, the path that loads a model, instead of building the facade around
    // a client. The label "tiny" is what template_model_name() later returns, whatever the model
    // path is.
    Result<std::unique_ptr<LLMImpl>> start(const std::string& model, LlamaCppParameter family) {
        LlamaCppConfig config;
        config.model_path = model;
        config.parameter = family;
        config.kv_cache_type_k = KvCacheType::F16;
        config.kv_cache_type_v = KvCacheType::F16;
        process::LLMClientOptions worker = options(RZ_REAL_WORKER);
        // Replaces only the query timeout; the other options are those of the fake worker tests.
        worker.query_timeout = 120s;
        return new_process(std::move(config), "tiny", watch_.sender, std::move(worker));
    }

    static std::string tiny_model() { return RAZUVOD_FIXTURES_DIR "/llama_tiny.gguf"; }

    // A stream's text pieces joined, and its last item; a failed item fails the test.
    static std::pair<std::string, std::optional<StreamingChoice>> read_text(
        LLMStream<StreamingChoice>& stream) {
        std::string text;
        std::optional<StreamingChoice> last;
        for (auto& item : drain(stream)) {
            if (!item) {
                // Records the failure and goes on, so one bad item does not hide those after it.
                ADD_FAILURE() << item.error();
                continue;
            }
            // Only text is joined. Items of other kinds leave no trace here unless they come last.
            if (const auto* piece = std::get_if<StreamingChoice::Text>(&item->value)) {
                text += piece->text;
            }
            // Must stay after the text has been copied, because piece points into the item that is
            // moved from here.
            last = std::move(*item);
        }
        return {text, last};
    }

    static CompletionRequest says_ok() {
        CompletionRequest request;
        request.messages = {Message::user("hi")};
        request.parameter = LLMParameters{};
        request.parameter->think = false;
        // The grammar allows one answer only, so the text is known in advance even though the
        // model is a tiny generated one.
        request.parameter->grammar_gbnf = R"(root ::= "ok")";
        return request;
    }
};

// Drops a stream that could not have ended by itself, then runs a second prompt on the same facade
// to show that the worker was freed and not lost.
TEST_F(LLMImplProcessWorkerTest, AStreamDroppedMidWayIsCancelledInTheWorkerWhichServesOn) {
    auto facade = start(tiny_model(), LlamaCppParameter::Qwen3_4BInstruct2507);
    ASSERT_TRUE(facade) << facade.error();
    auto length = (*facade)->token_length_with_message(std::vector{Message::user("hi")}, "", false);
    ASSERT_TRUE(length) << length.error();
    EXPECT_GT(length->value_or(0), 2U);
    EXPECT_EQ((*facade)->template_model_name().value_or(""), "tiny");

    CompletionRequest endless;
    endless.messages = {Message::user("hi")};
    endless.parameter = LLMParameters{};
    endless.parameter->think = false;
    // Never complete, so the model cannot end the stream by itself.
    endless.parameter->grammar_gbnf = R"(root ::= "a" root)";
    ChoiceStream dropped = (*facade)->stream_prompt(endless).value();
    auto first = dropped->next();
    // Checks two layers: that there is an item at all, and that it is not an error.
    ASSERT_TRUE(first && *first) << (first ? first->error().debug_string() : "no item");
    dropped.reset();
    // Ready is expected as soon as the stream is gone, with no wait on the queue first.
    EXPECT_EQ(state(), LLMState::Ready);

    ChoiceStream stream = (*facade)->stream_prompt(says_ok()).value();
    const auto [text, last] = read_text(*stream);
    EXPECT_EQ(text, "ok");
    EXPECT_EQ(last, StreamingChoice{StreamingChoice::Finished{CompletionFinishReason::Stop}});
    // The fake worker's journal is not available here, so the cancel is confirmed through the real
    // worker's own log.
    EXPECT_NE(worker_logs().find("Stream prompt was canceled by the client."), std::string::npos);
    stream.reset();
    EXPECT_TRUE((*facade)->close());
}

TEST_F(LLMImplProcessWorkerTest, ARequestWithToolsFindsTheFamilysNativeCodec) {
    auto facade = start(tiny_model(), LlamaCppParameter::Qwen3_5_4B);
    ASSERT_TRUE(facade) << facade.error();
    CompletionRequest request = says_ok();
    // Without the fixed grammar the text cannot be predicted, so the test asks only that no item
    // fails and that the stream ends in Finished. The limit of 4 new tokens keeps the run short.
    request.parameter->grammar_gbnf.reset();
    request.parameter->max_new_tokens = 4;
    request.tool_config =
        from_json_text<ToolConfig>(R"({"definitions":[{"name":"lookup","description":"Looks up.",)"
                                   R"("input_schema":{"properties":{},"type":"object"}}],)"
                                   R"("choice":"auto"})")
            .value();
    ChoiceStream stream = (*facade)->stream_prompt(request).value();
    const auto items = drain(*stream);
    ASSERT_FALSE(items.empty());
    for (const auto& item : items) {
        EXPECT_TRUE(item) << item.error();
    }
    ASSERT_TRUE(items.back());
    EXPECT_TRUE(std::holds_alternative<StreamingChoice::Finished>(items.back()->value));
}

// The scripted model (make_llama_model.py scripted) writes its one answer after any prompt, a
// long one too, and stops by itself.
TEST_F(LLMImplProcessWorkerTest, TheScriptedModelWritesItsAnswerAfterALongPromptAndStops) {
    auto facade = start(RAZUVOD_FIXTURES_DIR "/llama_tiny_scripted.gguf",
                        LlamaCppParameter::TinySwallowInstruct);
    ASSERT_TRUE(facade) << facade.error();
    std::string question;
    // size() counts bytes, not characters. The sentence has 35 characters of 3 bytes in UTF-8, so
    // 105 bytes, and the loop stops after 58 copies at 6090 bytes.
    while (question.size() < 6000) {
        question += "会議の資料によると、次回の打ち合わせは火曜日の午後に予定されています。";
    }
    CompletionRequest request;
    request.messages = {Message::user(question)};
    request.parameter = LLMParameters{};
    request.parameter->think = true;
    ChoiceStream stream = (*facade)->stream_prompt(request).value();
    const auto [text, last] = read_text(*stream);
    EXPECT_EQ(text, "The answer is in the notes. <<ref:1>>");
    EXPECT_EQ(last, StreamingChoice{StreamingChoice::Finished{CompletionFinishReason::Stop}});
    stream.reset();
    EXPECT_TRUE((*facade)->close());
}

// The endless model (make_llama_model.py endless) never emits its end token: a translation
// ends at twice its text's tokens and a margin, as LengthLimit, and a completion at its bound.
TEST_F(LLMImplProcessWorkerTest, AnswersOfAModelThatNeverEndsStopAtTheirBound) {
    auto facade = start(RAZUVOD_FIXTURES_DIR "/llama_tiny_endless.gguf",
                        LlamaCppParameter::TinySwallowInstruct);
    ASSERT_TRUE(facade) << facade.error();
    const std::string text = "次回の打ち合わせは火曜日です。";
    // A failed call throws in value(), while a missing count becomes 0 and is stopped by the next
    // line, since the bound below is worked out from it.
    const std::uint64_t tokens = (*facade)->token_length(text).value().value_or(0);
    ASSERT_GT(tokens, 0U);

    TextStream translation =
        (*facade)->translate_stream(Language::Japanese, Language::English, text).value();
    const auto pieces = drain(*translation);
    // At least one piece of text and then the error that ends the stream.
    ASSERT_GE(pieces.size(), 2U);
    // Writing i + 1 on the left leaves out the last item without subtracting from an unsigned
    // size.
    for (std::size_t i = 0; i + 1 < pieces.size(); ++i) {
        EXPECT_TRUE(pieces[i]) << pieces[i].error();
    }
    ASSERT_FALSE(pieces.back());
    // A translation cut short ends in an error, so a caller cannot take it for a whole one. The
    // completion below reports the same event as an ordinary Finished item with the reason Length.
    EXPECT_TRUE(is_length_limit(pieces.back().error())) << pieces.back().error();
    // The last item is the error and is not counted. The test is an upper bound because pieces
    // need not match tokens one to one.
    EXPECT_LE(pieces.size() - 1, rewrite_max_new_tokens(tokens));
    translation.reset();

    CompletionRequest request;
    request.messages = {Message::user(text)};
    request.parameter = LLMParameters{};
    request.parameter->think = false;
    request.parameter->max_new_tokens = 16;
    ChoiceStream stream = (*facade)->stream_prompt(request).value();
    const auto [answer, last] = read_text(*stream);
    // The second "The" shows the model starting its answer again where the scripted one would have
    // stopped. The rest is left open, as it depends on where the 16 tokens run out.
    EXPECT_TRUE(answer.starts_with("The answer is in the notes. <<ref:1>>The")) << answer;
    EXPECT_EQ(last, StreamingChoice{StreamingChoice::Finished{CompletionFinishReason::Length}});
    stream.reset();
    EXPECT_TRUE((*facade)->close());
}

// A load failure comes out of new_process itself, so no facade exists and no first request is
// needed to notice it. The message reaches the caller in the plain text, and the debug text again
// names the facade's source file.
TEST_F(LLMImplProcessWorkerTest, AModelThatFailsToLoadGivesNoFacade) {
    auto facade = start("fail", LlamaCppParameter::Qwen3_4BInstruct2507);
    ASSERT_FALSE(facade);
    EXPECT_EQ(root_kind(facade.error()), EngineError::Kind::LLMProcess);
    EXPECT_NE(facade.error().to_string().find("the scripted model"), std::string::npos)
        << facade.error();
    EXPECT_NE(facade.error().debug_string().find("llm_impl_process.cpp"), std::string::npos);
}

}  // namespace
}  // namespace razuvod::engine::llm
