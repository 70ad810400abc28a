#pragma once

#include "error_stack/result.hpp"

namespace razuvod::sqlite {

class Connection;

// A transaction that rolls back unless committed: a failure anywhere between begin and commit
// leaves the database as it was.
class Transaction {
  public:
    enum class Behavior { Deferred, Immediate };

    static Result<Transaction> begin(Connection& connection, Behavior behavior = Behavior::Deferred,
                                     Location where = std::source_location::current());

    Transaction(Transaction&& other) noexcept;
    Transaction& operator=(Transaction&&) = delete;
    Transaction(const Transaction&) = delete;
    Transaction& operator=(const Transaction&) = delete;
    ~Transaction();

    Result<void> commit(Location where = std::source_location::current());

  private:
    explicit Transaction(Connection& connection) noexcept : connection_(&connection) {}

    Connection* connection_;  // null once committed or rolled back
};

}  // namespace razuvod::sqlite
