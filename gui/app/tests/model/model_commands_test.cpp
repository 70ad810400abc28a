// The five model commands through the command table, over the built-in catalogue.

#include "model/model_commands.hpp"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <nlohmann/json.hpp>

#include <optional>
#include <string>
#include <vector>

#include "../commands/call_recorder.hpp"
#include "commands/command_table.hpp"
#include "host/headless_host.hpp"
#include "testing/temp_dir.hpp"

namespace razuvod::app::model {
namespace {

// Sets an environment variable, or removes it, for the test's duration.
class ScopedEnv {
  public:
    // Copies the old value before changing the variable, because the pointer from getenv may stop
    // being valid after setenv. setenv copies its argument, so value need not outlive the
    // constructor.
    ScopedEnv(const char* name, std::optional<std::string> value) : name_(name) {
        if (const char* old = ::getenv(name)) {
            old_ = old;
        }
        value ? ::setenv(name, value->c_str(), 1) : ::unsetenv(name);
    }
    // A copy would restore the variable a second time, so copying is disabled.
    ScopedEnv(const ScopedEnv&) = delete;
    ScopedEnv& operator=(const ScopedEnv&) = delete;
    // A variable that was unset before is removed again, not left as an empty string.
    ~ScopedEnv() { old_ ? ::setenv(name_, old_->c_str(), 1) : ::unsetenv(name_); }

  private:
    // Only the pointer is kept, so the name must outlive the object; the tests pass literals.
    const char* name_;
    std::optional<std::string> old_;
};

const std::string MODEL_PAYLOAD = R"({"modelType": "LLMQwen3_1_7B"})";
// The hash check also takes a force flag, which is false here.
const std::string MODEL_FORCED = R"({"modelType": "LLMQwen3_1_7B", "force": false})";

class ModelCommandsTest : public ::testing::Test {
  protected:
    // Puts an empty record of checks into the host's state before any command is called.
    void SetUp() override { host.state().manage(std::make_shared<ManagedModelHashCheckedData>()); }

    test_support::TempDir dir;
    HeadlessHost host{commands::command_table()};
    // The cast has no run-time check: it relies on the headless host having been built with a
    // RecordingEventSink.
    std::shared_ptr<RecordingEventSink> sink =
        std::static_pointer_cast<RecordingEventSink>(host.handle().event_sink);
};

// Pointing the data directory at an empty temporary folder keeps the user's own models out of the
// test. A missing model is no failure for these four commands: they answer false, size 0, null and
// true, and send no event.
TEST_F(ModelCommandsTest, AnswerForAModelThatIsNotInstalled) {
    const ScopedEnv data_home("XDG_DATA_HOME", dir.path().string());
    EXPECT_EQ(app::testing::call(host, "model_is_ai_model_available", MODEL_PAYLOAD),
              (Answer{true, "false"}));
    EXPECT_EQ(app::testing::call(host, "model_get_ai_model_installed_size", MODEL_PAYLOAD),
              (Answer{true, "0"}));
    EXPECT_EQ(app::testing::call(host, "model_remove_ai_model", MODEL_PAYLOAD),
              (Answer{true, "null"}));
    EXPECT_EQ(app::testing::call(host, "model_check_ai_model_hash", MODEL_FORCED),
              (Answer{true, "true"}));
    EXPECT_TRUE(sink->emitted().empty());
}

// HOME has to go as well, since it is the usual fallback when XDG_DATA_HOME is unset. Even the
// download command must fail before it sends an event.
TEST_F(ModelCommandsTest, WithoutADataDirectoryEveryCommandFailsWithoutAnEvent) {
    const ScopedEnv data_home("XDG_DATA_HOME", std::nullopt);
    const ScopedEnv home("HOME", std::nullopt);
    const std::vector<std::pair<const char*, std::string>> calls = {
        {"model_is_ai_model_available", MODEL_PAYLOAD},
        {"model_get_ai_model_installed_size", MODEL_PAYLOAD},
        {"model_start_download", MODEL_PAYLOAD},
        {"model_remove_ai_model", MODEL_PAYLOAD},
        {"model_check_ai_model_hash", MODEL_FORCED},
    };
    for (const auto& [command, payload] : calls) {
        SCOPED_TRACE(command);
        const Answer answer = app::testing::call(host, command, payload);
        EXPECT_FALSE(answer.resolved);
        // Comparing parsed JSON keeps the order of the keys out of the test.
        EXPECT_EQ(nlohmann::json::parse(answer.json),
                  (nlohmann::json{{"type", "AppDataDirectoryNotFound"},
                                  {"message", "App data directory not found"}}));
    }
    EXPECT_TRUE(sink->emitted().empty());
}

}  // namespace
}  // namespace razuvod::app::model
