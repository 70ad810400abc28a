#include "sqlite/transaction.hpp"

#include <utility>

#include "sqlite/connection.hpp"

namespace razuvod::sqlite {

Result<Transaction> Transaction::begin(Connection& connection, Behavior behavior, Location where) {
    RZ_TRY(connection.execute_batch(
        behavior == Behavior::Immediate ? "BEGIN IMMEDIATE" : "BEGIN DEFERRED", where));
    return Transaction(connection);
}

Transaction::Transaction(Transaction&& other) noexcept
    : connection_(std::exchange(other.connection_, nullptr)) {}

Transaction::~Transaction() {
    // A failed rollback leaves nothing to report to: SQLite has already rolled back in the
    // cases where ROLLBACK itself can fail.
    if (connection_)
        (void)connection_->execute_batch("ROLLBACK");
}

Result<void> Transaction::commit(Location where) {
    Connection* connection = std::exchange(connection_, nullptr);
    if (auto committed = connection->execute_batch("COMMIT", where); !committed) {
        // COMMIT can fail and leave the transaction open (SQLITE_BUSY); end it.
        (void)connection->execute_batch("ROLLBACK");
        return committed;
    }
    return {};
}

}  // namespace razuvod::sqlite
