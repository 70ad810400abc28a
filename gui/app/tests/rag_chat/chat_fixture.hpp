/*
 * Holds the fixture for chat command tests, built on a real database file instead of a mocked
 * store. SetUp migrates that file and registers the recording scope in the application state,
 * after which the row helpers can insert. Each helper asks the database handle for its own
 * connection, so commands under test see the rows through the file and not through a shared
 * connection. The two free templates reduce a command's result to a plain value or an error kind
 * for the assertions.
 */
#pragma once

// A migrated chat database in a temporary data folder, the application handle the chat
// commands take with a chat source scope that records what it was asked, and helpers that
// write rows directly.

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "commands/app_handle.hpp"
#include "error/command_error.hpp"
#include "error/error.hpp"
#include "log/testing/log_capture.hpp"
#include "rag/rag_chat_db.hpp"
#include "rag_chat/chats/chat_source_scope.hpp"
#include "rag_chat/db/schema.hpp"
#include "testing/ok.hpp"
#include "testing/temp_dir.hpp"

namespace razuvod::app::rag_chat {

namespace fs = std::filesystem;

// Records the entries asked for; can be told to refuse.
class FakeChatSourceScope final : public chats::ChatSourceScope {
  public:
    struct Entry {
        std::string kind;  // "documents" or "file"
        fs::path path;
        bool operator==(const Entry&) const = default;
    };

    Result<void> allow_documents(const fs::path& folder) override { return add("documents", folder); }
    Result<void> allow_file(const fs::path& file) override { return add("file", file); }

    // Nothing sets the flag back, so every later request fails; entries recorded before the call
    // stay.
    void refuse() {
        std::lock_guard lock(mutex_);
        refuse_ = true;
    }
    // The copy is made under the lock, so a test can inspect it while another thread still calls
    // the scope.
    std::vector<Entry> entries() const {
        std::lock_guard lock(mutex_);
        return entries_;
    }

  private:
    // The refusal is checked before the entry is stored, so a refused request leaves no trace in
    // entries().
    Result<void> add(std::string kind, const fs::path& path) {
        std::lock_guard lock(mutex_);
        if (refuse_) {
            return fail(Error::other("the scope refuses"));
        }
        entries_.push_back({std::move(kind), path});
        return {};
    }

    mutable std::mutex mutex_;
    bool refuse_ = false;
    std::vector<Entry> entries_;
};

// The value of a command that succeeded.
template <class T>
T answered(CommandResult<T> result) {
    // A failure is reported with the error's message and the test goes on with T{}, so T must be
    // default constructible.
    EXPECT_TRUE(result.has_value()) << (result ? std::string() : result.error().message());
    return result ? std::move(*result) : T{};
}

// The error kind a command failed with ("" when it succeeded).
template <class T>
std::string rejected(const CommandResult<T>& result) {
    return result ? std::string() : std::string(Error::kind_name(result.error().error().kind()));
}

class ChatFixture : public log::testing::LogCaptureTest {
  protected:
    // The data folder is resolved once per process: every test of the program shares it.
    static void SetUpTestSuite() {
        // Being static, the folder outlives the suite that first made it, and later suites set the
        // variable to the same path again.
        static test_support::TempDir data{"razuvod-chat-data"};
        ::setenv("XDG_DATA_HOME", data.path().c_str(), 1);
    }

    void SetUp() override {
        LogCaptureTest::SetUp();
        auto connection = test_support::ok(db.open());
        test_support::ok(db::migrate_rag_chat_db(connection));
        // Registered under the interface type, so a lookup of chats::ChatSourceScope yields the
        // fake, while the fixture keeps its own pointer for reading the entries.
        app.state->manage<chats::ChatSourceScope>(scope);
    }

    // A source row as stored; its id.
    std::int64_t add_source(std::string_view kind, std::optional<std::string> path,
                            std::string name = "s", std::int64_t pinned = 0,
                            std::string_view created_at = "2026-01-01T00:00:00+00:00",
                            std::optional<std::string> source_ref = std::nullopt,
                            std::string_view status = "idle") {
        auto connection = test_support::ok(db.open());
        test_support::ok(connection.execute(
            "INSERT INTO rag_sources (name, type, path, pinned, created_at, ingest_status, "
            "source_ref) VALUES (?, ?, ?, ?, ?, ?, ?)",
            name, kind, path, pinned, created_at, status, source_ref));
        // SQLite keeps the last row id per connection, so it must be read from the one that ran
        // the INSERT.
        return connection.last_insert_rowid();
    }

    // The one time given is stored as both created_at and updated_at.
    std::int64_t add_chat(std::string title, std::string updated_at) {
        auto connection = test_support::ok(db.open());
        test_support::ok(connection.execute(
            "INSERT INTO rag_chats (title, created_at, updated_at) VALUES (?, ?, ?)", title,
            updated_at, updated_at));
        return connection.last_insert_rowid();
    }

    // The role is fixed to 'user' and created_at to the literal 't', so rows from this helper
    // cannot be told apart by time.
    std::int64_t add_message(std::int64_t chat_id, std::string content,
                             std::optional<std::string> images_json = std::nullopt,
                             std::string_view status = "completed") {
        auto connection = test_support::ok(db.open());
        test_support::ok(connection.execute(
            "INSERT INTO rag_messages (chat_id, role, content, created_at, status, "
            "attached_images_json) VALUES (?, 'user', ?, 't', ?, ?)",
            chat_id, content, status, images_json));
        return connection.last_insert_rowid();
    }

    // Reads the first column of the first row, so the query has to yield an integer there, as
    // SELECT COUNT(*) does.
    std::int64_t count(std::string_view sql) {
        auto connection = test_support::ok(db.open());
        auto statement = test_support::ok(connection.prepare(sql));
        test_support::ok(statement.step_to_row());
        return test_support::ok(statement.int64_at(0));
    }

    // Declared before db, whose initializer reads folder.path(); members are built in this order
    // and destroyed in reverse.
    test_support::TempDir folder{"razuvod-chat-db"};
    rag::RagChatDb db{std::make_shared<const fs::path>(folder.path() / "rag_chat.db")};
    std::shared_ptr<FakeChatSourceScope> scope = std::make_shared<FakeChatSourceScope>();
    AppHandle app{std::make_shared<ManagedState>(), nullptr};
};

}  // namespace razuvod::app::rag_chat
