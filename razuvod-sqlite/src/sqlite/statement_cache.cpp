/*
 * Keeps reset statements for reuse in a vector ordered from least to most recently given back.
 * take removes a match, give_back appends it, and between the two the caller alone owns the
 * statement.
 */
#include "sqlite/statement_cache.hpp"

#include <sqlite3.h>

#include <algorithm>

namespace razuvod::sqlite {

StatementCache::~StatementCache() {
    for (sqlite3_stmt* stmt : kept_)
        sqlite3_finalize(stmt);
}

sqlite3_stmt* StatementCache::take(std::string_view sql) noexcept {
    const auto found = std::find_if(kept_.rbegin(), kept_.rend(), [sql](sqlite3_stmt* stmt) {
        const char* text = sqlite3_sql(stmt);
        return text != nullptr && std::string_view(text) == sql;
    });
    if (found == kept_.rend())
        return nullptr;
    sqlite3_stmt* stmt = *found;
    // A reverse iterator's base is one element further on, hence the extra advance: with A, B, C
    // kept and B found, found.base() is C and next(found).base() is B.
    kept_.erase(std::next(found).base());
    return stmt;
}

void StatementCache::give_back(sqlite3_stmt* stmt) noexcept {
    if (stmt == nullptr)
        return;
    // The reset repeats the last run's error, which that run already reported.
    sqlite3_reset(stmt);
    sqlite3_clear_bindings(stmt);
    // Making room before the push keeps the size from ever passing CAPACITY.
    if (kept_.size() == CAPACITY) {
        sqlite3_finalize(kept_.front());
        kept_.erase(kept_.begin());
    }
    kept_.push_back(stmt);
}

CachedStatement::~CachedStatement() {
    // release leaves the base class a null pointer, so its destructor does not finalize the
    // statement just given back. A moved-from object has a null cache_ and returns nothing.
    if (cache_ != nullptr)
        cache_->give_back(release());
}

}  // namespace razuvod::sqlite
