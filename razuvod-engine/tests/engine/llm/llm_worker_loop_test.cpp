// The LLM loop in front of a real worker process, the program's worker entry built for the
// tests, on the tiny generated model.

#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

#include "../../llm/process/temp_dir.hpp"
#include "engine/event_loop/llm/llm_client_operations.hpp"
#include "llm_loop_fixture.hpp"
#include "runtime/spawn.hpp"
#include "test_paths.hpp"
#include "testing/child_processes.hpp"

namespace razuvod::engine::testing {
namespace {

using namespace std::chrono_literals;
using llm::LLMState;
using llm::process::testing::ScopedEnv;
using Kind = EngineError::Kind;

// The live child processes of this test: the workers it started.
std::vector<pid_t> workers() {
    return razuvod::test_support::child_processes();
}

// The grammar limits what the model can generate, so a test can tell the exact answer, or an
// endless one, without depending on the tiny model's weights.
llm::CompletionRequest request_with_grammar(std::string grammar) {
    llm::CompletionRequest request;
    request.messages = {llm::Message::user("hi")};
    request.parameter = llm::LLMParameters{};
    request.parameter->think = false;
    request.parameter->grammar_gbnf = std::move(grammar);
    return request;
}

class LLMWorkerLoopTest : public LLMLoopTest {
  protected:
    // Starts the loop but no worker yet: a bad model path shows only when start() is requested.
    void start_worker_loop(std::filesystem::path model) {
        LLMConfig config;
        config.local().provider_config.model_path = std::move(model);
        config.local().provider_config.parameter = llm::LlamaCppParameter::Qwen3_4BInstruct2507;
        config.local().provider_config.kv_cache_type_k = llm::KvCacheType::F16;
        config.local().provider_config.kv_cache_type_v = llm::KvCacheType::F16;
        config.local().template_model_name = "tiny";
        llm::process::LLMClientOptions worker;
        worker.executable = RZ_REAL_WORKER;
        worker.reset_wait = 500ms;
        worker.reset_poll = 20ms;
        start_loop(std::move(config),
                   LLMEventLoopOptions{.facade_factory = process_facade_factory(worker)});
    }

    // A short folder name, so that the socket paths inside it fit.
    llm::process::testing::TempDir sockets_;
    // Declared after sockets_ because it is built from that folder's path. Members are destroyed
    // in reverse order, so the folder also outlives this setting.
    ScopedEnv runtime_dir_{"XDG_RUNTIME_DIR", sockets_.path().c_str()};
    ScopedEnv stdio_{"RAZUVOD_LLM_PROCESS_INHERIT_STDIO", nullptr};
};

// Goes through a worker's whole life in one test: start, answer, death in the middle of a stream,
// refusal, recovery in a new process, and stop.
TEST_F(LLMWorkerLoopTest, AKilledWorkerNeedsARecoveryWhichStartsANewOne) {
    start_worker_loop(RAZUVOD_FIXTURES_DIR "/llama_tiny.gguf");
    auto started = start(llm());
    ASSERT_TRUE(started) << started.error();
    EXPECT_EQ(state(), LLMState::Ready);
    // The loop's watch mirrors the worker's reports.
    auto reported = get_process_log_state_watch_receiver(llm()).value();
    // The loop's own state is Ready once start() has answered, but the worker's report travels
    // separately and may come later. The value is read again after each change, and a failed wait
    // ends the test instead of looping.
    while (reported.get().llm_state() != LLMState::Ready) {
        ASSERT_TRUE(reported.changed());
    }
    auto answer = prompt(llm(), request_with_grammar(R"(root ::= "ok")"));
    ASSERT_TRUE(answer) << answer.error();
    EXPECT_EQ(*answer, "ok");

    // Exactly one child is required, because its id is the one killed below.
    const std::vector<pid_t> first = workers();
    ASSERT_EQ(first.size(), 1u);
    auto [choices, received] = rt::Channel<Result<llm::StreamingChoice>>(16);
    // The request runs on its own thread, leaving this one free to read the stream and kill the
    // worker meanwhile.
    auto requester = rt::spawn("requester", [this, choices = std::move(choices)] {
        // Never complete, so only the kill ends the stream.
        return stream_prompt(llm(), request_with_grammar(R"(root ::= "a" root)"), choices);
    });
    // The first item proves that the stream is running, so the kill hits a generation under way
    // and not a request still waiting.
    ASSERT_TRUE(received.recv().value());
    ASSERT_EQ(::kill(first[0], SIGKILL), 0);
    std::optional<ErrorStack> stream_error;
    // Items sent before the kill can still be queued, so they are read off until the error comes.
    // A channel that closes without an error fails the test.
    while (!stream_error) {
        auto item = received.recv();
        ASSERT_TRUE(item);
        if (!*item) {
            stream_error = std::move(item->error());
        }
    }
    EXPECT_EQ(root_kind(*stream_error), Kind::LLMFatalProcess) << *stream_error;
    // The request itself succeeds although its stream failed: the error reached the reader through
    // the channel only.
    EXPECT_TRUE(requester.join().value());
    EXPECT_EQ(state(), LLMState::NotStarted);

    // A plain prompt must not quietly start another worker after a fatal error; the empty list of
    // children below confirms that none was started.
    auto refused = prompt(llm(), request_with_grammar(R"(root ::= "ok")"));
    ASSERT_FALSE(refused);
    EXPECT_EQ(root_kind(refused.error()), Kind::LLMRecoveryRequired);
    EXPECT_TRUE(workers().empty());

    // The same prompt as the one just refused, now wrapped so that the loop is recovered for it.
    // The second callback has nothing to do here and just reports success.
    auto recovered = run_with_auto_recovery(
        llm(), [&] { return prompt(llm(), request_with_grammar(R"(root ::= "ok")")); },
        [] { return Result<void>(); });
    ASSERT_TRUE(recovered) << recovered.error();
    EXPECT_EQ(*recovered, "ok");
    const std::vector<pid_t> second = workers();
    ASSERT_EQ(second.size(), 1u);
    EXPECT_NE(second[0], first[0]);

    ASSERT_TRUE(stop(llm()));
    EXPECT_EQ(state(), LLMState::NotStarted);
    EXPECT_EQ(process_state(), LLMState::NotStarted);
    // Checked without waiting, so stop() must have the worker gone before it answers.
    EXPECT_TRUE(workers().empty());
}

// The start is refused with an error about the file itself, and neither the loop's state nor the
// process state leaves NotStarted.
TEST_F(LLMWorkerLoopTest, AMissingModelFileStartsNoWorker) {
    start_worker_loop(dir.path() / "absent.gguf");
    auto started = start(llm());
    ASSERT_FALSE(started);
    EXPECT_EQ(started.error().error().to_string(), "Not available Model file not installed");
    EXPECT_EQ(state(), LLMState::NotStarted);
    EXPECT_EQ(process_state(), LLMState::NotStarted);
    EXPECT_TRUE(workers().empty());
}

}  // namespace
}  // namespace razuvod::engine::testing
