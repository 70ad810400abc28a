// The content search over 100 sessions of 1,000 segments each beside SQLite reading the same
// segment rows from the same files: the cost of the search's own reading (the schema version,
// the segments in transcript order, the speakers of matching transcriptions) and of lower-casing
// and matching every segment, against the bare read.

#include <benchmark/benchmark.h>

#include <filesystem>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "must.hpp"
#include "services/transcript_manager/transcript_manager.hpp"
#include "sqlite/connection.hpp"
#include "sqlite/statement.hpp"
#include "sqlite/transaction.hpp"
#include "testing/temp_dir.hpp"
#include "transcript/history/content_search.hpp"
#include "transcript/history/history_state.hpp"
#include "transcript_data/instance/transcript_instance.hpp"

namespace {

namespace fs = std::filesystem;
using razuvod::Result;

// The three sizes multiply to 100 × 100 × 10 = 100,000 segment rows, 1,000 in each session file;
// both benchmarks check their results against these constants, so changing one resizes the data
// and the checks together.
constexpr int SESSIONS = 100;
constexpr int TRANSCRIPTIONS_PER_SESSION = 100;
constexpr int SEGMENTS_PER_TRANSCRIPTION = 10;
// Every tenth session mentions the term once.
constexpr int MATCH_EVERY = 10;
// Lower case on purpose: the stored text says "Budget", so a hit depends on the search ignoring
// case.
constexpr const char* TERM = "budget";

using razuvod::bench::must;

// The history of the sessions, each database filled behind its instance's back.
class History {
  public:
    History() {
        // A local used to insert the history rows; it is moved into the state only after the last
        // insert, so nothing here may use it after that.
        razuvod::engine::TranscriptManager manager =
            must(razuvod::engine::TranscriptManager::create(
                {.transcripts_dir = folder_.path() / "transcripts",
                 .history_db_path = folder_.path() / "transcripts" / "history.db"}));
        for (int i = 0; i < SESSIONS; ++i) {
            const fs::path file = folder_.path() / ("session-" + std::to_string(i) + ".db");
            // True for sessions 0, 10, 20 and so on up to 90, which makes ten files with the term.
            fill(file, i % MATCH_EVERY == 0);
            files_.push_back(file);
            razuvod::engine::TranscriptHistoryEntry row;
            row.session_id = "session-" + std::to_string(i);
            row.title = "Meeting";
            row.created_at = razuvod::engine::LocalDateTime::now();
            row.updated_at = row.created_at;
            row.data_file_path = file.string();
            must(manager.history_db().insert_history(row));
        }
        state_ = std::make_unique<razuvod::app::transcript::HistoryState>(
            std::move(manager), [](const fs::path&) -> Result<void> { return {}; });
    }

    razuvod::app::transcript::HistoryState& state() { return *state_; }
    const std::vector<fs::path>& files() const { return files_; }

  private:
    static void fill(const fs::path& file, bool with_term) {
        // Creating the instance has to come first: the inserts below need its transcriptions and
        // segments tables, and no statement here makes them.
        razuvod::engine::TranscriptInstance instance =
            must(razuvod::engine::TranscriptInstance::create(file));
        razuvod::sqlite::Connection& connection = instance.connection();
        // One transaction spans the file's 1,100 inserts (100 transcriptions and 1,000 segments);
        // without it SQLite would commit each insert on its own, which makes filling far slower.
        razuvod::sqlite::Transaction transaction =
            must(razuvod::sqlite::Transaction::begin(connection));
        for (int t = 1; t <= TRANSCRIPTIONS_PER_SESSION; ++t) {
            must(connection.execute("INSERT INTO transcriptions(id, device_id) VALUES (?, 0)", t));
            for (int s = 0; s < SEGMENTS_PER_TRANSCRIPTION; ++s) {
                // Transcriptions start 4 s apart but hold 10 segments a second apart, so they
                // overlap in global time: the last segment of transcription 1 starts at 13, the
                // first of transcription 2 at 8. Ordering by transcription and ordering by global
                // start therefore give different sequences.
                const double start = t * 4.0 + s;
                // Picks a single row, the second segment of transcription 50, so a matching
                // session has exactly one hit, midway through its rows.
                const bool term_here = with_term && t == TRANSCRIPTIONS_PER_SESSION / 2 && s == 1;
                const std::string text = term_here
                                             ? "Then we went through the Budget for next year"
                                             : "We talked about the schedule and the next steps";
                must(connection.execute(
                    "INSERT INTO segments(transcription_id, text, start, end, global_start, "
                    "global_end) VALUES (?, ?, ?, ?, ?, ?)",
                    t, text, double(s), s + 0.9, start, start + 0.9));
            }
        }
        must(transaction.commit());
    }

    // Declared first so that it exists before the constructor body builds paths from it, and is
    // destroyed last, after the state that works on files inside it.
    razuvod::test_support::TempDir folder_{"razuvod-bench"};
    std::vector<fs::path> files_;
    std::unique_ptr<razuvod::app::transcript::HistoryState> state_;
};

// Built on the first call and then shared, so both benchmarks read the same files.
History& history() {
    static History shared;
    return shared;
}

void BM_ContentSearch(benchmark::State& state) {
    for (auto _ : state) {
        auto results = must(razuvod::app::transcript::search_transcript_content(
            history().state(), TERM, SESSIONS, [](std::string) {}));
        // Expects 100 / 10 = 10 sessions; a wrong count throws, so no timing is reported for a
        // search that missed or invented matches.
        if (results.size() != SESSIONS / MATCH_EVERY) {
            throw std::runtime_error("unexpected number of matching sessions");
        }
        benchmark::DoNotOptimize(results);
    }
}
// Wall-clock time is measured, so waiting on files or on other threads counts as well as this
// thread's CPU time.
BENCHMARK(BM_ContentSearch)->Unit(benchmark::kMillisecond)->UseRealTime();

// One connection per session file reading every segment row the search reads: text, times
// and transcription, in the search's order.
void BM_SqliteReadSameRows(benchmark::State& state) {
    for (auto _ : state) {
        std::size_t rows_read = 0;
        for (const fs::path& file : history().files()) {
            // Opening the connection and preparing the statement happen inside the timed loop, so
            // their cost for each of the 100 files is part of the result.
            razuvod::sqlite::Connection connection = must(razuvod::sqlite::Connection::open(file));
            razuvod::sqlite::Statement rows = must(connection.prepare(
                "SELECT transcription_id, text, global_start, global_end FROM segments "
                "ORDER BY transcription_id, start"));
            while (must(rows.step())) {
                benchmark::DoNotOptimize(must(rows.text_at(1)));
                ++rows_read;
            }
        }
        // The braces make the product a std::size_t like the counter; it must come to 100,000 on
        // every iteration, as the counter restarts at zero each time.
        if (rows_read !=
            std::size_t{SESSIONS} * TRANSCRIPTIONS_PER_SESSION * SEGMENTS_PER_TRANSCRIPTION) {
            throw std::runtime_error("unexpected number of segment rows");
        }
    }
}
BENCHMARK(BM_SqliteReadSameRows)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

// Written out in place of BENCHMARK_MAIN so that the data can be built between reading the flags
// and running the benchmarks.
int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    history();  // filled before the clock runs
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
