// The history search ordered by creation time: by the instant (julianday of the text, which no
// index serves) beside the raw text order (which the created_at index serves), on the same file
// of 10,000 rows, for the whole list and for a first page of 50.

#include <benchmark/benchmark.h>
#include <stdlib.h>
#include <time.h>

#include <chrono>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "sqlite/connection.hpp"
#include "sqlite/statement.hpp"
#include "sqlite/transaction.hpp"
#include "testing/temp_dir.hpp"
#include "transcript_data/history/history_search.hpp"
#include "transcript_data/history/transcript_history_database.hpp"

namespace {

using razuvod::engine::LocalDateTime;
using razuvod::engine::TranscriptHistoryDatabase;
using razuvod::engine::TranscriptHistoryQuery;

constexpr int ROWS = 10'000;

template <class T>
T must(razuvod::Result<T> result) {
    if (!result) {
        throw std::runtime_error(result.error().debug_string());
    }
    if constexpr (!std::is_void_v<T>) {
        return std::move(*result);
    }
}

// 10,000 rows an hour apart from the start of 2025 in Berlin's time, so the texts carry both
// +01:00 and +02:00; written in one transaction on a second connection.
struct HistoryFile {
    HistoryFile() {
        ::setenv("TZ", "Europe/Berlin", 1);
        ::tzset();
        db.emplace(must(TranscriptHistoryDatabase::new_file(folder.path() / "history.db")));
        connection.emplace(must(razuvod::sqlite::Connection::open(folder.path() / "history.db")));
        auto transaction = must(razuvod::sqlite::Transaction::begin(*connection));
        auto insert = must(connection->prepare(
            "INSERT INTO transcript_history (session_id, title, created_at, speaker_count, "
            "device_count, priority, updated_at) VALUES (?, ?, ?, 2, 1, 0, ?)"));
        const auto start = std::chrono::sys_days{std::chrono::year{2025} / 1 / 1};
        for (int i = 0; i < ROWS; ++i) {
            // Inserted out of time order, so neither order is the table's own.
            const int hour = (i * 7919) % ROWS;
            const std::string created = razuvod::engine::to_rfc3339(
                LocalDateTime::from_instant(start + std::chrono::hours{hour}));
            must(insert.execute("s" + std::to_string(i), "meeting " + std::to_string(i), created,
                                created));
        }
        must(transaction.commit());
    }

    // The same statement as the search's, ordered by the raw text, its rows collected as the
    // search collects them.
    std::vector<razuvod::engine::TranscriptHistoryEntry> search_by_text(std::optional<int> limit) {
        std::string sql = std::string(razuvod::engine::SELECT_HISTORY_COLUMNS) +
                          " WHERE 1=1 ORDER BY created_at ASC";
        if (limit) {
            sql += " LIMIT " + std::to_string(*limit);
        }
        auto statement = must(connection->prepare(sql));
        std::vector<razuvod::engine::TranscriptHistoryEntry> rows;
        while (must(statement.step())) {
            rows.push_back(must(TranscriptHistoryDatabase::row_to_history_entry(statement)));
        }
        return rows;
    }

    razuvod::test_support::TempDir folder{"razuvod-history-bench"};
    std::optional<TranscriptHistoryDatabase> db;
    std::optional<razuvod::sqlite::Connection> connection;
};

HistoryFile& history() {
    static HistoryFile file;
    return file;
}

void BM_SearchByInstant(benchmark::State& state) {
    HistoryFile& file = history();  // built before the timing starts
    TranscriptHistoryQuery query;
    if (state.range(0) > 0) {
        query.limit = state.range(0);
    }
    for (auto _ : state) {
        benchmark::DoNotOptimize(must(file.db->search_history(query)).size());
    }
}
BENCHMARK(BM_SearchByInstant)->Arg(0)->Arg(50)->Unit(benchmark::kMillisecond);

void BM_SearchByText(benchmark::State& state) {
    HistoryFile& file = history();
    std::optional<int> limit;
    if (state.range(0) > 0) {
        limit = static_cast<int>(state.range(0));
    }
    for (auto _ : state) {
        benchmark::DoNotOptimize(file.search_by_text(limit).size());
    }
}
BENCHMARK(BM_SearchByText)->Arg(0)->Arg(50)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
