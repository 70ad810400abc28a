#pragma once

// A real engine in the process-wide slot, a history of sessions on a real "history.db", and a
// host without a window that runs the transcript-instance commands through the command table.
// Sessions are real session databases in a temporary folder whose loops the engine runs.

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "../commands/call_recorder.hpp"
#include "commands/command_table.hpp"
#include "engine/init.hpp"
#include "error/error.hpp"
#include "facade/engine_slot.hpp"
#include "host/headless_host.hpp"
#include "testing/ok.hpp"
#include "testing/temp_dir.hpp"
#include "transcript/history/history_state.hpp"
#include "transcript/paths/playback_scope.hpp"

namespace razuvod::app::transcript {

namespace fs = std::filesystem;

// Records what the playback asked to allow; can be told to refuse.
class FakePlaybackScope final : public PlaybackScope {
  public:
    Result<void> allow_file(const fs::path& file) override {
        std::lock_guard lock(mutex_);
        if (refuse_) {
            return fail(Error::other("the scope refuses"));
        }
        allowed_.push_back(file);
        return {};
    }
    void refuse() {
        std::lock_guard lock(mutex_);
        refuse_ = true;
    }
    std::vector<fs::path> allowed() const {
        std::lock_guard lock(mutex_);
        return allowed_;
    }

  private:
    mutable std::mutex mutex_;
    bool refuse_ = false;
    std::vector<fs::path> allowed_;
};

// What a command answered: its JSON, and whether it was resolved or rejected.
struct Reply {
    bool resolved = false;
    nlohmann::json json;
};

class InstanceCommandsFixture : public ::testing::Test {
  protected:
    InstanceCommandsFixture() {
        engine::init();
        engine::RAZUVOD_ENGINE.store(engine::RazuvodEngine::create());
        engine::TranscriptManager manager = test_support::ok(engine::TranscriptManager::create(
            {.transcripts_dir = dir.path() / "transcripts",
             .history_db_path = dir.path() / "transcripts" / "history.db"}));
        history = std::make_shared<HistoryState>(
            std::move(manager), [opened = opened_](const fs::path& folder) -> Result<void> {
                std::lock_guard lock(opened->mutex);
                if (opened->refusal) {
                    return fail(Error::other(*opened->refusal));
                }
                opened->folders.push_back(folder);
                return {};
            });
        host.state().manage(history);
        host.state().manage<PlaybackScope>(scope);
    }
    ~InstanceCommandsFixture() override {
        if (auto engine = engine::RAZUVOD_ENGINE.take()) {
            std::move(*engine).shutdown();
        }
    }

    // A new session database in its own folder below the test's folder.
    engine::TranscriptInstance new_instance(const std::string& name,
                                            std::optional<engine::SpeakerStore> store = {}) {
        fs::create_directories(dir.path() / name);
        return test_support::ok(engine::TranscriptInstance::create(
            dir.path() / name / engine::TRANSCRIPT_DATA_FILE_NAME, std::move(store)));
    }
    // Starts the instance's loop in the engine; the JSON of its key.
    nlohmann::json start(engine::TranscriptInstance instance) {
        const engine::TranscriptInstanceKey key = test_support::ok(
            engine::RAZUVOD_ENGINE.lock()->add_transcript_instance(std::move(instance)));
        return {{"idx", key.data.idx}, {"version", key.data.version}};
    }
    static engine::TranscriptInstanceKey key_of(const nlohmann::json& key) {
        return engine::TranscriptInstanceKey{
            engine::KeyData{key["idx"].get<std::uint32_t>(), key["version"].get<std::uint32_t>()}};
    }
    // A copy of the instance's sender, for requests the commands do not make.
    engine::TranscriptInstanceEventSender find_sender(const nlohmann::json& key) {
        return engine::RAZUVOD_ENGINE.lock()->transcript_instance(key_of(key)).value();
    }
    // Closes the instance's loop and removes it from the engine: its key turns stale.
    void finalize(const nlohmann::json& key) {
        test_support::ok(engine::RAZUVOD_ENGINE.lock()->close_transcript_instance(key_of(key)));
    }

    Reply call(const std::string& command, const nlohmann::json& payload) {
        const Answer answer = testing::call(host, command, payload.dump());
        nlohmann::json body = nlohmann::json::parse(answer.json, nullptr, false);
        return {answer.resolved, body.is_discarded() ? nlohmann::json(answer.json) : body};
    }
    // The answer of a command that must succeed.
    nlohmann::json answer(const std::string& command, const nlohmann::json& payload) {
        Reply reply = call(command, payload);
        EXPECT_TRUE(reply.resolved) << command << ": " << reply.json.dump();
        return reply.json;
    }
    // The CommandError of a command that must fail.
    nlohmann::json rejection(const std::string& command, const nlohmann::json& payload) {
        Reply reply = call(command, payload);
        EXPECT_FALSE(reply.resolved) << command << ": " << reply.json.dump();
        return reply.json;
    }

    std::vector<fs::path> opened_folders() const {
        std::lock_guard lock(opened_->mutex);
        return opened_->folders;
    }
    // From now on the opener fails with the text, as the desktop's does without a file manager.
    void refuse_opening(std::string reason) {
        std::lock_guard lock(opened_->mutex);
        opened_->refusal = std::move(reason);
    }

    test_support::TempDir dir{"razuvod-instance-commands"};
    HeadlessHost host{commands::command_table()};
    std::shared_ptr<HistoryState> history;
    std::shared_ptr<FakePlaybackScope> scope = std::make_shared<FakePlaybackScope>();

  private:
    struct Opened {
        std::mutex mutex;
        std::vector<fs::path> folders;
        std::optional<std::string> refusal;
    };
    std::shared_ptr<Opened> opened_ = std::make_shared<Opened>();
};

}  // namespace razuvod::app::transcript
