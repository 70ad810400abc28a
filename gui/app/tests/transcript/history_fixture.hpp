#pragma once

// A history of sessions on a real "history.db" in a temporary folder, registered as the managed
// history of a host without a window, with a folder opener that records what it was asked.

#include <gtest/gtest.h>

#include <chrono>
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
#include "error/error.hpp"
#include "events/events.hpp"
#include "events/recording_event_sink.hpp"
#include "host/headless_host.hpp"
#include "testing/ok.hpp"
#include "testing/temp_dir.hpp"
#include "testing/time_zone.hpp"
#include "transcript/history/history_state.hpp"

namespace razuvod::app::transcript {

namespace fs = std::filesystem;

// The instant of a UTC date and time.
inline engine::SystemNanoseconds utc(int year, unsigned month, unsigned day, int hour,
                                     int minute = 0, int second = 0) {
    const auto date = std::chrono::year{year} / std::chrono::month{month} / std::chrono::day{day};
    return std::chrono::sys_days{date} + std::chrono::hours{hour} + std::chrono::minutes{minute} +
           std::chrono::seconds{second};
}

class HistoryCommandsFixture : public ::testing::Test {
  protected:
    void SetUp() override {
        engine::TranscriptManager manager = test_support::ok(engine::TranscriptManager::create(
            {.transcripts_dir = transcripts(), .history_db_path = transcripts() / "history.db"}));
        state_ = std::make_shared<HistoryState>(
            std::move(manager), [opened = opened_](const fs::path& folder) -> Result<void> {
                std::lock_guard lock(opened->mutex);
                if (opened->refusal) {
                    return fail(Error::other(*opened->refusal));
                }
                opened->folders.push_back(folder);
                return {};
            });
        host.state().manage(state_);
        events::events().mount(host.handle());
    }

    fs::path transcripts() const { return dir.path() / "transcripts"; }
    engine::TranscriptManager& manager() { return *state_->write(); }

    // A minimal row created (and last written) at the instant.
    static engine::TranscriptHistoryEntry entry(std::string session_id,
                                                engine::SystemNanoseconds created,
                                                std::string title = "meeting") {
        engine::TranscriptHistoryEntry row;
        row.session_id = std::move(session_id);
        row.title = std::move(title);
        row.created_at = engine::LocalDateTime::from_instant(created);
        row.updated_at = row.created_at;
        return row;
    }
    void insert(const engine::TranscriptHistoryEntry& row) {
        test_support::ok(manager().history_db().insert_history(row));
    }

    // Calls the command and parses its answer, failing the test when it was rejected.
    nlohmann::json answer(const std::string& command, const nlohmann::json& payload = {}) {
        const Answer reply =
            testing::call(host, command, payload.is_null() ? "{}" : payload.dump());
        EXPECT_TRUE(reply.resolved) << command << ": " << reply.json;
        return nlohmann::json::parse(reply.json);
    }
    // The error kind ("type") a command was rejected with.
    std::string rejection(const std::string& command, const nlohmann::json& payload) {
        const Answer reply = testing::call(host, command, payload.dump());
        EXPECT_FALSE(reply.resolved) << command << ": " << reply.json;
        const auto body = nlohmann::json::parse(reply.json);
        return body.is_object() ? body.value("type", "") : body.dump();
    }

    std::vector<EmittedEvent> emitted() const { return sink->emitted(); }
    std::vector<fs::path> opened_folders() const {
        std::lock_guard lock(opened_->mutex);
        return opened_->folders;
    }
    // From now on the opener fails with the text, as the desktop's does without a file manager.
    void refuse_opening(std::string reason) {
        std::lock_guard lock(opened_->mutex);
        opened_->refusal = std::move(reason);
    }

    test_support::ScopedTimeZone zone{"Europe/Berlin"};
    test_support::TempDir dir{"razuvod-history-commands"};
    HeadlessHost host{commands::command_table()};
    std::shared_ptr<RecordingEventSink> sink =
        std::static_pointer_cast<RecordingEventSink>(host.handle().event_sink);

  private:
    struct Opened {
        std::mutex mutex;
        std::vector<fs::path> folders;
        std::optional<std::string> refusal;
    };
    std::shared_ptr<Opened> opened_ = std::make_shared<Opened>();
    std::shared_ptr<HistoryState> state_;
};

}  // namespace razuvod::app::transcript
