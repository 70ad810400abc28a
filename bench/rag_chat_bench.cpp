// Opening a chat of 10,000 messages with load_chat (the chat row, its sources, the 200 newest
// messages with their JSON columns read: a question's lists into records, an answer's references
// checked and kept as their text) beside the same three statements run through the sqlite3 C
// API, each column read in its own type (an integer as an integer, any other as text) and
// nothing mapped.

#include <benchmark/benchmark.h>
#include <sqlite3.h>

#include <cstdint>
#include <stdexcept>
#include <string>

#include "must.hpp"
#include "rag_chat/db/queries.hpp"
#include "rag_chat/db/schema.hpp"
#include "sqlite/transaction.hpp"
#include "testing/temp_dir.hpp"

namespace {

namespace db = razuvod::app::rag_chat::db;
using razuvod::Result;

constexpr int MESSAGES = 10'000;

using razuvod::bench::must;

constexpr const char* REFERENCES =
    R"([{"id":"ref_1","rank":1,"title":"議事録.md","source":{"type":"file","sourceId":1,)"
    R"("name":"議事録.md","path":"/docs/議事録.md","mimeType":null},"locator":{"type":)"
    R"("textSpan","charStart":0,"charEnd":120},"excerpt":{"text":"予算の見直しについて",)"
    R"("snippetHtml":null},"retrieval":{"chunkId":"c1","docId":"d1","score":0.5}}])";

// A chat with one source and 10,000 messages, every answer with a reference.
class ChatFile {
  public:
    ChatFile() {
        razuvod::sqlite::Connection connection = open();
        must(db::migrate_rag_chat_db(connection));
        auto transaction = must(razuvod::sqlite::Transaction::begin(connection));
        must(connection.execute_batch(
            "INSERT INTO rag_sources (name, type, created_at) VALUES ('s', 'audio', 't');"
            "INSERT INTO rag_chats (title, created_at, updated_at) VALUES ('c', 't', 't');"
            "INSERT INTO rag_chat_sources VALUES (1, 1);"));
        auto insert = must(connection.prepare(
            "INSERT INTO rag_messages (chat_id, role, content, created_at, source_ids_json, "
            "references_json) VALUES (1, ?, ?, '2026-12-16T07:08:05.123+00:00', '[1]', ?)"));
        for (int i = 0; i < MESSAGES; ++i) {
            const bool answer = i % 2 == 1;
            must(insert.execute(answer ? "assistant" : "user", std::string(200, answer ? 'a' : 'q'),
                                answer ? std::optional<std::string>(REFERENCES) : std::nullopt));
        }
        must(transaction.commit());
    }

    razuvod::sqlite::Connection open() const {
        return must(razuvod::sqlite::Connection::open(path()));
    }
    std::string path() const { return (folder_.path() / "rag_chat.db").string(); }

  private:
    razuvod::test_support::TempDir folder_{"razuvod-chat-bench"};
};

const ChatFile& chat_file() {
    static const ChatFile file;
    return file;
}

void BM_LoadChat(benchmark::State& state) {
    razuvod::sqlite::Connection connection = chat_file().open();
    for (auto _ : state) {
        db::RagChat chat = must(db::load_chat(connection, 1));
        benchmark::DoNotOptimize(chat);
    }
}
BENCHMARK(BM_LoadChat);

// Prepares `sql` on `handle`; finalized by the caller.
sqlite3_stmt* prepare(sqlite3* handle, const char* sql) {
    sqlite3_stmt* statement = nullptr;
    if (sqlite3_prepare_v2(handle, sql, -1, &statement, nullptr) != SQLITE_OK) {
        throw std::runtime_error(sqlite3_errmsg(handle));
    }
    return statement;
}

// A statement of load_chat and which of its columns hold integers (a bit each).
struct BareStatement {
    sqlite3_stmt* statement;
    std::uint32_t integer_columns;
};

// Steps through every row of the prepared statement with the chat id bound, reading each
// integer column as an integer and touching every other column's text, and resets it for the
// next run.
std::size_t read_rows(const BareStatement& bare) {
    sqlite3_stmt* const statement = bare.statement;
    sqlite3_bind_int64(statement, 1, 1);
    std::size_t bytes = 0;
    const int columns = sqlite3_column_count(statement);
    while (sqlite3_step(statement) == SQLITE_ROW) {
        for (int column = 0; column < columns; ++column) {
            if ((bare.integer_columns >> column) & 1U) {
                bytes += static_cast<std::size_t>(sqlite3_column_int64(statement, column));
                continue;
            }
            const unsigned char* text = sqlite3_column_text(statement, column);
            if (text != nullptr) {
                bytes += static_cast<std::size_t>(sqlite3_column_bytes(statement, column));
            }
        }
    }
    sqlite3_reset(statement);
    return bytes;
}

// The three statements of load_chat, prepared once before the timed loop as load_chat keeps its
// own prepared.
void BM_BareStatements(benchmark::State& state) {
    sqlite3* handle = nullptr;
    if (sqlite3_open_v2(chat_file().path().c_str(), &handle, SQLITE_OPEN_READWRITE, nullptr) !=
        SQLITE_OK) {
        throw std::runtime_error("cannot open the chat file");
    }
    const BareStatement statements[] = {
        {prepare(handle, "SELECT id, title, created_at, updated_at FROM rag_chats WHERE id = ?"),
         0b1},
        {prepare(handle,
                 "SELECT s.id, s.name, s.type, s.path, s.pinned, s.created_at, "
                 "s.ingest_status, s.source_ref, (SELECT COUNT(*) FROM rag_chat_sources "
                 "cs2 WHERE cs2.source_id = s.id) FROM rag_sources s JOIN "
                 "rag_chat_sources cs ON cs.source_id = s.id WHERE cs.chat_id = ? ORDER "
                 "BY s.pinned DESC, s.created_at DESC, s.id DESC"),
         0b1'0001'0001},
        {prepare(handle,
                 "SELECT id, role, content, created_at, source_ids_json, "
                 "attached_transcript_histories_json, attached_images_json, "
                 "references_json, status, stream_key FROM rag_messages WHERE chat_id "
                 "= ? ORDER BY id DESC LIMIT 200"),
         0b1},
    };
    for (auto _ : state) {
        std::size_t bytes = 0;
        for (const BareStatement& statement : statements) {
            bytes += read_rows(statement);
        }
        benchmark::DoNotOptimize(bytes);
    }
    for (const BareStatement& statement : statements) {
        sqlite3_finalize(statement.statement);
    }
    sqlite3_close(handle);
}
BENCHMARK(BM_BareStatements);

}  // namespace

BENCHMARK_MAIN();
