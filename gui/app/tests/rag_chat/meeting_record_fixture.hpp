/*
 * Builds recorded sessions for tests by going through the same stores the application uses. Adding
 * a session first writes its summaries to a database of its own, then inserts a history entry that
 * holds the path of that file. Code under test can thus start from the shared history state and
 * follow the entry to the summaries. SessionHistory works with any folder, while
 * MeetingRecordFixture ties one to the chat fixture's temporary folder.
 */
#pragma once

// A transcription history on a real "history.db" beside the chat database, with session
// databases written through the transcript store.

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "chat_fixture.hpp"
#include "services/transcript_manager/transcript_manager.hpp"
#include "transcript/history/history_state.hpp"
#include "transcript_data/instance/transcript_instance.hpp"
#include "util/time/local_date_time.hpp"

namespace razuvod::app::rag_chat {

// A summary as a session stores it.
struct StoredSummary {
    std::string text;
    bool is_final = false;
    double global_start = 0.0;
    double global_end = 0.0;
};

// A history of sessions in `transcripts`, each with its session database.
class SessionHistory {
  public:
    explicit SessionHistory(fs::path transcripts)
        : transcripts_(std::move(transcripts)),
          state(std::make_shared<transcript::HistoryState>(
              test_support::ok(engine::TranscriptManager::create(
                  {.transcripts_dir = transcripts_,
                   .history_db_path = transcripts_ / "history.db"})),
              [](const fs::path&) -> Result<void> { return {}; })) {}

    // Writes the session database with the summaries in order (ids 1, 2, … as the store numbers
    // them) and records the session in the history; its database's path.
    fs::path add_session(const std::string& session_id, const std::string& title,
                         const std::vector<StoredSummary>& summaries,
                         std::optional<std::string> started_at = "2026-03-04T09:05:00+09:00") {
        const fs::path data_file = transcripts_ / "sessions" / session_id / "transcript_data.db";
        fs::create_directories(data_file.parent_path());
        {
            // The inner block destroys the instance before the history entry is written, so no
            // instance made here is still alive when the path is handed out.
            auto instance = test_support::ok(engine::TranscriptInstance::create(data_file));
            for (const StoredSummary& summary : summaries) {
                test_support::ok(instance.add_transcript_summary(
                    {.summary = summary.text,
                     .global_start = summary.global_start,
                     .global_end = summary.global_end,
                     .is_final = summary.is_final}));
            }
        }
        engine::TranscriptHistoryEntry entry;
        entry.session_id = session_id;
        entry.title = title;
        // Created and started times lie three days apart by default, so a test can see which of
        // the two was used.
        entry.created_at = *engine::parse_rfc3339("2026-03-01T12:00:00+09:00");
        // Passing nullopt leaves the start unset, for a session that has only its creation time.
        if (started_at) {
            entry.started_at = engine::parse_rfc3339(*started_at);
        }
        entry.updated_at = entry.created_at;
        entry.data_file_path = data_file.string();
        // The object returned by write() lives until the end of this statement, which covers the
        // insert.
        test_support::ok(state->write()->history_db().insert_history(entry));
        return data_file;
    }

  private:
    // Declared before state on purpose: members are initialised in declaration order, and the
    // initialiser of state reads this path.
    fs::path transcripts_;

  public:
    std::shared_ptr<transcript::HistoryState> state;
};

class MeetingRecordFixture : public ChatFixture {
  protected:
    fs::path add_session(const std::string& session_id, const std::string& title,
                         const std::vector<StoredSummary>& summaries,
                         std::optional<std::string> started_at = "2026-03-04T09:05:00+09:00") {
        return sessions.add_session(session_id, title, summaries, std::move(started_at));
    }

    SessionHistory sessions{folder.path() / "transcripts"};
    // A shorthand for the same shared pointer, not a second history. It has to follow sessions,
    // whose member it binds to.
    std::shared_ptr<transcript::HistoryState>& history = sessions.state;
};

// Hyphenated lower-case UUIDs. Removing the hyphens gives the folder name that the meeting-record
// tests expect for a session.
inline constexpr const char* SESSION_A = "0f8e3b5c-1d2a-4e6f-9a7b-3c4d5e6f7a8b";
inline constexpr const char* SESSION_B = "1a2b3c4d-5e6f-4a7b-8c9d-0e1f2a3b4c5d";
inline constexpr const char* SESSION_C = "2b3c4d5e-6f7a-4b8c-9d0e-1f2a3b4c5d6e";

}  // namespace razuvod::app::rag_chat
