// The LLM step of the set-up over the real engine, and the forwarders of the loops' states.

#include "llm/llm_init.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "error/error.hpp"
#include "llm/llm_state_forwarders.hpp"
#include "llm/template_resolver.hpp"
#include "llm_fixture.hpp"
#include "log/testing/log_capture.hpp"
#include "runtime/select.hpp"
#include "runtime/watch.hpp"
#include "testing/ok.hpp"

namespace razuvod::app::llm::testing {
namespace {

using engine::llm::LlamaCppParameter;
using engine::llm::LLMState;
using test_support::ok;

using LLMStepTest = LlmAppTest;

// Checks the table, then which kinds the engine has loops for, then the configuration each model
// starts with. The models are started in table order, so expected[i], configs[i] and
// started_labels[i] all describe the same model.
TEST_F(LLMStepTest, RegistersEveryLanguageModelWithItsFamilyAndFilesAndNoSpeechModel) {
    // The registration table, as the models' families are meant to be.
    const std::vector<std::pair<AIModelType, LlamaCppParameter>> expected = {
        {AIModelType::LLMLightWeightJa, LlamaCppParameter::TinySwallowInstruct},
        {AIModelType::LLMQwen3_1_7B, LlamaCppParameter::Qwen3_1_7B},
        {AIModelType::LLMQwen3_4BInstruct2507, LlamaCppParameter::Qwen3_4BInstruct2507},
        {AIModelType::LLMQwen3_30BA3BInstruct2507, LlamaCppParameter::Qwen3_30BA3BInstruct2507},
        {AIModelType::LLMQwen3_5_4B, LlamaCppParameter::Qwen3_5_4B},
        {AIModelType::LLMQwen3_6_35BA3B, LlamaCppParameter::Qwen3_6_35BA3B},
        {AIModelType::LLMGptOss20b, LlamaCppParameter::GptOss20b},
        {AIModelType::Gemma4_26B_A4B_IT, LlamaCppParameter::Gemma4_26B_A4B_IT},
        {AIModelType::Gemma4_12B_IT, LlamaCppParameter::Gemma4_12B_IT},
        {AIModelType::Gemma4_E4B_IT, LlamaCppParameter::Gemma4_E4B_IT},
        {AIModelType::Gemma4_E2B_IT, LlamaCppParameter::Gemma4_E2B_IT},
        {AIModelType::TranslateGemmaX2_28_2B, LlamaCppParameter::GemmaX2_28},
        {AIModelType::TranslateGemma4B, LlamaCppParameter::TranslateGemma4B},
    };
    // Registered and connected in this order.
    ASSERT_EQ(LLM_REGISTRATIONS.size(), expected.size());
    for (std::size_t i = 0; i < expected.size(); ++i) {
        EXPECT_EQ(LLM_REGISTRATIONS[i].kind, expected[i].first) << i;
        EXPECT_EQ(LLM_REGISTRATIONS[i].family, expected[i].second) << i;
    }
    // Nothing is downloaded: the loops are registered all the same.
    ok(init_llm());
    // Runs over all kinds, not just the table's, so a speech model that wrongly got a loop fails
    // here as well as a language model left without one.
    for (const AIModelType kind : models::ALL_AI_MODEL_TYPES) {
        const bool registered = engine::RAZUVOD_ENGINE.lock()->llm_event_sender(kind).has_value();
        EXPECT_EQ(registered, !models::is_transcription_model(kind))
            << models::ai_model_type_name(kind);
    }
    // Registering a loop must not load its model.
    EXPECT_EQ(models.starts(), 0u);

    // Starting each model shows the configuration its loop was given.
    install_models();
    // Each start is answered before the next is sent, which keeps the recorded configurations and
    // labels in table order.
    for (const auto& [kind, family] : expected) {
        ok(engine::start(engine_sender(kind)));
    }
    const std::vector<engine::llm::LlamaCppConfig> configs = models.configs();
    const std::vector<std::string> started_labels = labels->get();
    // These sizes are asserted rather than expected because the loop below indexes both lists by
    // i.
    ASSERT_EQ(configs.size(), expected.size());
    ASSERT_EQ(started_labels.size(), expected.size());
    std::size_t with_projector = 0;
    for (std::size_t i = 0; i < expected.size(); ++i) {
        const auto& [kind, family] = expected[i];
        const engine::llm::LlamaCppConfig& config = configs[i];
        SCOPED_TRACE(models::ai_model_type_name(kind));
        EXPECT_EQ(started_labels[i], models::ai_model_type_name(kind));
        EXPECT_EQ(config.parameter, family);
        EXPECT_EQ(config.model_path,
                  ok(models::get_bin_path(models::builtin_catalogue(), kind, data_dir())));
        // Both sides are optional, so this also holds for a text model, where neither has a path.
        EXPECT_EQ(config.mmproj_path,
                  models::get_mmproj_path(models::builtin_catalogue(), kind, data_dir()));
        EXPECT_EQ(config.gpu_device, std::nullopt);
        EXPECT_EQ(config.kv_cache_type_k, std::nullopt);
        EXPECT_EQ(config.kv_cache_type_v, std::nullopt);
        with_projector += config.mmproj_path.has_value() ? 1 : 0;
    }
    // The vision models bring their projector, the text models none.
    EXPECT_TRUE(configs[10].mmproj_path.has_value());  // Gemma4_E2B_IT
    // The fixed positions follow the table above: row 1 is the second entry and row 10 the
    // eleventh. Reordering the table means changing them.
    EXPECT_FALSE(configs[1].mmproj_path.has_value());  // LLMQwen3_1_7B
    // With row 10 counted and row 1 not, the count lies between 1 and 12 of the 13 models.
    EXPECT_LT(with_projector, expected.size());

    // The maps exist, empty: nothing holds a model yet.
    EXPECT_FALSE(held(AIModelType::Gemma4_E4B_IT));
}

// Runs the step twice over one data folder: first with no templates folder, then with one that
// holds a single file of the user's.
TEST_F(LLMStepTest, SeedsTheTemplatesOnceAndMakesThemTheRuntimeRoot) {
    ok(init_llm());
    const std::filesystem::path templates = data_dir() / "templates";
    EXPECT_EQ(engine::llm::runtime_template_roots(), std::vector{templates});
    ASSERT_TRUE(std::filesystem::is_directory(templates));
    EXPECT_FALSE(std::filesystem::is_empty(templates));

    // An existing folder is the user's: left as it is, and still the root.
    std::filesystem::remove_all(templates);
    // The folder is made again with just one file, so a second seeding would show up as extra
    // entries in the listing at the end.
    std::filesystem::create_directories(templates);
    std::ofstream(templates / "mine.j2") << "mine";
    // Ends the first engine and its forwarders while page still refers to the maps they were used
    // with; only then are the engine and the handle replaced.
    TearDown();
    // The root is not part of the engine and outlives it. Moving it away first proves that the
    // second run sets it again, rather than the first run's value still being there.
    engine::llm::set_runtime_template_root("/elsewhere");
    start_engine();
    // A new handle has empty managed state, so the second step creates its maps from scratch.
    page = app::testing::ScriptedApp();
    ok(init_llm());
    EXPECT_EQ(engine::llm::runtime_template_roots(), std::vector{templates});
    std::vector<std::filesystem::path> files;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(templates)) {
        files.push_back(entry.path());
    }
    EXPECT_EQ(files, std::vector{templates / "mine.j2"});
}

TEST_F(LLMStepTest, AFailedSeedingStillSetsTheRootAndRegistersTheLoops) {
    // A file where the data folder should be: nothing can be written below it.
    std::ofstream(data_dir()) << "not a folder";
    // The step must succeed although the seeding cannot.
    ok(init_llm());
    EXPECT_EQ(engine::llm::runtime_template_roots(), std::vector{data_dir() / "templates"});
    EXPECT_TRUE(engine::RAZUVOD_ENGINE.lock()->llm_event_sender(AIModelType::Gemma4_E4B_IT));
    // held() dereferences both maps, so this line also relies on the step having created them.
    EXPECT_FALSE(held(AIModelType::Gemma4_E4B_IT));
}

TEST_F(LLMStepTest, WithoutADataFolderOnlyTheMapsAreCreated) {
    // A marker value: finding it unchanged afterwards shows that the step set no root.
    engine::llm::set_runtime_template_root("/before");
    // Called directly, because init_llm() always passes a data folder.
    ok(setup_llm_loops(app(), tasks, std::nullopt));
    for (const LlmRegistration& registration : LLM_REGISTRATIONS) {
        EXPECT_FALSE(engine::RAZUVOD_ENGINE.lock()->llm_event_sender(registration.kind));
    }
    EXPECT_EQ(engine::llm::runtime_template_roots(), std::vector<std::filesystem::path>{"/before"});
    EXPECT_NE(app().state->get<LlmEventSenders>(), nullptr);
    EXPECT_NE(app().state->get<LlmTaskAssigner>(), nullptr);
}

TEST_F(LLMStepTest, WithoutAnEngineTheStepFailsAndCreatesNoMaps) {
    // Empties the engine slot. gtest calls TearDown again after the test, which is harmless: it
    // checks for the engine and for both maps before using them.
    TearDown();
    const Result<void> step = init_llm();
    ASSERT_FALSE(step);
    const auto* error = downcast<Error>(step.error().error());
    ASSERT_NE(error, nullptr);
    EXPECT_EQ(error->kind(), Error::Kind::EngineNotInitialized);
    // The pointers are compared directly because held() would dereference a null map here.
    EXPECT_EQ(app().state->get<LlmEventSenders>(), nullptr);
    EXPECT_EQ(app().state->get<LlmTaskAssigner>(), nullptr);
}

TEST_F(LLMStepTest, AFailedWatchRequestFailsTheStepBeforeTheMapsExist) {
    {
        // The guard lives in its own block so that the slot is free again before engine_sender()
        // locks it below.
        const engine::EngineSlot::Guard engine = engine::RAZUVOD_ENGINE.lock();
        // The loops are registered by hand instead of through the step, so that one of them can be
        // ended between registering and connecting.
        for (const LlmRegistration& registration : LLM_REGISTRATIONS) {
            engine->add_llm(registration.kind, ok(llm_config(registration, data_dir())));
        }
    }
    // The fifth loop has ended: its requests can no longer be sent.
    ok(engine::finish(engine_sender(LLM_REGISTRATIONS[4].kind)));
    // The loop answers Finish before its queue closes; a request sent in between would be
    // dropped unanswered rather than refused.
    rt::select_biased({engine_sender(LLM_REGISTRATIONS[4].kind).when_closed()});

    // The lambda limits the guard to the call, while the result outlives it.
    const Result<void> connected = [&] {
        const engine::EngineSlot::Guard engine = engine::RAZUVOD_ENGINE.lock();
        return connect_llm_loops(app(), *engine, tasks);
    }();
    ASSERT_FALSE(connected);
    // The engine's own error type is expected here, not the application's Error as in the test
    // without an engine.
    const auto* error = downcast<engine::EngineError>(connected.error().error());
    ASSERT_NE(error, nullptr);
    EXPECT_EQ(error->kind(), engine::EngineError::Kind::NotAvailable);
    EXPECT_EQ(app().state->get<LlmEventSenders>(), nullptr);
    EXPECT_EQ(app().state->get<LlmTaskAssigner>(), nullptr);
}

// The forwarders over watches the test writes, as an LLM loop writes its own.
class LLMStateForwarderTest : public log::testing::LogCaptureTest {
  public:
    void TearDown() override {
        // Dropping the senders closes the watches, and that is what ends the forwarders; joining
        // first would wait forever. The base class comes last, so the forwarders are done before
        // the log capture is torn down. Tests also call this themselves to wait for the
        // forwarders, and resetting an empty optional a second time does nothing.
        state.reset();
        process_log_state.reset();
        tasks.join_all();
        LogCaptureTest::TearDown();
    }

    void start_both() {
        // subscribe() runs on the test's own thread, before anything is sent, so a change made
        // right after start_both() is not missed even if the forwarder has yet to run.
        spawn_llm_state_forwarder(page.app, AIModelType::Gemma4_E2B_IT, state->subscribe(), tasks);
        spawn_llm_process_log_state_forwarder(page.app, AIModelType::Gemma4_E2B_IT,
                                              process_log_state->subscribe(), tasks);
    }

    app::testing::ScriptedApp page;
    // Optional so that a test can drop the sender, as an ending loop would.
    std::optional<rt::WatchSender<LLMState>> state =
        rt::Watch<LLMState>(LLMState::NotStarted).sender;
    std::optional<rt::WatchSender<engine::LLMProcessLogState>> process_log_state =
        rt::Watch<engine::LLMProcessLogState>({LLMState::NotStarted}).sender;
    BackgroundTasks tasks;
};

TEST_F(LLMStateForwarderTest, SendNothingWithoutAChangeAndEndWithTheLoop) {
    start_both();
    // Joins the forwarders, so whatever they emitted is already in the page's queue and rest()
    // needs no waiting. The initial NotStarted must not count as a change.
    TearDown();
    EXPECT_TRUE(page.page->rest().empty());
}

TEST_F(LLMStateForwarderTest, QuickChangesEndWithTheLatestState) {
    start_both();
    // A watch keeps only its latest value, so the forwarder may see Loading and then Ready, or
    // Ready alone.
    state->send(LLMState::Loading);
    state->send(LLMState::Ready);
    TearDown();
    const std::vector<EmittedEvent> events = page.page->rest();
    ASSERT_FALSE(events.empty());
    // Two events if the forwarder woke between the sends, one if it woke after both. The last is
    // Ready either way.
    EXPECT_LE(events.size(), 2u);
    EXPECT_EQ(
        events.back(),
        (EmittedEvent{"llm-state-event", R"({"model":"Gemma4_E2B_IT","state":{"type":"Ready"}})"}));
}

TEST_F(LLMStateForwarderTest, AFailedEmitEndsThatForwarderOnly) {
    start_both();
    // Only the next emit fails, and only the state watch changes next, so it is the state
    // forwarder that meets the failure.
    page.page->fail_next(1);
    state->send(LLMState::Loading);
    // Waiting here makes sure the one failure is used up before the other forwarder gets something
    // to emit.
    EXPECT_EQ(page.page->next_refused().name, "llm-state-event");
    process_log_state->send({LLMState::Ready});
    EXPECT_EQ(page.page->next(),
              (EmittedEvent{"llm-process-log-state-event",
                            R"({"model":"Gemma4_E2B_IT","state":{"type":"Ready"}})"}));
    // Nobody should be forwarding this any more: were the first forwarder still running, the event
    // would turn up in rest() below.
    state->send(LLMState::Ready);
    // The same order as in TearDown, drop and then join, but without the base class's part, as the
    // captured log is still read below.
    state.reset();
    process_log_state.reset();
    tasks.join_all();
    EXPECT_TRUE(page.page->rest().empty());
    std::vector<log::testing::CapturedEvent> errors;
    for (const log::testing::CapturedEvent& event : events()) {
        if (event.level == log::Level::Error) {
            errors.push_back(event);
        }
    }
    // Exactly one error: the refused emit is logged once, and the later Ready adds none.
    ASSERT_EQ(errors.size(), 1u);
    EXPECT_EQ(errors[0].target, "razuvod_lib::llm");
    EXPECT_TRUE(errors[0].message.starts_with("Failed to emit llm-state-event"))
        << errors[0].message;
}

TEST(LLMProcessLogStateConversion, CopiesTheUsageAndEveryDeviceInOrder) {
    namespace worker = engine::llm::process::log;
    // The devices are listed with index 1 before index 0, so a conversion that sorted them would
    // fail. Total and used memory differ within each device, 8 against 3 and 16 against 4, so
    // swapped fields would show too.
    worker::LLMProcessResourceUsage usage{
        .cpu_memory_used = 1 << 20,
        .cpu_usage = 12.5f,
        .ggml_devices = {{.ggml_device_index = 1,
                          .name = "Vulkan0",
                          .backend = ggml::Backend::Vulkan,
                          .device_type = ggml::GGMLDeviceType::DiscreteGpu,
                          .memory_total = 8,
                          .memory_used = 3},
                         {.ggml_device_index = 0,
                          .name = "CPU",
                          .backend = ggml::Backend::Cpu,
                          .device_type = ggml::GGMLDeviceType::Cpu,
                          .memory_total = 16,
                          .memory_used = 4}},
    };
    const events::LLMProcessLogState converted = to_event_state({usage});
    // get_if gives null when the variant holds a plain state instead of a usage.
    const auto* copied = std::get_if<events::LLMProcessResourceUsage>(&converted.value);
    ASSERT_NE(copied, nullptr);
    EXPECT_EQ(copied->cpu_memory_used, usage.cpu_memory_used);
    EXPECT_EQ(copied->cpu_usage, usage.cpu_usage);
    // Asserted because the loop below indexes both devices.
    ASSERT_EQ(copied->ggml_devices.size(), 2u);
    for (std::size_t i = 0; i < 2; ++i) {
        const auto& from = usage.ggml_devices[i];
        const auto& to = copied->ggml_devices[i];
        EXPECT_EQ(to.ggml_device_index, from.ggml_device_index);
        EXPECT_EQ(to.name, from.name);
        EXPECT_EQ(to.backend, from.backend);
        EXPECT_EQ(to.device_type, from.device_type);
        EXPECT_EQ(to.memory_total, from.memory_total);
        EXPECT_EQ(to.memory_used, from.memory_used);
    }
    for (const LLMState state :
         {LLMState::NotStarted, LLMState::Loading, LLMState::Ready, LLMState::Running}) {
        // std::get throws if the conversion picked the other alternative, which gtest reports as a
        // failure.
        EXPECT_EQ(std::get<LLMState>(to_event_state({state}).value), state);
    }
}

}  // namespace
}  // namespace razuvod::app::llm::testing
