/*
 * Builds a real engine in the global engine slot, with scripted models behind its LLM loops, and
 * takes it down again after each test. A test changes the settings, passes `context()` to a
 * set-up, and then checks the outcome through the engine's task loops, the captured log, the
 * page's events and the model leases. Most helpers take the engine from the slot and read the
 * current `key` or `instance`, so they need a filled slot and an earlier `open_instance`, which
 * `SetUp` calls once.
 */
#pragma once

// The LLM task set-ups of a recording over the real engine: LLM loops on scripted models, a
// transcript instance on a session database in a temporary folder, and a page whose events the
// test reads.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "engine/event_loop/llm/llm_event.hpp"
#include "engine/event_loop/task/transcript_background_task.hpp"
#include "engine/event_loop/transcript_instance.hpp"
#include "engine/slot_key_view.hpp"
#include "engine_setup/log_target.hpp"
#include "facade/engine_slot.hpp"
#include "initialize_engine/engine.hpp"
#include "llm/scripted_models.hpp"
#include "llm/template_resolver.hpp"
#include "log/testing/log_capture.hpp"
#include "recording_control/recording_start.hpp"
#include "scripted_event_sink.hpp"
#include "settings/managed_settings.hpp"
#include "testing/ok.hpp"
#include "testing/temp_dir.hpp"
#include "transcript_data/instance/transcript_instance.hpp"

namespace razuvod::app::llm_tasks {

namespace fs = std::filesystem;
using json = nlohmann::json;
using engine::LLMStopOutcome;
using engine::testing::ScriptedModels;
using models::AIModelType;
using test_support::ok;

// The models that have an LLM loop in these tests; LLMQwen3_1_7B has none.
const std::vector<AIModelType> LOOP_MODELS = {
    AIModelType::Gemma4_E4B_IT, AIModelType::Gemma4_12B_IT, AIModelType::Gemma4_E2B_IT,
    AIModelType::TranslateGemma4B};

class LlmTaskSetupTest : public log::testing::LogCaptureTest {
  protected:
    void SetUp() override {
        LogCaptureTest::SetUp();
        // The template root and the model file come before the engine, because the configs below
        // refer to them.
        engine::llm::set_runtime_template_root(dir.path() / "templates");
        // The temporary stream closes at the end of this statement, so the file is complete before
        // a config names it.
        std::ofstream(dir.path() / "model.gguf") << "model";
        engine::RazuvodEngineOptions options;
        // Wraps the scripted factory. The lambda reads `on_model_start` at each start, so a test
        // can set the hook after `SetUp`. It holds `this`, so the engine must be gone before the
        // fixture is.
        options.llm_facade_factory = [this, inner = models.factory()](
                                         engine::llm::LlamaCppConfig config,
                                         rt::WatchSender<engine::llm::LLMState> state,
                                         std::string label) {
            // Calling an empty std::function would throw, and most tests set no hook.
            if (on_model_start) {
                on_model_start();
            }
            return inner(std::move(config), std::move(state), std::move(label));
        };
        engine::RAZUVOD_ENGINE.store(engine::RazuvodEngine::create(std::move(options)));
        {
            // The block ends this hold on the slot before `open_instance` locks the slot itself.
            const auto engine = engine::RAZUVOD_ENGINE.lock();
            // Engine errors reach the page as events, so a test can wait for them like any other
            // event.
            engine->set_error_callback(
                [app = page.app](ErrorStack error) { handle_engine_error(app, std::move(error)); });
            // Adding a loop starts no model: the start count stays 0 until a set-up asks for one.
            for (const AIModelType model : LOOP_MODELS) {
                engine::LLMConfig config;
                config.local().provider_config.model_path = dir.path() / "model.gguf";
                config.local().template_model_name = "scripted";
                engine->add_llm(model, std::move(config));
            }
        }
        open_instance("transcript_data.db");
    }
    void TearDown() override {
        // `take` empties the slot. A test that has left it empty has nothing to shut down here.
        if (auto engine = engine::RAZUVOD_ENGINE.take()) {
            std::move(*engine).shutdown();
        }
        LogCaptureTest::TearDown();
    }

    // A new recording's instance, which the set-ups then work on.
    void open_instance(const std::string& database) {
        const auto engine = engine::RAZUVOD_ENGINE.lock();
        // Both `key` and `instance` are replaced, so a second call points every later helper at
        // the new recording. The earlier one is not closed here.
        key = ok(engine->add_transcript_instance(
            ok(engine::TranscriptInstance::create(dir.path() / database))));
        instance = engine->transcript_instance(key);
    }

    LlmTaskContext context() {
        // Built anew from the current fields: call it again after `open_instance`, or the set-up
        // would work on the earlier recording. The device is none unless the test fills it in.
        return LlmTaskContext{.app = page.app,
                              .settings = settings,
                              .device = std::nullopt,
                              .instance = *instance,
                              .instance_key = key,
                              .history_session_id = session_id};
    }

    static engine::LLMEventSender llm(AIModelType model) {
        // Needs an engine in the slot and a model from `LOOP_MODELS`. A test that empties the slot
        // must fetch its sender first.
        return engine::RAZUVOD_ENGINE.lock()->llm_event_sender(model).value();
    }
    // Whether the model's loop keeps its model for a lease: StillInUse while a task holds one.
    static LLMStopOutcome stop_if_unused(AIModelType model) {
        return ok(engine::stop_if_unused(llm(model)));
    }
    // Like the two queries below, asks about the current `key` alone, so a loop of an earlier
    // recording does not count.
    bool summarize_loop() const {
        return engine::RAZUVOD_ENGINE.lock()
            ->transcript_summarize_with_instance_key(key)
            .has_value();
    }
    bool proofread_loop() const {
        return engine::RAZUVOD_ENGINE.lock()
            ->transcript_proofread_with_instance_key(key)
            .has_value();
    }
    bool translate_loop() const {
        return engine::RAZUVOD_ENGINE.lock()
            ->transcript_translate_with_instance_key(key)
            .has_value();
    }

    // Stores a transcription of one segment spoken from `start` to `start + 1` s; answers its id.
    std::int64_t speak(double start, std::string text,
                       engine::Language lang = engine::Language::English) {
        // The segment's own times stay 0 to 1 and only the global ones move: `speak(2.0, "c")` is
        // stored as 2.0 to 3.0 in the recording.
        engine::TranscriptDataV1 data;
        data.lang = lang;
        data.transcript.push_back(engine::SegmentV1{.text = std::move(text),
                                                    .start = 0.0,
                                                    .end = 1.0,
                                                    .global_start = start,
                                                    .global_end = start + 1.0});
        return ok(engine::insert(*instance, std::move(data))).transcription_id;
    }
    void store_variant(std::int64_t id, engine::TextVariantType type, engine::Language lang,
                       std::string text) {
        // Writes the variant directly to the instance without a model, as if an earlier task had
        // produced it.
        ok(engine::make_instance_requests(*instance)->add_transcription_text_variant(
            id, engine::TranscriptTextVariantV1{
                    .variant_type = type, .lang = lang, .text = std::move(text)}));
    }
    std::vector<std::pair<std::int64_t, std::string>> proofread_texts() const {
        std::vector<std::pair<std::int64_t, std::string>> texts;
        for (auto& [id, variant] : ok(engine::get_all_transcription_text_variants_latest(
                 *instance, engine::TextVariantType::Proofread))) {
            texts.emplace_back(id, variant.text);
        }
        // Sorted by id, so that a test can compare the whole list whatever order the query gives.
        std::sort(texts.begin(), texts.end());
        return texts;
    }

    // The log lines of the set-ups, as "LEVEL message", from the `from`th event of the log on.
    std::vector<std::string> setup_lines(std::size_t from = 0) const {
        std::vector<std::string> lines;
        const auto all = events();
        // Passing the event count taken before a step gives that step's lines alone. The index
        // counts events of all targets, not set-up lines.
        for (std::size_t i = from; i < all.size(); ++i) {
            const auto& event = all[i];
            if (event.target == setup::SETUP_LOG_TARGET) {
                lines.push_back(std::string(log::level_name(event.level)) + " " + event.message);
            }
        }
        return lines;
    }

    // The next delivered event of that name, skipping others.
    json next_event(std::string_view name) {
        // Skipped events are used up and no later call sees them. A test that must prove nothing
        // else arrived reads `page.page->next()` directly.
        for (;;) {
            EmittedEvent event = page.page->next();
            if (event.name == name) {
                return json::parse(event.payload_json);
            }
        }
    }

    json key_json() const {
        // The form in which event payloads carry the key, for comparing with their `instanceKey`.
        const auto view = engine::TranscriptInstanceKeyView::from_key(key);
        return json{{"idx", view.idx}, {"version", view.version}};
    }

    // Declared first and so destroyed last of these members, after those that may still use its
    // files.
    test_support::TempDir dir{"razuvod-llm-tasks"};
    ScriptedModels models;
    // Runs on the LLM loop as it starts a model, before the model loads.
    std::function<void()> on_model_start;
    testing::ScriptedApp page;
    ManagedSettings settings;
    engine::TranscriptInstanceKey key{};
    // Empty until `open_instance` runs; the helpers dereference it without a check.
    std::optional<engine::TranscriptInstanceEventSender> instance;
    std::optional<std::string> session_id = "session";
};

}  // namespace razuvod::app::llm_tasks
