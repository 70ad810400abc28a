#pragma once

#include <string_view>
#include <utility>

#include "error/error.hpp"
#include "sqlite/connection.hpp"
#include "sqlite/migrations.hpp"

namespace razuvod::app::testing {

// A chat schema of one version standing for the chat store's: a file a newer version wrote is
// refused with the root Error::RagChatDatabaseTooNew, as the chat store refuses it.
inline Result<void> migrate_one_version_chat_schema(sqlite::Connection& connection) {
    static constexpr std::string_view MIGRATIONS[] = {
        "CREATE TABLE rag_messages (id INTEGER PRIMARY KEY, status TEXT)"};
    auto migrated = sqlite::migrate(connection, MIGRATIONS);
    if (!migrated && dynamic_cast<const sqlite::MigrationError*>(&migrated.error().error())) {
        return std::unexpected(
            std::move(migrated.error()).add_error(Error::rag_chat_database_too_new()));
    }
    return migrated;
}

}  // namespace razuvod::app::testing
