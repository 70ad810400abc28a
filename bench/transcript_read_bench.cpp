// Reading a whole session: get_all_transcriptions (the transcription rows, then the segments and
// the speaker candidates of all of them in one query each) beside one joined query over the same
// rows, on 5,000 transcriptions in a temporary file.

#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <filesystem>
#include <map>
#include <stdexcept>
#include <string>
#include <vector>

#include "sqlite/statement.hpp"
#include "sqlite/transaction.hpp"
#include "testing/temp_dir.hpp"
#include "transcript_data/instance/transcript_instance.hpp"

namespace {

using razuvod::engine::SegmentV1;
using razuvod::engine::SpeakerProbV1;
using razuvod::engine::TranscriptDataV1;
using razuvod::engine::TranscriptInstance;

// Fills one database and times two ways of reading it back into TranscriptDataV1 records. main
// builds the shared Session before the benchmarks run, and both of them read through its instance
// without changing the rows. Every database result passes through must, which turns an error into
// an exception, so a failed step cannot pass as a fast one.
constexpr int TRANSCRIPTIONS = 5000;
constexpr int SEGMENTS_PER_TRANSCRIPTION = 3;
constexpr int SPEAKERS_PER_TRANSCRIPTION = 2;

// Takes the result by value and moves the content out, so types that can only be moved can be
// unwrapped too.
template <typename T>
T must(razuvod::Result<T> result) {
    if (!result) {
        throw std::runtime_error(result.error().to_string());
    }
    return std::move(*result);
}

void must(razuvod::Result<void> result) {
    if (!result) {
        throw std::runtime_error(result.error().to_string());
    }
}

// A session file filled behind the instance's back, in one transaction.
class Session {
  public:
    // Writes 5,000 transcriptions with three segments and two speaker rows each, 30,000 rows in
    // all. The single transaction spares a commit for each insert.
    Session() {
        instance_.emplace(must(TranscriptInstance::create(folder_.path() / "transcript_data.db")));
        razuvod::sqlite::Connection& connection = instance_->connection();
        razuvod::sqlite::Transaction transaction =
            must(razuvod::sqlite::Transaction::begin(connection));
        for (int t = 1; t <= TRANSCRIPTIONS; ++t) {
            // The id is set explicitly, so the child rows below can refer to t without reading a
            // generated key back.
            must(connection.execute("INSERT INTO transcriptions(id, device_id) VALUES (?, 0)", t));
            for (int s = 0; s < SEGMENTS_PER_TRANSCRIPTION; ++s) {
                // Transcriptions start 4 s apart and their segments 1 s apart: t = 2 gives 8, 9
                // and 10, and t = 3 begins at 12. No segments overlap, and the order by time is
                // also the order by id.
                const double start = t * 4.0 + s;
                must(
                    connection.execute("INSERT INTO segments(transcription_id, text, start, end, "
                                       "global_start, global_end) VALUES (?, 'text', ?, ?, ?, ?)",
                                       t, double(s), s + 0.9, start, start + 0.9));
            }
            for (int p = 1; p <= SPEAKERS_PER_TRANSCRIPTION; ++p) {
                must(
                    connection.execute("INSERT INTO speaker_probabilities(transcription_id, "
                                       "speaker_id, prob) VALUES (?, ?, 0.5)",
                                       t, p));
            }
        }
        must(transaction.commit());
    }
    // The instance is destroyed while folder_, which holds its database file, is still alive. The
    // declaration order of the members gives the same sequence, so keep folder_ first.
    ~Session() { instance_.reset(); }

    TranscriptInstance& instance() { return *instance_; }

  private:
    razuvod::test_support::TempDir folder_{"razuvod-bench"};
    std::optional<TranscriptInstance> instance_;
};

Session& session() {
    static Session shared;
    return shared;
}

void BM_GetAllTranscriptions(benchmark::State& state) {
    for (auto _ : state) {
        std::vector<TranscriptDataV1> all = must(session().instance().get_all_transcriptions());
        benchmark::DoNotOptimize(all);
    }
}
BENCHMARK(BM_GetAllTranscriptions)->Unit(benchmark::kMillisecond);

// The same records from two queries over the whole tables (segments and probabilities), grouped
// in memory: the cost without a query per transcription.
void BM_JoinedQuery(benchmark::State& state) {
    razuvod::sqlite::Connection& connection = session().instance().connection();
    for (auto _ : state) {
        // Preparing the statement is part of the timed work. The window MIN gives every row the
        // earliest global start of its transcription (8 on all three rows of t = 2), so sorting by
        // it keeps a transcription's rows together, with t.id deciding ties. The inner join yields
        // no row for a transcription without segments.
        razuvod::sqlite::Statement rows = must(connection.prepare(
            "SELECT t.id, t.embedding_id, t.device_id, s.id, s.text, s.start, s.end, "
            "s.global_start, s.global_end, MIN(s.global_start) OVER (PARTITION BY "
            "s.transcription_id) AS first FROM segments s JOIN transcriptions t ON t.id = "
            "s.transcription_id ORDER BY first, t.id, s.start"));
        std::vector<TranscriptDataV1> all;
        std::map<std::int64_t, std::size_t> index;
        while (must(rows.step())) {
            const std::int64_t id = must(rows.int64_at(0));
            // all.size() is the slot the push_back below is about to fill. For an id already
            // present, try_emplace changes nothing and returns the earlier slot. Positions are
            // stored rather than pointers because all may reallocate as it grows.
            auto [at, added] = index.try_emplace(id, all.size());
            if (added) {
                all.push_back(TranscriptDataV1{.id = id, .device_id = must(rows.int64_at(2))});
            }
            // The column numbers count from 0 along the SELECT list, so a change to that list must
            // be carried over here.
            all[at->second].transcript.push_back(SegmentV1{
                .id = must(rows.int64_at(3)),
                .text = must(rows.text_at(4)),
                .start = must(rows.double_at(5)),
                .end = must(rows.double_at(6)),
                .global_start = must(rows.double_at(7)),
                .global_end = must(rows.double_at(8)),
            });
        }
        razuvod::sqlite::Statement speakers = must(connection.prepare(
            "SELECT transcription_id, speaker_id, prob FROM speaker_probabilities ORDER BY id"));
        while (must(speakers.step())) {
            const auto found = index.find(must(speakers.int64_at(0)));
            // The index holds only transcriptions that had a segment row; speaker rows of others
            // are skipped.
            if (found != index.end()) {
                all[found->second].speaker.push_back(SpeakerProbV1{
                    .speaker_id = must(speakers.int64_at(1)),
                    .prob = must(speakers.double_at(2)),
                });
            }
        }
        benchmark::DoNotOptimize(all);
    }
}
BENCHMARK(BM_JoinedQuery)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    session();  // filled before the clock runs
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
