/*
 * Supplies the common ground of the LLM loop tests: helpers that read the kinds of an error stack,
 * a fixture with a model file and scripted models, and a derived fixture that runs a singleton
 * loop over them. A test scripts the models, calls start_loop and sends its requests through
 * llm(). TearDown then finishes the loop if the test still holds the sender, and expects the join
 * to succeed.
 */
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "engine/error_collector.hpp"
#include "engine/event_loop/llm/llm_event_loop_state.hpp"
#include "engine/event_loop/task/singleton.hpp"
#include "error/engine_error.hpp"
#include "llm/template_resolver.hpp"
#include "log/testing/log_capture.hpp"
#include "runtime/channel.hpp"
#include "scripted_models.hpp"
#include "testing/temp_dir.hpp"

namespace razuvod::engine::testing {

// Looks at the stack's own error and ignores its causes; nullopt means that this error is not an
// EngineError.
inline std::optional<EngineError::Kind> root_kind(const ErrorStack& error) {
    const auto* engine = downcast<EngineError>(error.error());
    return engine != nullptr ? std::optional(engine->kind()) : std::nullopt;
}

// The kinds of the error and its causes, outermost first.
inline std::vector<std::optional<EngineError::Kind>> chain_kinds(const ErrorStack& error) {
    // A link of another error type is kept as nullopt, so an index into the result is also the
    // depth in the chain.
    std::vector<std::optional<EngineError::Kind>> kinds;
    for (const ErrorStack* at = &error; at != nullptr; at = at->next()) {
        kinds.push_back(root_kind(*at));
    }
    return kinds;
}

inline llm::CompletionRequest hello() {
    llm::CompletionRequest request;
    request.messages = {llm::Message::user("hello")};
    return request;
}

// A model file that exists, the built-in prompt templates only, and a scripted model behind
// the loop; every log event kept.
class LLMModelTest : public log::testing::LogCaptureTest {
  protected:
    void SetUp() override {
        LogCaptureTest::SetUp();
        // Nothing here creates this directory, so it holds no templates to use in place of the
        // built-in ones.
        llm::set_runtime_template_root(dir.path() / "templates");
        // The temporary stream is destroyed at the end of the statement, so the file is written
        // and closed before a loop can look for it.
        std::ofstream(model_file) << "model";
    }

    LLMConfig config() const {
        LLMConfig config;
        config.local().provider_config.model_path = model_file;
        config.local().template_model_name = "scripted";
        return config;
    }

    // The options carry the clock's address, not a copy, so the loop sleeps on the very FakeClock
    // that a test watches.
    LLMEventLoopOptions options(const rt::Clock& clock = rt::real_clock()) {
        return LLMEventLoopOptions{.facade_factory = models.factory(), .clock = &clock};
    }

    // Matches whole messages only; for lines whose end varies, use logged_starting.
    std::size_t logged(std::string_view message) const {
        std::size_t count = 0;
        for (const auto& event : events()) {
            count += event.message == message ? 1 : 0;
        }
        return count;
    }
    // Log lines that start with `prefix`.
    std::size_t logged_starting(std::string_view prefix) const {
        std::size_t count = 0;
        for (const auto& event : events()) {
            count += event.message.starts_with(prefix) ? 1 : 0;
        }
        return count;
    }

    // Declared before model_file, whose initializer needs its path.
    test_support::TempDir dir;
    std::filesystem::path model_file = dir.path() / "model.gguf";
    ScriptedModels models;
};

// An "LLM" loop over the scripted model.
class LLMLoopTest : public LLMModelTest {
  protected:
    void start_loop(const rt::Clock& clock = rt::real_clock()) {
        start_loop(config(), options(clock));
    }
    void start_loop(LLMConfig config, LLMEventLoopOptions options) {
        auto started = SingletonEventLoop::create<LLMEvent>(
            "LLM", LLMEventLoopState(std::move(config), std::move(options)), collector);
        loop = std::move(started.loop);
        sender.emplace(std::move(started.sender));
    }

    // A test that ended the loop itself must reset sender first; then only the join remains, and
    // it has to succeed even if the test has already joined.
    void TearDown() override {
        if (sender) {
            static_cast<void>(finish(*sender));
            sender.reset();
        }
        EXPECT_TRUE(loop.join());
        LogCaptureTest::TearDown();
    }

    // Valid only between start_loop and the reset of sender, since it dereferences the optional
    // unchecked.
    const LLMEventSender& llm() const { return *sender; }

    llm::LLMState state() const { return get_state_watch_receiver(llm()).value().get(); }
    // Kept apart from state(): a scripted model has no worker, so this stays NotStarted while
    // state() is Ready.
    llm::LLMState process_state() const {
        return get_process_log_state_watch_receiver(llm()).value().get().llm_state().value();
    }

    // Declared before collector, which is built from its sender.
    rt::Channel<ErrorStack> errors{RazuvodEngineErrorCollector::CAPACITY};
    RazuvodEngineErrorCollector collector{errors.sender};
    SingletonEventLoop loop;
    std::optional<LLMEventSender> sender;
};

}  // namespace razuvod::engine::testing
