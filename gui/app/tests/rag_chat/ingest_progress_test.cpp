/*
 * Checks what an ingestion records about itself: the report file written between batches, the
 * status row in the chat database, and the progress event sent to the page. A source is first
 * marked as indexing and later finished with either a count or an error, which settles its row and
 * sends the last event. The tests also make each of these writes fail in turn, to show which
 * failures are only logged and which change the outcome.
 */
#include "rag_chat/sources/ingest_progress.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "json/tree.hpp"
#include "rag/corpus/corpus_layout.hpp"
#include "rag_loop_fixture.hpp"

namespace razuvod::app::rag_chat::sources {
namespace {

using razuvod::rag::ingest::IngestLoadReport;
using testing::ok;
using testing::progress;
namespace fs = std::filesystem;

class IngestProgress : public testing::RagLoopTest {
  protected:
    // Refuses every status change but the indexing mark.
    void refuse_final_status() {
        // A trigger belongs to the database schema, so it stays after this connection closes and
        // also binds the connections the tested code opens. Nothing here drops it again.
        sqlite::Connection connection = ok(db.open());
        ok(connection.execute_batch(
            "CREATE TRIGGER refuse_final_status BEFORE UPDATE OF ingest_status ON rag_sources "
            "WHEN NEW.ingest_status != 'indexing' BEGIN SELECT RAISE(ABORT, 'refused'); END"));
    }
    // The reason the source's last ingestion failed with, as stored.
    std::optional<std::string> stored_reason(std::int64_t source_id) {
        sqlite::Connection connection = ok(db.open());
        // Expects the row to exist. A NULL column becomes nullopt, which keeps "no error stored"
        // apart from an empty reason.
        sqlite::Statement statement =
            ok(connection.prepare("SELECT ingest_error FROM rag_sources WHERE id = ?"));
        ok(statement.bind(1, source_id));
        EXPECT_TRUE(ok(statement.step()));
        if (statement.is_null(0)) {
            return std::nullopt;
        }
        return ok(statement.text_at(0));
    }
};

TEST_F(IngestProgress, WritesTheReportAfterEveryTenthBatchAndTheLast) {
    struct Case {
        std::size_t batches;
        std::vector<std::size_t> written_after;
    };
    const fs::path root = text_folder("docs", 0);
    const fs::path report_file = razuvod::rag::corpus::corpus_folder(root) / "ingest_report.json";
    // Indexes count from 0, so for 21 batches the report is due at indexes 9, 19 and 20. With 10
    // batches the tenth is also the last, and it is listed once.
    for (const Case& c : {Case{21, {10, 20, 21}}, Case{3, {3}}, Case{1, {1}}, Case{10, {10}}}) {
        std::vector<std::size_t> written_after;
        for (std::size_t index = 0; index < c.batches; ++index) {
            write_ingest_report_if_due(root, IngestLoadReport{.total_files = 7}, index, c.batches);
            // remove returns true only if there was a file. It thus detects a write and clears it,
            // so that the next batch is judged alone.
            if (fs::remove(report_file)) {
                written_after.push_back(index + 1);
            }
        }
        EXPECT_EQ(written_after, c.written_after) << c.batches << " batches";
    }
}

TEST_F(IngestProgress, AReportThatCannotBeWrittenIsLoggedAndIgnored) {
    // A regular file stands where a folder is needed, so no corpus folder can exist below it.
    // Batch 0 of 1 is the last one, which makes the report due.
    const fs::path root = dir.path() / "file-not-folder";
    std::ofstream(root) << "a file where the root's folder should be";

    write_ingest_report_if_due(root, IngestLoadReport{}, 0, 1);

    EXPECT_THAT(events(),
                ::testing::Contains(::testing::Field(&log::testing::CapturedEvent::message,
                                                     "Failed to write RAG ingest report")));
}

TEST_F(IngestProgress, MarksTheSourceIndexingAndIgnoresAFailure) {
    const std::int64_t source = add_folder_source(dir.path() / "docs");
    mark_source_indexing(db, source);
    EXPECT_EQ(source_row(source).first, "indexing");

    // The database path lies in a folder the test never creates. Nothing is compared afterwards:
    // the call only has to return without throwing.
    const rag::RagChatDb missing{std::make_shared<const fs::path>(dir.path() / "no" / "db")};
    mark_source_indexing(missing, source);
}

TEST_F(IngestProgress, FinishingStoresTheStatusAndEmitsTheFinalEvent) {
    struct Case {
        std::string name;
        bool job_succeeds;
        bool status_refused;
        std::string row_status;
        bool path_replaced;
        std::uint64_t count;
        std::string phase;
        std::string logged;
        std::optional<std::string> reason;
    };
    // The refusing case has to stay last, because its trigger would also block the final status of
    // later cases. When the status is refused, the event keeps the count of 45 but its phase is
    // "failed", and the row keeps its status, path and earlier reason. The failed job's reason
    // lists the error added last first.
    const std::vector<Case> cases = {
        {"success", true, false, "ready", true, 45, "done", "", std::nullopt},
        {"failed job", false, false, "error", false, 0, "failed", "Failed to ingest RAG source",
         "Failed to prepare the corpus\nRead-only file system"},
        {"status not saved", true, true, "indexing", false, 45, "failed",
         "Failed to save RAG ingest status", "an earlier failure"},
    };
    // Differs from the path each source is stored with, so the row shows whether finishing
    // replaced the path. Only a saved success does.
    const fs::path root = dir.path() / "docs";
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::int64_t source = add_folder_source(dir.path() / "stored");
        // What an earlier failed job left: a success clears it, a status not saved keeps it.
        ok(ok(db.open()).execute("UPDATE rag_sources SET ingest_error = ? WHERE id = ?",
                                 "an earlier failure", source));
        // Puts the row in the state a running job has, which is also what remains when the final
        // status is refused.
        mark_source_indexing(db, source);
        if (c.status_refused) {
            refuse_final_status();
        }
        Result<std::uint64_t> result =
            c.job_succeeds
                ? Result<std::uint64_t>(45)
                : Result<std::uint64_t>(std::unexpected(
                      ErrorStack::create(Error::other("Read-only file system"))
                          .add_error(Error::other("Failed to prepare the corpus"))));

        finish_source_ingest(page.app, db, source, root.string(), std::move(result));

        EXPECT_EQ(next_progress(), progress(c.count, c.count, source, root, c.phase));
        EXPECT_EQ(
            source_row(source),
            std::pair(c.row_status, (c.path_replaced ? root : dir.path() / "stored").string()));
        EXPECT_EQ(stored_reason(source), c.reason);
        if (!c.logged.empty()) {
            EXPECT_THAT(events(), ::testing::Contains(::testing::Field(
                                      &log::testing::CapturedEvent::message, c.logged)));
        }
    }
}

TEST_F(IngestProgress, AFinalEventThePageRefusesIsLogged) {
    const std::int64_t source = add_folder_source(dir.path() / "docs");
    // Makes the page refuse one event, the one that finishing sends.
    page.page->fail_next(1);

    finish_source_ingest(page.app, db, source, (dir.path() / "docs").string(), 3);

    // The refused event still says "done": a failed delivery does not turn a successful ingestion
    // into a failed one.
    EXPECT_EQ(json::Tree::parse(page.page->next_refused().payload_json)["phase"], "done");
    EXPECT_THAT(events(),
                ::testing::Contains(::testing::Field(&log::testing::CapturedEvent::message,
                                                     "Failed to emit RAG ingest completion")));
}

}  // namespace
}  // namespace razuvod::app::rag_chat::sources
