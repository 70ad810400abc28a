#pragma once

#include <cstddef>
#include <string_view>
#include <vector>

#include "sqlite/statement.hpp"

struct sqlite3_stmt;

namespace razuvod::sqlite {

// The statements a connection prepared lately, kept reset for their next run so that a text
// run again is not parsed again. It keeps at most CAPACITY; the one used longest ago goes
// first. A statement in use is out of the cache, so two runs of one text at once each have
// their own.
class StatementCache {
  public:
    static constexpr std::size_t CAPACITY = 16;

    StatementCache() = default;
    StatementCache(const StatementCache&) = delete;
    StatementCache& operator=(const StatementCache&) = delete;
    ~StatementCache();

    // The kept statement of exactly this text, taken out of the cache; null when none.
    sqlite3_stmt* take(std::string_view sql) noexcept;
    // Resets the statement, clears its values and keeps it under its own text.
    void give_back(sqlite3_stmt* stmt) noexcept;

  private:
    std::vector<sqlite3_stmt*> kept_;  // the one used last at the back
};

// A statement of the connection's cache: a Statement that goes back to the cache, reset,
// when it is dropped. It must not outlive its connection, as no statement may.
class CachedStatement : public Statement {
  public:
    CachedStatement(Statement statement, StatementCache& cache) noexcept
        : Statement(std::move(statement)), cache_(&cache) {}
    CachedStatement(CachedStatement&& other) noexcept
        : Statement(std::move(other)), cache_(std::exchange(other.cache_, nullptr)) {}
    CachedStatement& operator=(CachedStatement&&) = delete;
    ~CachedStatement();

  private:
    StatementCache* cache_;
};

}  // namespace razuvod::sqlite
