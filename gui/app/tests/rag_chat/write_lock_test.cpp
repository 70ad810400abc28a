// The chat database's writers while another connection writes: each waits for the write lock
// through the busy time-out and succeeds, also a writer that reads before it writes. Real
// database files, a second real connection holding the lock.

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "chat_engine.hpp"
#include "rag_chat/chats/chat_store.hpp"
#include "rag_chat/messages/send_message.hpp"
#include "rag_chat/sources/meeting_record/source_rows.hpp"

namespace razuvod::app::rag_chat {
namespace {

using engine::testing::stop;
using engine::testing::text;
using test_support::ok;

// SQLite's busy wait sleeps through the VFS of the waiting connection. While this is alive the
// default VFS is one that passes every call to the VFS it wraps, except its sleep: that tells
// the lock's holder a connection waits, and lasts until the holder has let the lock go, so no
// wait depends on time. Connections opened before it keep the VFS they were opened with.
class BusyWaitSignal {
  public:
    BusyWaitSignal() : base_(sqlite3_vfs_find(nullptr)), vfs_(*base_) {
        vfs_.zName = "razuvod-busy-wait-signal";
        vfs_.xSleep = &sleep;
        current_ = this;
        sqlite3_vfs_register(&vfs_, 1);
    }
    BusyWaitSignal(const BusyWaitSignal&) = delete;
    BusyWaitSignal& operator=(const BusyWaitSignal&) = delete;
    ~BusyWaitSignal() {
        sqlite3_vfs_register(base_, 1);
        sqlite3_vfs_unregister(&vfs_);
        current_ = nullptr;
    }

    // A new lock is held: no connection waits for it yet.
    void hold() {
        const std::lock_guard lock(mutex_);
        waiting_ = false;
        released_ = false;
    }
    // Waits until a connection sleeps in its busy wait, at most `bound` (so that a writer that
    // never waits cannot hang the test).
    void wait_for_a_waiter(std::chrono::seconds bound) {
        std::unique_lock lock(mutex_);
        changed_.wait_for(lock, bound, [this] { return waiting_; });
    }
    // The lock is let go: every sleep ends.
    void let_go() {
        {
            const std::lock_guard lock(mutex_);
            released_ = true;
        }
        changed_.notify_all();
    }

  private:
    static int sleep(sqlite3_vfs*, int microseconds) {
        BusyWaitSignal* self = current_;
        std::unique_lock lock(self->mutex_);
        self->waiting_ = true;
        self->changed_.notify_all();
        // Bounded, so that a holder that never lets go fails the write by SQLite's busy
        // time-out instead of hanging the test.
        self->changed_.wait_for(lock, std::chrono::seconds(60), [self] { return self->released_; });
        return microseconds;
    }

    // The VFS's own data stays the wrapped one's, which its methods read; `sleep` finds the
    // signal here.
    static inline BusyWaitSignal* current_ = nullptr;
    sqlite3_vfs* base_;
    sqlite3_vfs vfs_;
    std::mutex mutex_;
    std::condition_variable changed_;
    bool waiting_ = false;
    bool released_ = false;
};

// A second connection that takes the write lock when made and commits, on a thread of its own,
// once another connection waits for the lock.
class WriteLockHolder {
  public:
    WriteLockHolder(const rag::RagChatDb& db, BusyWaitSignal& waiters)
        : connection_(ok(db.open())) {
        waiters.hold();
        ok(connection_.execute_batch(
            "BEGIN IMMEDIATE; UPDATE rag_chats SET updated_at = updated_at;"));
        releaser_ = std::thread([this, &waiters] {
            waiters.wait_for_a_waiter(std::chrono::seconds(60));
            ok(connection_.execute_batch("COMMIT"));
            waiters.let_go();
        });
    }
    WriteLockHolder(const WriteLockHolder&) = delete;
    WriteLockHolder& operator=(const WriteLockHolder&) = delete;
    ~WriteLockHolder() { releaser_.join(); }

  private:
    sqlite::Connection connection_;
    std::thread releaser_;
};

class WriteLockTest : public testing::ChatEngineTest {
  protected:
    std::int64_t count(const std::string& sql) {
        sqlite::Connection c = connection();
        sqlite::Statement statement = ok(c.prepare(sql));
        EXPECT_TRUE(ok(statement.step()));
        return ok(statement.int64_at(0));
    }
    std::int64_t add_chat() {
        sqlite::Connection c = connection();
        ok(c.execute_batch(
            "INSERT INTO rag_chats (title, created_at, updated_at) VALUES ('c', 'c', 'u')"));
        return c.last_insert_rowid();
    }
};

TEST_F(WriteLockTest, WritersThatReadFirstWaitForAnotherWritersLockAndSucceed) {
    const struct Case {
        std::string what;
        std::function<Result<void>()> write;
        std::string rows;  // counted afterwards: 1 when the write is stored
    } cases[] = {
        {"a question is stored",
         [&]() -> Result<void> {
             models.queue_stream({text("答え"), stop()});
             const messages::SendMessageServices services{.db = db,
                                                          .llm_event_sender = llm_event_sender,
                                                          .task_assigner = task_assigner,
                                                          .app = page.app};
             RZ_TRY(messages::send_rag_message(
                 {.chat_id = CHAT, .content = "Q", .model = MODEL}, services));
             return {};
         },
         "SELECT COUNT(*) = 2 FROM rag_messages WHERE chat_id = 1"},
        {"a chat is deleted",
         [&, chat = add_chat()]() -> Result<void> {
             sqlite::Connection c = RZ_TRY(db.open());
             RZ_TRY(chats::delete_chat(c, chat));
             return {};
         },
         "SELECT COUNT(*) = 1 FROM rag_chats"},
        {"a meeting record's source is prepared",
         [&]() -> Result<void> {
             sqlite::Connection c = RZ_TRY(db.open());
             RZ_TRY(sources::meeting_record::prepare_meeting_record_source(
                 c, "0f8e3b5c-1d2a-4e6f-9a7b-3c4d5e6f7a8b", "定例会", dir.path() / "meeting"));
             return {};
         },
         "SELECT COUNT(*) = 1 FROM rag_sources"},
    };
    BusyWaitSignal waiters;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Result<void> written;
        {
            const WriteLockHolder held(db, waiters);
            written = c.write();
        }
        EXPECT_TRUE(written.has_value()) << written.error().to_string();
        EXPECT_EQ(count(c.rows), 1);
    }
}

// Deletions from sixteen threads at once: each one's reading stretch would otherwise meet
// another's write lock, and SQLite does not queue its waiters, so on a loaded machine one may
// miss the lock through a whole busy time-out while the others take it in turn.
TEST_F(WriteLockTest, TwoHundredConcurrentDeletionsAllSucceed) {
    constexpr int CHATS = 200;
    constexpr int THREADS = 16;
    std::vector<std::int64_t> chats;
    for (int n = 0; n < CHATS; ++n) {
        const std::int64_t chat = add_chat();
        ok(connection().execute(
            "INSERT INTO rag_messages (chat_id, role, content, created_at) VALUES (?, 'user', "
            "'q', 'c')",
            chat));
        chats.push_back(chat);
    }
    std::atomic<std::size_t> next{0};
    std::mutex failures_mutex;
    std::vector<std::string> failures;
    std::vector<std::thread> deleters;
    for (int t = 0; t < THREADS; ++t) {
        deleters.emplace_back([&] {
            for (std::size_t n = next++; n < chats.size(); n = next++) {
                Result<void> deleted = [&]() -> Result<void> {
                    sqlite::Connection c = RZ_TRY(db.open());
                    RZ_TRY(chats::delete_chat(c, chats[n]));
                    return {};
                }();
                if (!deleted) {
                    const std::lock_guard lock(failures_mutex);
                    failures.push_back(deleted.error().debug_string());
                }
            }
        });
    }
    for (std::thread& deleter : deleters) {
        deleter.join();
    }
    EXPECT_EQ(failures.size(), 0u) << (failures.empty() ? "" : failures.front());
    EXPECT_EQ(count("SELECT COUNT(*) FROM rag_chats"), 1);
    EXPECT_EQ(count("SELECT COUNT(*) FROM rag_messages"), 0);
}

}  // namespace
}  // namespace razuvod::app::rag_chat
