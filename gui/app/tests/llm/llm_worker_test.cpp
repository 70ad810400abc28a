// One streamed answer end to end: the LLM step registers the loops of the real engine, whose
// model runs in the LLM worker program on the tiny generated model.

#include <gtest/gtest.h>
#include <stdlib.h>

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "llm/llm_commands.hpp"
#include "llm_fixture.hpp"
#include "test_paths.hpp"
#include "testing/ok.hpp"

namespace razuvod::app::llm::testing {
namespace {

using namespace std::chrono_literals;
using commands::Unit;
using test_support::ok;

constexpr AIModelType WORKER_MODEL = AIModelType::LLMLightWeightJa;

class LLMWorkerTest : public LlmAppTest {
  public:
    void SetUp() override {
        // A short folder, so that the worker's socket paths fit.
        if (const char* runtime_dir = std::getenv("XDG_RUNTIME_DIR")) {
            saved_runtime_dir_ = runtime_dir;
        }
        ::setenv("XDG_RUNTIME_DIR", sockets_.path().c_str(), 1);
        engine::llm::process::LLMClientOptions worker;
        worker.executable = RZ_REAL_WORKER;
        worker.reset_wait = 500ms;
        worker.reset_poll = 20ms;
        engine::RazuvodEngineOptions options;
        options.llm_facade_factory = engine::process_facade_factory(worker);
        engine::RAZUVOD_ENGINE.store(engine::RazuvodEngine::create(std::move(options)));

        const std::filesystem::path model =
            ok(models::get_bin_path(models::builtin_catalogue(), WORKER_MODEL, data_dir()));
        std::filesystem::create_directories(model.parent_path());
        std::filesystem::copy_file(RAZUVOD_FIXTURES_DIR "/llama_tiny.gguf", model);
        ok(init_llm());
    }
    void TearDown() override {
        LlmAppTest::TearDown();
        saved_runtime_dir_ ? ::setenv("XDG_RUNTIME_DIR", saved_runtime_dir_->c_str(), 1)
                           : ::unsetenv("XDG_RUNTIME_DIR");
    }

    test_support::TempDir sockets_{"rzl"};
    std::optional<std::string> saved_runtime_dir_;
};

TEST_F(LLMWorkerTest, AStreamedAnswerEndsWithExactlyOneEndOrErrorEvent) {
    const CommandResult<Unit> answered = commands::bodies::llm_stream_prompt_frontend(
        senders(), leases(), "こんにちは", std::nullopt, WORKER_MODEL, "stream-1", app());
    ASSERT_TRUE(answered.has_value()) << answered.error().message();
    // The loop answers once its stream is over; the forwarder's last event follows shortly.
    std::vector<EmittedEvent> terminal;
    std::size_t pieces = 0;
    while (terminal.empty()) {
        EmittedEvent event = page.page->next();
        if (event.name == "llm-stream-event") {
            ++pieces;
        } else if (event.name == "llm-stream-end-event" || event.name == "llm-stream-error-event") {
            terminal.push_back(std::move(event));
        }
    }
    EXPECT_TRUE(terminal[0].payload_json.starts_with(R"({"streamKey":"stream-1")"));
    // Stopping the model ends the worker; nothing else of this stream arrives meanwhile.
    ASSERT_TRUE(commands::bodies::llm_stop_frontend(senders(), leases(), WORKER_MODEL).has_value());
    for (const EmittedEvent& event : page.page->rest()) {
        EXPECT_FALSE(event.name.starts_with("llm-stream")) << event.name;
    }
    RecordProperty("pieces", static_cast<int>(pieces));
}

}  // namespace
}  // namespace razuvod::app::llm::testing
