/*
 * Brings a database's schema up to date, taking user_version as the number of migrations already
 * applied. Within one transaction it reads that number, refuses one outside the known range, runs
 * the steps that remain, stores the new count and commits. An error on the way returns before the
 * commit. The overload for plain SQL wraps each text in a step and passes the list on.
 */
#include "sqlite/migrations.hpp"

#include <string>
#include <vector>

#include "error_stack/intake.hpp"
#include "sqlite/connection.hpp"
#include "sqlite/transaction.hpp"

namespace razuvod::sqlite {

MigrationError MigrationError::database_too_far_ahead(std::int64_t found, std::size_t known) {
    return MigrationError(Kind::DatabaseTooFarAhead, found, known);
}

MigrationError MigrationError::invalid_version(std::int64_t found, std::size_t known) {
    return MigrationError(Kind::InvalidVersion, found, known);
}

void MigrationError::write_text(std::string& out) const {
    if (kind_ == Kind::InvalidVersion) {
        out += "Database version is invalid: " + std::to_string(found_);
        return;
    }
    out += "Database version is ahead of the migrations: database at " + std::to_string(found_) +
           ", migrations up to " + std::to_string(known_);
}

void MigrationError::write_debug(std::string& out) const {
    if (kind_ == Kind::InvalidVersion) {
        out += "InvalidVersion { found: " + std::to_string(found_) + " }";
        return;
    }
    out += "DatabaseTooFarAhead { found: " + std::to_string(found_) +
           ", known: " + std::to_string(known_) + " }";
}

Result<std::int64_t> user_version(Connection& connection, Location where) {
    Statement statement = RZ_TRY(connection.prepare("PRAGMA user_version", where));
    RZ_TRY(statement.step(where));
    return statement.int64_at(0, where);
}

Result<void> migrate(Connection& connection, std::span<const Migration> migrations,
                     Location where) {
    const std::int64_t known = static_cast<std::int64_t>(migrations.size());
    // The version is read inside the transaction, so two openers cannot both apply a step.
    Transaction transaction =
        RZ_TRY(Transaction::begin(connection, Transaction::Behavior::Deferred, where));
    std::int64_t version = RZ_TRY(user_version(connection, where));
    // Must come before the loop, where a negative version would be cast to a huge index.
    if (version < 0) {
        return std::unexpected(
            to_error_stack(MigrationError::invalid_version(version, migrations.size()), where));
    }
    if (version > known) {
        return std::unexpected(to_error_stack(
            MigrationError::database_too_far_ahead(version, migrations.size()), where));
    }
    // Nothing has been written at this point, so leaving without a commit loses nothing.
    if (version == known)
        return {};
    // The version doubles as the index of the next step: at version 2 with 5 migrations, indexes
    // 2, 3 and 4 run.
    for (; version < known; ++version) {
        const Migration& step = migrations[static_cast<std::size_t>(version)];
        RZ_TRY(connection.execute_batch(step.sql, where));
        // Runs after its own step's SQL and before the next one's, so it sees the schema exactly
        // as this step leaves it.
        if (step.fill) {
            RZ_TRY(add_caller(step.fill(connection), where));
        }
    }
    // PRAGMA takes no bound values; the number is our own count.
    RZ_TRY(connection.execute_batch("PRAGMA user_version = " + std::to_string(known), where));
    return transaction.commit(where);
}

Result<void> migrate(Connection& connection, std::span<const std::string_view> migrations,
                     Location where) {
    std::vector<Migration> steps;
    steps.reserve(migrations.size());
    for (const std::string_view sql : migrations) {
        steps.push_back({.sql = sql});
    }
    return migrate(connection, steps, where);
}

}  // namespace razuvod::sqlite
