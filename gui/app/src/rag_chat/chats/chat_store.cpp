/*
 * Keeps chats, their source links and their messages consistent in SQLite, on a connection the
 * caller supplies. Creating a chat, replacing its sources and deleting it touch several tables, so
 * each runs in one write transaction and returns its result only after the commit; an error before
 * that leaves the stored chat as it was. Functions that change or read one existing chat call
 * check_chat first, except collect_chat_image_paths. The chat list builds its conditions once in
 * ChatFilter and uses them for both the count and the page, so the total and the rows follow the
 * same rules.
 */
#include "rag_chat/chats/chat_store.hpp"

#include <algorithm>
#include <string>
#include <utility>

#include "error/error.hpp"
#include "json/reader.hpp"
#include "json/record_form.hpp"
#include "json/tree.hpp"
#include "log/log.hpp"
#include "rag_chat/chats/log_target.hpp"
#include "rag_chat/db/queries.hpp"
#include "rag_chat/db/search_pattern.hpp"
#include "rag_chat/db/timestamp.hpp"
#include "rag_chat/db/write_transaction.hpp"
#include "sqlite/like_pattern.hpp"
#include "sqlite/statement.hpp"
#include "utf8/white_space.hpp"

namespace razuvod::app::rag_chat::chats {
namespace {

// read_chat_list_row reads these columns by position, so their order must not change alone. The
// newest message is the one with the highest id; a chat without messages gets NULL as its preview.
// The text stops after the alias `c`, which the filter's conditions refer to.
constexpr std::string_view CHAT_PAGE_SQL = R"(
SELECT
  c.id,
  c.title,
  c.created_at,
  c.updated_at,
  (SELECT substr(m.content, 1, 160) FROM rag_messages m WHERE m.chat_id = c.id ORDER BY m.id DESC LIMIT 1) AS last_message_preview
FROM rag_chats c
)";

// An UPDATE or DELETE that matches no row still succeeds in SQLite, so without this check an
// unknown id would pass unnoticed.
Result<void> check_chat(sqlite::Connection& connection, std::int64_t chat_id) {
    if (!RZ_TRY(db::chat_exists(connection, chat_id))) {
        return fail(Error::session_not_found());
    }
    return {};
}

// A repeated id is ignored by the key; an id that names no source breaks the foreign key.
Result<void> link_sources(sqlite::Connection& connection, std::int64_t chat_id,
                          const std::vector<std::int64_t>& source_ids) {
    // Stops at the first failing insert and leaves earlier ones in place, so the caller must hold
    // a transaction. For {3, 3, 5} two rows are added: OR IGNORE drops the second 3, but it does
    // not cover foreign-key violations.
    for (const std::int64_t source_id : source_ids) {
        RZ_TRY(connection.execute(
            "INSERT OR IGNORE INTO rag_chat_sources(chat_id, source_id) VALUES(?, ?)", chat_id,
            source_id));
    }
    return {};
}

// The filter of the chat list with its parameters, after " WHERE 1=1".
struct ChatFilter {
    // The condition that always holds lets each further one start with AND, whether or not another
    // precedes it.
    std::string sql = " WHERE 1=1";
    std::optional<std::string> pattern{};
    std::optional<std::int64_t> source_id{};

    // Adds only placeholders to the text; the values stay in the members until bind. Conditions
    // must be appended in the order in which bind supplies their values.
    explicit ChatFilter(const ChatListQuery& query)
        : pattern(db::search_pattern(query.search)), source_id(query.source_id) {
        if (pattern) {
            sql += " AND c.title LIKE ?";
            // The escape clause belongs to the LIKE expression and must follow its placeholder
            // directly, so that escaped wildcards in the pattern match literally.
            sql += sqlite::LIKE_ESCAPE_CLAUSE;
        }
        // EXISTS only tests for a link and adds no rows or columns, so COUNT(*) still counts
        // chats.
        if (source_id) {
            sql +=
                " AND EXISTS (SELECT 1 FROM rag_chat_sources cs WHERE cs.chat_id = c.id AND "
                "cs.source_id = ?)";
        }
    }

    // Binds the filter's parameters from the first; the next free index.
    Result<int> bind(sqlite::Statement& statement) const {
        // SQLite numbers parameters from 1. With both filters the pattern takes 1, the source 2,
        // and 3 is returned; with neither, 1 is returned.
        int index = 1;
        if (pattern) {
            RZ_TRY(statement.bind(index++, *pattern));
        }
        if (source_id) {
            RZ_TRY(statement.bind(index++, *source_id));
        }
        return index;
    }
};

// Leaves `sources` empty for list_chats to fill, and skips column 2, the creation time.
Result<db::RagChatListItem> read_chat_list_row(sqlite::Statement& row) {
    db::RagChatListItem item{.id = RZ_TRY(row.int64_at(0)),
                             .title = RZ_TRY(row.text_at(1)),
                             .updated_at = RZ_TRY(row.text_at(3))};
    // Keeps a chat without messages (no preview) apart from one whose newest message is empty (an
    // empty preview).
    if (!row.is_null(4)) {
        item.last_message_preview = RZ_TRY(row.text_at(4));
    }
    return item;
}

}  // namespace

Result<RagChat> create_chat(sqlite::Connection& connection, const db::RagCreateChatRequest& request,
                            Location where) {
    // Taken once, so that a new chat's creation and update times are equal.
    const std::string now = db::now_rfc3339();
    sqlite::Transaction transaction = RZ_TRY_AT(where, db::begin_write_transaction(connection));
    // Only an absent title gets the default; an empty one is stored as it is.
    RZ_TRY_AT(where, connection.execute(
                         "INSERT INTO rag_chats(title, created_at, updated_at) VALUES(?, ?, ?)",
                         request.title.value_or(std::string(DEFAULT_CHAT_TITLE)), now, now));
    // Must be read before link_sources runs, since its inserts can change the connection's last
    // row id.
    const std::int64_t chat_id = connection.last_insert_rowid();
    if (request.source_ids) {
        RZ_TRY_AT(where, link_sources(connection, chat_id, *request.source_ids));
    }
    // Loading before the commit means that a failed load also undoes the creation.
    RagChat chat = RZ_TRY_AT(where, db::load_chat(connection, chat_id));
    RZ_TRY_AT(where, transaction.commit());
    return chat;
}

Result<db::RagChatsListResponse> list_chats(sqlite::Connection& connection,
                                            const ChatListQuery& query, Location where) {
    // A limit of 0 or -5 becomes 1, and 500 becomes 200. The lower bound matters because SQLite
    // takes a negative LIMIT as no limit.
    const std::int64_t page_size = std::clamp(query.limit.value_or(DEFAULT_CHAT_PAGE_SIZE),
                                              std::int64_t{1}, MAX_CHAT_PAGE_SIZE);
    // A negative offset would also distort has_more: -10 with a page of 20 and 15 chats gives 10 <
    // 15, though no page follows.
    const std::int64_t offset = std::max(query.offset.value_or(0), std::int64_t{0});
    const ChatFilter filter(query);

    sqlite::Statement count =
        RZ_TRY_AT(where, connection.prepare("SELECT COUNT(*) FROM rag_chats c" + filter.sql));
    RZ_TRY_AT(where, filter.bind(count));
    RZ_TRY_AT(where, count.step_to_row());
    const std::int64_t total = RZ_TRY_AT(where, count.int64_at(0));

    // The id as second sort key gives chats with equal update times a fixed order, so that a tie
    // cannot shuffle them between pages.
    sqlite::Statement page = RZ_TRY_AT(
        where, connection.prepare(std::string(CHAT_PAGE_SQL) + filter.sql +
                                  " ORDER BY c.updated_at DESC, c.id DESC LIMIT ? OFFSET ?"));
    // The page's own parameters follow the filter's: with both filters set, the limit is bound at
    // 3 and the offset at 4.
    const int next = RZ_TRY_AT(where, filter.bind(page));
    RZ_TRY_AT(where, page.bind(next, page_size));
    RZ_TRY_AT(where, page.bind(next + 1, offset));

    // With 45 matches and pages of 20, offset 20 gives 40 < 45 and a page follows; offset 40 gives
    // 60 and none does.
    db::RagChatsListResponse response{.total = total, .has_more = offset + page_size < total};
    while (RZ_TRY_AT(where, page.step())) {
        db::RagChatListItem item = RZ_TRY_AT(where, read_chat_list_row(page));
        item.sources = RZ_TRY_AT(where, db::load_sources_for_chat(connection, item.id));
        response.chats.push_back(std::move(item));
    }
    return response;
}

Result<RagChat> set_chat_title(sqlite::Connection& connection, std::int64_t chat_id,
                               std::string_view title, Location where) {
    RZ_TRY_AT(where, check_chat(connection, chat_id));
    RZ_TRY_AT(where,
              connection.execute("UPDATE rag_chats SET title = ?, updated_at = ? WHERE id = ?",
                                 utf8::trim_white_space(title), db::now_rfc3339(), chat_id));
    return RZ_TRY_AT(where, db::load_chat(connection, chat_id));
}

Result<RagChat> set_chat_sources(sqlite::Connection& connection, std::int64_t chat_id,
                                 const std::vector<std::int64_t>& source_ids, Location where) {
    RZ_TRY_AT(where, check_chat(connection, chat_id));
    sqlite::Transaction transaction = RZ_TRY_AT(where, db::begin_write_transaction(connection));
    // Clearing first makes the new list a full replacement; an empty list leaves the chat without
    // sources.
    RZ_TRY_AT(where, connection.execute("DELETE FROM rag_chat_sources WHERE chat_id = ?", chat_id));
    RZ_TRY_AT(where, link_sources(connection, chat_id, source_ids));
    RZ_TRY_AT(where, connection.execute("UPDATE rag_chats SET updated_at = ? WHERE id = ?",
                                        db::now_rfc3339(), chat_id));
    RagChat chat = RZ_TRY_AT(where, db::load_chat(connection, chat_id));
    RZ_TRY_AT(where, transaction.commit());
    return chat;
}

// Does not check the chat: an unknown id gives an empty list, not an error.
Result<std::vector<std::string>> collect_chat_image_paths(sqlite::Connection& connection,
                                                          std::int64_t chat_id, Location where) {
    sqlite::Statement statement = RZ_TRY_AT(
        where, connection.prepare("SELECT attached_images_json FROM rag_messages WHERE chat_id = "
                                  "? AND attached_images_json IS NOT NULL"));
    RZ_TRY_AT(where, statement.bind_all(chat_id));
    std::vector<std::string> paths;
    while (RZ_TRY_AT(where, statement.step())) {
        const std::string_view text = RZ_TRY_AT(where, statement.text_view_at(0));
        // RZ_TRY in the lambda returns from the lambda only, so unreadable JSON lands in `images`
        // and costs one message, while database errors still end the function. It runs at once, as
        // `text` is a view into the current row.
        auto images = [&]() -> json::ReadResult<std::vector<db::RagImageAttachment>> {
            const json::Tree tree = RZ_TRY(json::parse(text));
            return json::read_value<std::vector<db::RagImageAttachment>>(tree);
        }();
        if (!images) {
            RZ_WARN(CHATS_LOG_TARGET,
                    log::Fields{{"chat_id", chat_id}, {"error", images.error().to_string()}},
                    "Failed to parse RAG chat attached image metadata during cleanup");
            continue;
        }
        for (db::RagImageAttachment& image : *images) {
            if (!image.storage_path.empty() &&
                std::find(paths.begin(), paths.end(), image.storage_path) == paths.end()) {
                paths.push_back(std::move(image.storage_path));
            }
        }
    }
    return paths;
}

Result<std::vector<std::string>> delete_chat(sqlite::Connection& connection, std::int64_t chat_id,
                                             Location where) {
    RZ_TRY_AT(where, check_chat(connection, chat_id));
    sqlite::Transaction transaction = RZ_TRY_AT(where, db::begin_write_transaction(connection));
    // Read before the deletes, because the paths are stored only in the message rows about to go.
    std::vector<std::string> paths =
        RZ_TRY_AT(where, collect_chat_image_paths(connection, chat_id));
    // Messages and links go before the chat row, so at no step do they refer to a chat already
    // deleted.
    RZ_TRY_AT(where, connection.execute("DELETE FROM rag_messages WHERE chat_id = ?", chat_id));
    RZ_TRY_AT(where, connection.execute("DELETE FROM rag_chat_sources WHERE chat_id = ?", chat_id));
    RZ_TRY_AT(where, connection.execute("DELETE FROM rag_chats WHERE id = ?", chat_id));
    RZ_TRY_AT(where, transaction.commit());
    return paths;
}

Result<db::RagMessagesListResponse> list_chat_messages(sqlite::Connection& connection,
                                                       std::int64_t chat_id,
                                                       std::optional<std::int64_t> limit,
                                                       std::optional<std::int64_t> before,
                                                       Location where) {
    // Lets the caller tell an unknown chat from one that has no messages.
    RZ_TRY_AT(where, check_chat(connection, chat_id));
    return db::RagMessagesListResponse{
        .messages =
            RZ_TRY_AT(where, db::load_messages_for_chat(connection, chat_id, limit, before))};
}

}  // namespace razuvod::app::rag_chat::chats
