#pragma once

// For the LLM step and commands: the real engine whose LLM loops start scripted models, a data
// folder with a file at every language model's paths, and an application handle with a
// scripted page.

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "facade/engine_slot.hpp"
#include "initialize_engine/background_tasks.hpp"
#include "llm/llm_init.hpp"
#include "llm/llm_maps.hpp"
#include "llm/llm_registrations.hpp"
#include "llm/scripted_models.hpp"
#include "models/catalogue.hpp"
#include "models/model_paths.hpp"
#include "scripted_event_sink.hpp"
#include "testing/temp_dir.hpp"

namespace razuvod::app::llm::testing {

using models::AIModelType;

class LlmAppTest : public ::testing::Test {
  public:
    void SetUp() override { start_engine(); }
    void TearDown() override {
        clear_maps();
        if (auto engine = engine::RAZUVOD_ENGINE.take()) {
            std::move(*engine).shutdown();
        }
        // The forwarders end with their loops.
        tasks.join_all();
    }

    void start_engine() {
        engine::RazuvodEngineOptions options;
        options.llm_facade_factory = [inner = models.factory(), labels = labels](
                                         engine::llm::LlamaCppConfig config,
                                         rt::WatchSender<engine::llm::LLMState> state,
                                         std::string label) {
            labels->add(label);
            return inner(std::move(config), std::move(state), std::move(label));
        };
        engine::RAZUVOD_ENGINE.store(engine::RazuvodEngine::create(std::move(options)));
    }

    // A file at every path of every registered model, as after their downloads.
    void install_models() const {
        for (const LlmRegistration& registration : LLM_REGISTRATIONS) {
            for (const auto& path :
                 models::get_paths(models::builtin_catalogue(), registration.kind, data_dir())) {
                std::filesystem::create_directories(path.parent_path());
                std::ofstream(path) << "model";
            }
        }
    }

    Result<void> init_llm() { return setup_llm_loops(app(), tasks, data_dir()); }

    const AppHandle& app() const { return page.app; }
    std::filesystem::path data_dir() const { return dir.path() / "razuvod"; }
    LlmEventSenders& senders() const { return *page.app.state->get<LlmEventSenders>(); }
    LlmTaskAssigner& leases() const { return *page.app.state->get<LlmTaskAssigner>(); }

    // Whether the maps hold a sender and a lease for the kind: both, neither (else a failure).
    bool held(AIModelType kind) const {
        const bool sender = holds(senders(), kind);
        EXPECT_EQ(holds(leases(), kind), sender) << models::ai_model_type_name(kind);
        return sender;
    }

    engine::LLMEventSender engine_sender(AIModelType kind) const {
        return engine::RAZUVOD_ENGINE.lock()->llm_event_sender(kind).value();
    }

    // Lets go of the application's hold, so the loops can end at shutdown.
    void clear_maps() const {
        if (auto* held_senders = page.app.state->get<LlmEventSenders>()) {
            std::lock_guard lock(held_senders->mutex);
            held_senders->by_model.clear();
        }
        if (auto* held_leases = page.app.state->get<LlmTaskAssigner>()) {
            std::lock_guard lock(held_leases->mutex);
            held_leases->by_model.clear();
        }
    }

    // The labels the loops started their models with, in start order.
    struct Labels {
        void add(std::string label) {
            std::lock_guard lock(mutex);
            values.push_back(std::move(label));
        }
        std::vector<std::string> get() {
            std::lock_guard lock(mutex);
            return values;
        }
        std::mutex mutex;
        std::vector<std::string> values;
    };

    test_support::TempDir dir{"razuvod-llm"};
    engine::testing::ScriptedModels models;
    std::shared_ptr<Labels> labels = std::make_shared<Labels>();
    app::testing::ScriptedApp page;
    BackgroundTasks tasks;
};

}  // namespace razuvod::app::llm::testing
