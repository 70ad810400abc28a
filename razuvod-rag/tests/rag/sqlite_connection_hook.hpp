#pragma once

// Runs code on every SQLite connection the process opens while a hook lives, before the
// connection's first statement: how tests lower a connection's limits or watch and refuse
// the statements of a store that opens its own connections.

#include <sqlite3.h>

#include <functional>
#include <utility>

namespace razuvod::rag::testing {

class SqliteConnectionHook {
  public:
    using OnOpen = std::function<void(sqlite3*)>;

    explicit SqliteConnectionHook(OnOpen on_open) {
        current() = std::move(on_open);
        sqlite3_auto_extension(entry());
    }
    ~SqliteConnectionHook() {
        sqlite3_cancel_auto_extension(entry());
        current() = nullptr;
    }
    SqliteConnectionHook(const SqliteConnectionHook&) = delete;
    SqliteConnectionHook& operator=(const SqliteConnectionHook&) = delete;

  private:
    static OnOpen& current() {
        static OnOpen on_open;
        return on_open;
    }
    static int run(sqlite3* db, char**, const sqlite3_api_routines*) {
        if (current()) {
            current()(db);
        }
        return SQLITE_OK;
    }
    // SQLite keeps extension entry points in the type of a function without arguments.
    static void (*entry())() { return reinterpret_cast<void (*)()>(&run); }
};

}  // namespace razuvod::rag::testing
