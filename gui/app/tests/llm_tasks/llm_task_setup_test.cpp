// The proofreading and translation set-ups of a recording over the real engine: LLM loops on
// scripted models, a transcript instance on a session database in a temporary folder, and a
// page whose events the test reads.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <functional>
#include <optional>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "engine/notification_center/notification_center.hpp"
#include "error/engine_error.hpp"
#include "error/error.hpp"
#include "facade/engine_slot.hpp"
#include "llm_task_fixture.hpp"
#include "llm_tasks/proofread_task_setup.hpp"
#include "llm_tasks/translation_task_setup.hpp"
#include "runtime/select.hpp"
#include "testing/ok.hpp"

namespace razuvod::app::llm_tasks {
namespace {

using engine::testing::worker_died;
using Mode = TranscriptLlmProofreadModelMode;

// One row of the proofreading decision.
struct ProofreadRow {
    // Also the suffix of the test's name, so it must be unique and made of letters, digits and
    // underscores.
    const char* name;
    // None means the setting is absent, which differs from `Mode::disabled()`: both start nothing,
    // but only the disabled mode logs a line.
    std::optional<Mode> mode;
    bool summarize;
    // Matters only in the same-as-summarize mode, where none falls back to Gemma4_E4B_IT.
    std::optional<AIModelType> summary_model;
    // The model whose loop proofreads; none: no task.
    std::optional<AIModelType> model;
    // The set-up's one log line; empty: none.
    std::string line;
    // True for a mode that names a model which cannot proofread. The set-up then returns an error,
    // while a row that merely has no task still succeeds.
    bool fails = false;

    // GoogleTest finds this by argument-dependent lookup and prints the row's name in place of its
    // raw bytes.
    friend void PrintTo(const ProofreadRow& row, std::ostream* out) { *out << row.name; }
};

// Joins the engine fixture with the row parameter, so each row gets a new engine, settings and
// log.
class ProofreadDecisionTest : public LlmTaskSetupTest,
                              public ::testing::WithParamInterface<ProofreadRow> {};

TEST_P(ProofreadDecisionTest, StartsTheLoopOfTheChosenModelOrNone) {
    const ProofreadRow& row = GetParam();
    {
        // The lock lasts for this block only and is released before the set-up reads the same
        // settings.
        const auto locked = settings.lock();
        locked->llm_proofread_transcript_model_mode = row.mode;
        locked->summarize_transcript = row.summarize;
        locked->summarize_transcript_model = row.summary_model;
    }

    const Result<void> done = setup_proofread_task(context());

    // Having no task is a success. Only the rows with an unusable model expect an error, so stop
    // here if the result is of the wrong kind.
    ASSERT_EQ(done.has_value(), !row.fails);
    if (row.fails) {
        // The kind marks an error meant for the user, whose text is the Japanese message below;
        // the log line is a separate English one.
        EXPECT_EQ(downcast<Error>(done.error().error())->kind(), Error::Kind::DisplayToUser);
        EXPECT_NE(done.error().to_string().find(
                      "校正用モデルの指定が不正です（言語モデルではありません）"),
                  std::string::npos)
            << done.error().to_string();
    }
    std::vector<std::string> lines = setup_lines();
    // A started task logs two lines. For the "enabled" row, the glossary line is checked and
    // removed, which leaves the "started successfully (Enabled: Gemma4_E2B_IT)" line for the
    // comparison below. The other rows never get as far as the glossary.
    if (row.model) {
        // The glossary line comes first; without a glossary loop it says false.
        ASSERT_EQ(lines.size(), 2U);
        EXPECT_EQ(lines[0], "INFO Glossary database status: false");
        lines.erase(lines.begin());
    }
    // Compares the whole list, so an extra line fails the test as much as a missing one.
    EXPECT_EQ(lines,
              row.line.empty() ? std::vector<std::string>{} : std::vector<std::string>{row.line});
    EXPECT_EQ(proofread_loop(), row.model.has_value());
    // Rows without a task must not even start a model, so a refused mode costs no load.
    EXPECT_EQ(models.starts(), row.model ? 1U : 0U);
    // Asks each loop in turn, so that a lease on the wrong model is found too. When `row.model` is
    // none it equals no model, and all four loops must answer AlreadyStopped.
    for (const AIModelType model : LOOP_MODELS) {
        EXPECT_EQ(stop_if_unused(model),
                  model == row.model ? LLMStopOutcome::StillInUse : LLMStopOutcome::AlreadyStopped)
            << models::ai_model_type_name(model);
    }
}

// The rows vary one setting against the other. "absent" and "disabled" keep summarizing on, which
// shows that it does not bring proofreading with it; "enabled" turns it off, which shows that an
// explicit model does not depend on it. The last two rows name a translation model and a speech
// model, and both are refused as not being language models.
INSTANTIATE_TEST_SUITE_P(
    Rows, ProofreadDecisionTest,
    ::testing::Values(
        ProofreadRow{"absent", std::nullopt, true, std::nullopt, std::nullopt, ""},
        ProofreadRow{"disabled", Mode::disabled(), true, std::nullopt, std::nullopt,
                     "INFO ProofreadTranscript is disabled in settings"},
        ProofreadRow{"same_as_summarize_off", Mode::same_as_summarize(), false,
                     AIModelType::Gemma4_12B_IT, std::nullopt,
                     "INFO Transcript proofread is disabled effectively because summarize is "
                     "OFF (same as summarize)"},
        ProofreadRow{"same_as_summarize_default_model", Mode::same_as_summarize(), true,
                     std::nullopt, AIModelType::Gemma4_E4B_IT,
                     "INFO Transcript proofread task has been started successfully (same as "
                     "summarize)"},
        ProofreadRow{"same_as_summarize_chosen_model", Mode::same_as_summarize(), true,
                     AIModelType::Gemma4_12B_IT, AIModelType::Gemma4_12B_IT,
                     "INFO Transcript proofread task has been started successfully (same as "
                     "summarize)"},
        ProofreadRow{"enabled", Mode::enabled(AIModelType::Gemma4_E2B_IT), false, std::nullopt,
                     AIModelType::Gemma4_E2B_IT,
                     "INFO Transcript proofread task has been started successfully (Enabled: "
                     "Gemma4_E2B_IT)"},
        ProofreadRow{"enabled_translation_model", Mode::enabled(AIModelType::TranslateGemma4B),
                     true, std::nullopt, std::nullopt,
                     "ERROR Invalid proofread model (not a language model): TranslateGemma4B",
                     true},
        ProofreadRow{"enabled_speech_model", Mode::enabled(AIModelType::TranscribeHighPrecision),
                     true, std::nullopt, std::nullopt,
                     "ERROR Invalid proofread model (not a language model): "
                     "TranscribeHighPrecision",
                     true}),
    [](const ::testing::TestParamInfo<ProofreadRow>& info) { return info.param.name; });

TEST_F(LlmTaskSetupTest, TranslationFollowsItsSwitchAndDefaultsToTranslateGemma4B) {
    // With untouched settings translation is off: the set-up succeeds without a loop, a log line
    // or a model start. Unlike disabled proofreading, it says nothing.
    ok(setup_translation_task(context()));
    EXPECT_FALSE(translate_loop());
    EXPECT_TRUE(setup_lines().empty());
    EXPECT_EQ(models.starts(), 0U);

    // The temporary lock ends with this statement. No model is chosen, so the default one is used.
    settings.lock()->translate_transcript = true;
    ok(setup_translation_task(context()));
    EXPECT_TRUE(translate_loop());
    EXPECT_EQ(setup_lines(), std::vector<std::string>{
                                 "INFO Transcript translate task has been started successfully"});
    // The lease on TranslateGemma4B shows which model was picked. Gemma4_E4B_IT, the default for
    // proofreading like the summary, must stay unused.
    EXPECT_EQ(stop_if_unused(AIModelType::TranslateGemma4B), LLMStopOutcome::StillInUse);
    EXPECT_EQ(stop_if_unused(AIModelType::Gemma4_E4B_IT), LLMStopOutcome::AlreadyStopped);
}

TEST_F(LlmTaskSetupTest, BothSetUpsGiveTheirLoopTheDeviceBeforeItsModelStarts) {
    {
        const auto locked = settings.lock();
        locked->llm_proofread_transcript_model_mode = Mode::enabled(AIModelType::Gemma4_E2B_IT);
        locked->translate_transcript = true;
    }
    // The indices differ from each other and from a default device, so a config that lost or
    // rebuilt the device would not compare equal.
    const engine::GGMLDeviceInfo gpu{.name = "GPU",
                                     .backend = ggml::Backend::Vulkan,
                                     .device_type = ggml::GGMLDeviceType::DiscreteGpu,
                                     .same_name_index = 0,
                                     .device_index = 1,
                                     .ggml_device_index = 1};
    // `context()` leaves the device empty, so it is set on a copy that both set-ups share.
    LlmTaskContext with_device = context();
    with_device.device = gpu;

    ok(setup_proofread_task(with_device));
    ok(setup_translation_task(with_device));

    // These are the configs the models were started with. A device that reached a loop only after
    // its start would be missing here.
    const std::vector<engine::llm::LlamaCppConfig> configs = models.configs();
    // One config for each set-up, as the two tasks use different models and so different loops.
    ASSERT_EQ(configs.size(), 2U);
    for (const engine::llm::LlamaCppConfig& config : configs) {
        EXPECT_EQ(config.gpu_device, gpu);
    }
}

TEST_F(LlmTaskSetupTest, AModelWithoutALoopFailsBeforeAnyLoopIsAsked) {
    // Each entry changes the settings just before its own set-up runs. LLMQwen3_1_7B was not added
    // to the engine, so the look-up for its sender finds nothing.
    const std::vector<std::pair<const char*, std::function<void()>>> setups = {
        {"proofread",
         [&] {
             settings.lock()->llm_proofread_transcript_model_mode =
                 Mode::enabled(AIModelType::LLMQwen3_1_7B);
         }},
        {"translate",
         [&] {
             const auto locked = settings.lock();
             // Clears the choice of the first entry, so that the second pass has translation alone
             // switched on.
             locked->llm_proofread_transcript_model_mode = std::nullopt;
             locked->translate_transcript = true;
             locked->translate_transcript_model = AIModelType::LLMQwen3_1_7B;
         }},
    };
    for (const auto& [name, choose] : setups) {
        SCOPED_TRACE(name);
        // The log keeps growing over both passes. Taking its size here lets the check below see
        // this pass's single line and not the one before.
        const std::size_t logged = events().size();
        choose();
        // The string_view makes this a comparison of text; two `const char*` would be compared by
        // address.
        const Result<void> done = std::string_view(name) == "proofread"
                                      ? setup_proofread_task(context())
                                      : setup_translation_task(context());
        ASSERT_FALSE(done.has_value());
        EXPECT_EQ(downcast<Error>(done.error().error())->kind(), Error::Kind::DisplayToUser);
        EXPECT_NE(done.error().to_string().find("LLM sender not found"), std::string::npos);
        EXPECT_EQ(setup_lines(logged),
                  std::vector<std::string>{"ERROR LLM sender not found for LLMQwen3_1_7B"});
        // The count covers both passes, so it also shows that the first one left no start behind.
        EXPECT_EQ(models.starts(), 0U);
    }
    EXPECT_FALSE(proofread_loop());
    EXPECT_FALSE(translate_loop());
}

TEST_F(LlmTaskSetupTest, StoredProofreadsAreDoneBeforeTheLoopStarts) {
    // Both transcriptions exist before the task does. Only the first also has a stored proofread,
    // so the task has to pick up the second by itself.
    const std::int64_t stored = speak(0.0, "a");
    const std::int64_t pending = speak(1.0, "b");
    store_variant(stored, engine::TextVariantType::Proofread, engine::Language::English, "A.");
    settings.lock()->llm_proofread_transcript_model_mode =
        Mode::enabled(AIModelType::Gemma4_E2B_IT);
    // The first proofread answer goes to the first transcription the task proofreads.
    models.queue_stream({engine::testing::text("b."), engine::testing::stop()});
    // Two answers for three transcriptions: "b." is for the pending one and "c." for the one
    // spoken later. If the stored one were proofread again, it would take "b." and shift the rest.
    models.queue_stream({engine::testing::text("c."), engine::testing::stop()});

    // Subscribed before the set-up, because the task may finish the pending transcription before
    // this thread goes on.
    auto bus = engine::NotificationCenter::subscribe();
    ok(setup_proofread_task(context()));
    // Spoken after the set-up, so it reaches the task as a new transcription and not as part of
    // the backlog.
    const std::int64_t next = speak(2.0, "c");

    // The task stores a proofread before it announces it final.
    for (const std::int64_t id : {pending, next}) {
        SCOPED_TRACE(id);
        for (;;) {
            engine::NotificationType notification = bus.recv().value();
            // The bus carries other notifications as well, and other states of the same proofread.
            // They are passed over until the final one for this instance and id.
            const auto* status =
                notification.get_if<engine::NotificationType::ProofreadStatusChanged>();
            if (status != nullptr && status->instance_key == key &&
                status->transcription_id == id &&
                status->status == engine::ProofreadStatus::Final) {
                break;
            }
        }
    }
    // "A." is unchanged, which shows that the stored text was kept. The expected list is in the
    // order of speaking, which is also the order of the ids.
    EXPECT_EQ(proofread_texts(), (std::vector<std::pair<std::int64_t, std::string>>{
                                     {stored, "A."}, {pending, "b."}, {next, "c."}}));
    // Two streams for three transcriptions: the stored one cost no model call.
    EXPECT_EQ(models.streams(), 2U);
}

TEST_F(LlmTaskSetupTest, OnlyTranslationsIntoTheTargetLanguageAreRestored) {
    const std::int64_t into_english = speak(0.0, "one");
    const std::int64_t into_japanese = speak(1.0, "two");
    // A translation exists, but into English, while the target is Japanese. It must not count as
    // done.
    store_variant(into_english, engine::TextVariantType::Translate, engine::Language::English,
                  "one");
    store_variant(into_japanese, engine::TextVariantType::Translate, engine::Language::Japanese,
                  "二");
    {
        const auto locked = settings.lock();
        locked->translate_transcript = true;
        locked->translate_transcript_to_language = engine::Language::Japanese;
    }

    ok(setup_translation_task(context()));
    // The backlog holds one transcription to translate, and this adds a live one.
    const std::int64_t next = speak(2.0, "three");

    std::vector<std::int64_t> finished;
    // Only final events count, as streaming ones may come in any number. `into_japanese` would
    // appear in this list if it were translated again.
    while (finished.size() < 2) {
        const json event = next_event("transcript-variant-text-added-event");
        if (event.at("status") == "Final") {
            finished.push_back(event.at("transcriptionId").get<std::int64_t>());
        }
    }
    // The order matters: the backlog is translated before the transcription that came later.
    EXPECT_EQ(finished, (std::vector<std::int64_t>{into_english, next}));
    // Confirms that the stored Japanese translation was not merely unreported but never asked of
    // the model.
    EXPECT_EQ(models.translations(), 2U);
}

TEST_F(LlmTaskSetupTest, TranslationProgressAndItsFinalFailureReachThePage) {
    settings.lock()->translate_transcript = true;
    ok(setup_translation_task(context()));

    // The first progress event is refused: it becomes an engine error, and the task goes on.
    page.page->fail_next(1);
    const std::int64_t first = speak(0.0, "hello");
    // A refused event is kept apart from the delivered ones. Its payload still counts as the first
    // progress report, so the checks below cover it as well.
    const EmittedEvent refused = page.page->next_refused();
    ASSERT_EQ(refused.name, "transcript-variant-text-added-event");
    std::vector<json> progress = {json::parse(refused.payload_json)};
    bool engine_error = false;
    // Ends at once if the refused event was already the final one. The engine error may come
    // anywhere between the progress events, so it is noted and left out of the list.
    while (progress.back().at("status") != "Final") {
        const EmittedEvent event = page.page->next();
        if (event.name == "engine-error-event") {
            engine_error = true;
            continue;
        }
        ASSERT_EQ(event.name, "transcript-variant-text-added-event");
        progress.push_back(json::parse(event.payload_json));
    }
    // Partial texts that arrive together, or after the whole answer, may be reported as one or
    // not at all.
    for (std::size_t i = 0; i < progress.size(); ++i) {
        const json& payload = progress[i];
        EXPECT_EQ(payload.at("instanceKey"), key_json());
        EXPECT_EQ(payload.at("transcriptionId"), first);
        EXPECT_EQ(payload.at("variant").at("type"), "translate");
        EXPECT_EQ(payload.at("variant").at("lang"), "Japanese");
        // Only the last event may be final. With three events, the first two must say Streaming
        // and the third Final.
        EXPECT_EQ(payload.at("status"), i + 1 < progress.size() ? "Streaming" : "Final");
    }
    // No answer was queued for this text, so it is the scripted model's default one.
    EXPECT_EQ(progress.back().at("variant").at("text"), "Hello");
    // If the error did not come before the final event, it is still on its way. It is taken here
    // so that the strict reading of events below does not meet it.
    if (!engine_error) {
        next_event("engine-error-event");
    }

    // The worker dies, the retry starts from nothing, and dies again: the task gives up once. A
    // reset that arrives with the retry's answer may go unreported.
    models.queue_translation({std::unexpected(worker_died())});
    // One entry for the first attempt and one for the retry. Both are queued before the speech
    // that uses them.
    models.queue_translation({std::unexpected(worker_died())});
    const std::int64_t second = speak(1.0, "again");
    // Reads each event without skipping, so an unexpected one fails the test. None, one or more
    // resets may come before the failure.
    EmittedEvent event = page.page->next();
    while (event.name == "transcript-variant-text-added-event") {
        const json reset = json::parse(event.payload_json);
        EXPECT_EQ(reset.at("status"), "Reset");
        EXPECT_EQ(reset.at("transcriptionId"), second);
        // A reset carries empty text, which tells the page to drop what it showed for this
        // transcription.
        EXPECT_EQ(reset.at("variant").at("text"), "");
        event = page.page->next();
    }
    ASSERT_EQ(event.name, "transcript-llm-failure-event");
    const json failure = json::parse(event.payload_json);
    EXPECT_EQ(failure.at("instanceKey"), key_json());
    EXPECT_EQ(failure.at("failedTask"), "Translate");
    EXPECT_EQ(failure.at("model"), "TranslateGemma4B");
    EXPECT_TRUE(failure.contains("error"));

    // Nothing more: a marker sent through the engine's collector is the next event.
    engine::RazuvodEngineErrorCollector::static_collect(ErrorStack::create(Error::other("marker")));
    // A second failure event for the same transcription would be read here ahead of the marker.
    const EmittedEvent after = page.page->next();
    EXPECT_EQ(after.name, "engine-error-event");
    EXPECT_NE(after.payload_json.find("marker"), std::string::npos) << after.payload_json;
}

TEST_F(LlmTaskSetupTest, AProofreadTaskThatGivesUpReportsItsSummaryModelOnceAndARefusalIsDropped) {
    {
        const auto locked = settings.lock();
        // The failure must name the model that really ran. In this mode it comes from the summary
        // setting, so 12B is chosen to differ from the default.
        locked->llm_proofread_transcript_model_mode = Mode::same_as_summarize();
        locked->summarize_transcript = true;
        locked->summarize_transcript_model = AIModelType::Gemma4_12B_IT;
    }
    ok(setup_proofread_task(context()));
    // Two deaths, for the attempt and its retry, as with translation. The set-up is already done,
    // so they can only meet the proofread.
    models.queue_stream({std::unexpected(worker_died())});
    models.queue_stream({std::unexpected(worker_died())});
    speak(0.0, "text");

    const json failure = next_event("transcript-llm-failure-event");
    EXPECT_EQ(failure.at("instanceKey"), key_json());
    EXPECT_EQ(failure.at("failedTask"), "Proofread");
    EXPECT_EQ(failure.at("model"), "Gemma4_12B_IT");

    // Another recording, whose failure event the page refuses: the refusal goes nowhere.
    open_instance("second.db");
    // A model other than the first recording's, so the new task gets a loop of its own.
    settings.lock()->llm_proofread_transcript_model_mode =
        Mode::enabled(AIModelType::Gemma4_E2B_IT);
    ok(setup_proofread_task(context()));
    models.queue_stream({std::unexpected(worker_died())});
    models.queue_stream({std::unexpected(worker_died())});
    // The refusal falls on the first event sent from now on. That this is the failure event shows
    // that the attempts before it sent the page nothing.
    page.page->fail_next(1);
    speak(0.0, "text");
    EXPECT_EQ(page.page->next_refused().name, "transcript-llm-failure-event");
    engine::RazuvodEngineErrorCollector::static_collect(ErrorStack::create(Error::other("marker")));
    // Read without skipping: an engine error made from the refusal would come before the marker.
    // This is where a failure event differs from a progress event, whose refusal does become an
    // engine error.
    EmittedEvent after = page.page->next();
    EXPECT_EQ(after.name, "engine-error-event");
    EXPECT_NE(after.payload_json.find("marker"), std::string::npos) << after.payload_json;
}

// Where a set-up is made to fail.
enum class Failure {
    // The slot is empty before the set-up begins, so no model start is asked for.
    EmptyEngineSlot,
    // The loop is asked and its start is counted, but no model results from it.
    ModelStartFails,
    // The model starts first and the closed instance is noticed afterwards, so a lease already
    // exists and has to be given back.
    InstanceClosed,
    // The engine leaves its slot while the model starts: the set-up has built the loop state
    // when it next looks at the slot, for the glossary (proofreading) or to register the loop
    // with its task (translation).
    EngineGoneWhileTheModelStarts,
};

struct FailureRow {
    const char* name;
    Failure failure;
    // Chooses the set-up and its model: TranslateGemma4B for translation, otherwise Gemma4_E2B_IT
    // for proofreading.
    bool translate;
    // The model starts the loop was asked for before the failure.
    std::size_t starts;

    friend void PrintTo(const FailureRow& row, std::ostream* out) { *out << row.name; }
};

class SetupFailureTest : public LlmTaskSetupTest,
                         public ::testing::WithParamInterface<FailureRow> {};

// Whatever step fails, the set-up must undo the earlier ones: it returns an error, registers no
// task loop and gives up its lease on the model.
TEST_P(SetupFailureTest, LeavesNoLoopAndNoLease) {
    const FailureRow& row = GetParam();
    const AIModelType model =
        row.translate ? AIModelType::TranslateGemma4B : AIModelType::Gemma4_E2B_IT;
    {
        const auto locked = settings.lock();
        // In a translation row this names TranslateGemma4B, which proofreading would refuse. It
        // has no effect there, since only the translation set-up runs.
        locked->llm_proofread_transcript_model_mode = Mode::enabled(model);
        locked->translate_transcript = true;
    }
    // Fetched while the engine is still in its slot. The sender also serves for the last check,
    // after the engine has been away.
    const engine::LLMEventSender loop = llm(model);
    // Keeps an engine removed from the slot alive, so its loops go on running and it can be put
    // back. It stays empty in the rows that leave the slot alone.
    std::optional<engine::RazuvodEngine> taken;
    switch (row.failure) {
        case Failure::EmptyEngineSlot:
            taken = engine::RAZUVOD_ENGINE.take();
            break;
        case Failure::ModelStartFails:
            models.fail_next_start(
                ErrorStack::create(engine::EngineError::llm_process("start", "")));
            break;
        case Failure::InstanceClosed:
            // Closing is only requested here. The wait below makes sure that the instance is
            // really closed before the set-up uses it.
            ok(engine::RAZUVOD_ENGINE.lock()->close_transcript_instance(key));
            (void)rt::select_biased({instance->when_closed()});
            break;
        case Failure::EngineGoneWhileTheModelStarts:
            // Runs on the LLM loop while the set-up waits for the model. It refers to a local
            // variable, so it must not run after the test body; the single start of this row
            // happens within the set-up call.
            on_model_start = [&taken] { taken = engine::RAZUVOD_ENGINE.take(); };
            break;
    }

    const Result<void> done =
        row.translate ? setup_translation_task(context()) : setup_proofread_task(context());

    ASSERT_FALSE(done.has_value());
    // Holds for both ways of losing the engine, before the set-up and during it. They must give
    // the same kind of error.
    if (taken) {
        EXPECT_EQ(downcast<Error>(done.error().error())->kind(), Error::Kind::EngineNotInitialized);
        // The checks below look in the slot for task loops, and `TearDown` shuts down the engine
        // it finds there. Without this step neither would reach it.
        engine::RAZUVOD_ENGINE.store(std::move(*taken));
    }
    EXPECT_FALSE(proofread_loop());
    EXPECT_FALSE(translate_loop());
    // Tells how far the set-up got: 0 when it found no engine, 1 when it failed at the model start
    // or later.
    EXPECT_EQ(models.starts(), row.starts);
    // A lease left behind would keep the model: StillInUse. The loop lets a model go that no
    // lease holds any more.
    EXPECT_EQ(ok(engine::stop_if_unused(loop)), LLMStopOutcome::AlreadyStopped);
}

// The same four failures for each of the two set-ups. Only an empty slot gives 0 starts, as every
// other failure comes once the loop has been asked for its model.
INSTANTIATE_TEST_SUITE_P(
    Steps, SetupFailureTest,
    ::testing::Values(FailureRow{"proofread_empty_engine_slot", Failure::EmptyEngineSlot, false, 0},
                      FailureRow{"proofread_model_start_fails", Failure::ModelStartFails, false, 1},
                      FailureRow{"proofread_instance_closed", Failure::InstanceClosed, false, 1},
                      FailureRow{"translate_empty_engine_slot", Failure::EmptyEngineSlot, true, 0},
                      FailureRow{"translate_model_start_fails", Failure::ModelStartFails, true, 1},
                      FailureRow{"translate_instance_closed", Failure::InstanceClosed, true, 1},
                      FailureRow{"proofread_engine_gone_before_the_glossary_look_up",
                                 Failure::EngineGoneWhileTheModelStarts, false, 1},
                      FailureRow{"translate_engine_gone_before_the_registration",
                                 Failure::EngineGoneWhileTheModelStarts, true, 1}),
    [](const ::testing::TestParamInfo<FailureRow>& info) { return info.param.name; });

}  // namespace
}  // namespace razuvod::app::llm_tasks
