#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <optional>
#include <string>

#include "sqlite/connection.hpp"
#include "testing/ok.hpp"
#include "testing/temp_dir.hpp"
#include "testing/time_zone.hpp"
#include "transcript_data/history/transcript_history_database.hpp"

namespace razuvod::engine {

// The instant of a UTC date and time.
inline SystemNanoseconds utc(int year, unsigned month, unsigned day, int hour, int minute = 0,
                             int second = 0) {
    const auto date = std::chrono::year{year} / std::chrono::month{month} / std::chrono::day{day};
    return std::chrono::sys_days{date} + std::chrono::hours{hour} + std::chrono::minutes{minute} +
           std::chrono::seconds{second};
}

// A "history.db" in a fresh temporary folder, with Berlin as the local time zone so offsets
// are known (+01:00 in winter, +02:00 in summer).
class HistoryFixture : public ::testing::Test {
  protected:
    std::filesystem::path file() const { return folder_.path() / HISTORY_DATABASE_FILE_NAME; }

    TranscriptHistoryDatabase& db() {
        if (!db_) {
            db_.emplace(test_support::ok(TranscriptHistoryDatabase::new_file(file())));
        }
        return *db_;
    }

    // A second connection to the same file, for looking behind the store's back and for
    // planting faults.
    sqlite::Connection raw() {
        db();
        return test_support::ok(sqlite::Connection::open(file()));
    }

    // A minimal row created (and last written) at the instant.
    static TranscriptHistoryEntry entry(std::string session_id, SystemNanoseconds created,
                                        std::string title = "meeting") {
        TranscriptHistoryEntry row;
        row.session_id = std::move(session_id);
        row.title = std::move(title);
        row.created_at = LocalDateTime::from_instant(created);
        row.updated_at = row.created_at;
        return row;
    }

    void insert(const TranscriptHistoryEntry& row) { test_support::ok(db().insert_history(row)); }

    test_support::ScopedTimeZone zone_{"Europe/Berlin"};
    test_support::TempDir folder_{"razuvod-history"};
    std::optional<TranscriptHistoryDatabase> db_;
};

}  // namespace razuvod::engine
