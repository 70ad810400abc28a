/*
 * Runs the chat database's queries against a real SQLite file with the migrated schema and
 * compares the records they return. The fixture creates chat 1, and its helpers put messages,
 * sources and links into that chat with plain SQL, so the tests can store texts that do not match
 * a known role, status or kind. The queries then read those rows back, which shows where a bad
 * column costs just its own field and where it fails the load. Corpus state comes from files that
 * the tests write under a source's path. The last test needs no database and checks the text form
 * of timestamps.
 */
#include "rag_chat/db/queries.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <vector>

#include "error/error.hpp"
#include "json/verbatim_form.hpp"
#include "log/testing/log_capture.hpp"
#include "rag/corpus/corpus_layout.hpp"
#include "rag_chat/db/schema.hpp"
#include "rag_chat/db/timestamp.hpp"
#include "testing/ok.hpp"
#include "testing/temp_dir.hpp"

namespace razuvod::app::rag_chat::db {
namespace {

namespace fs = std::filesystem;
using test_support::ok;
using ::testing::ElementsAre;
using ::testing::IsEmpty;

// An error whose root is of another type answers false instead of dereferencing null.
bool is_app_error(const ErrorStack& error, Error::Kind kind) {
    const auto* root = downcast<Error>(error.error());
    return root != nullptr && root->kind() == kind;
}

std::vector<std::int64_t> ids(const std::vector<RagMessage>& messages) {
    std::vector<std::int64_t> found;
    for (const RagMessage& message : messages) {
        found.push_back(message.id);
    }
    return found;
}

// GoogleTest builds a new fixture for each test, so each one starts with its own folder, its own
// database file and row ids that count from 1.
class ChatQueries : public log::testing::LogCaptureTest {
  protected:
    // The base class goes first so that log capture is set up before the migration runs; the
    // migration must come before the insert, which needs its tables.
    void SetUp() override {
        LogCaptureTest::SetUp();
        ok(migrate_rag_chat_db(connection_));
        // The first row of an empty table gets id 1, the chat id that the helpers below write as a
        // constant. The odd dates 'c' and 'u' are easy to recognise when a chat is read back.
        ok(connection_.execute_batch(
            "INSERT INTO rag_chats (title, created_at, updated_at) VALUES ('chat', 'c', 'u')"));
    }

    // Role and status are free text, so a test can store values outside the known ones. Without
    // references the column is NULL, which differs from an empty list "[]".
    void add_message(std::string_view role, std::string_view status,
                     std::optional<std::string> references_json = std::nullopt) {
        ok(
            connection_.execute("INSERT INTO rag_messages (chat_id, role, content, created_at, "
                                "status, references_json) VALUES (1, ?, 'text', 't', ?, ?)",
                                role, status, references_json));
    }

    // Leaves ingest_status and source_ref unset; tests that need them update the row by the id
    // returned here. A missing path is stored as NULL.
    std::int64_t add_source(std::string_view kind, std::optional<std::string> path,
                            std::int64_t pinned, std::string_view created_at) {
        ok(
            connection_.execute("INSERT INTO rag_sources (name, type, path, pinned, created_at) "
                                "VALUES ('s', ?, ?, ?, ?)",
                                kind, path, pinned, created_at));
        // Read right after the insert, since a later insert on this connection would change it.
        return connection_.last_insert_rowid();
    }

    void link(std::int64_t source_id) {
        // The values go in by position, chat first and source second, so this line depends on the
        // column order of the table.
        ok(connection_.execute("INSERT INTO rag_chat_sources VALUES (1, ?)", source_id));
    }

    test_support::TempDir folder_{"razuvod-chat-queries"};
    // Declared after folder_ and therefore destroyed before it: the connection is closed by the
    // time the folder goes away.
    sqlite::Connection connection_ = ok(sqlite::Connection::open(folder_.path() / "rag_chat.db"));
};

// The records a message's kept references hold (throwing when they do not read).
std::vector<RagReference> references_of(const RagMessage& message) {
    // The optional is opened first, so a message without references throws here as well.
    return message.references.value().value().value();
}

// The limit picks the newest rows, but a page is handed out in ascending order. With ids 1 to 5
// and a limit of 2, the page is 4, 5 and not 5, 4.
TEST_F(ChatQueries, MessagesComeInPagesOfTheNewestOldestFirst) {
    for (int i = 0; i < 5; ++i) {
        add_message("user", "completed");
    }
    EXPECT_THAT(ids(ok(load_messages_for_chat(connection_, 1, 2, std::nullopt))),
                ElementsAre(4, 5));
    // The last argument is an exclusive upper bound: passing 4, the oldest id of the page above,
    // gives the page before it without repeating 4. Passing the first id therefore ends the paging
    // with an empty page.
    EXPECT_THAT(ids(ok(load_messages_for_chat(connection_, 1, 2, 4))), ElementsAre(2, 3));
    EXPECT_THAT(ids(ok(load_messages_for_chat(connection_, 1, 2, 1))), IsEmpty());
    // Pages shorter than their limit.
    EXPECT_THAT(ids(ok(load_messages_for_chat(connection_, 1, 10, 4))), ElementsAre(1, 2, 3));
    EXPECT_THAT(ids(ok(load_messages_for_chat(connection_, 1, 200, std::nullopt))),
                ElementsAre(1, 2, 3, 4, 5));
    // A negative limit means no limit, as in SQLite's own LIMIT clause, whereas 0 below really
    // asks for no rows.
    EXPECT_THAT(ids(ok(load_messages_for_chat(connection_, 1, -1, std::nullopt))),
                ElementsAre(1, 2, 3, 4, 5));
    EXPECT_THAT(ids(ok(load_messages_for_chat(connection_, 1, 0, std::nullopt))), IsEmpty());
}

TEST_F(ChatQueries, StoredRoleAndStatusTextsMapToTheirVariants) {
    // Matching is exact, including case. An unknown role such as "bot" or "User" becomes Error,
    // while an unknown status such as "Pending" or the empty text becomes Completed, so an
    // unreadable status does not leave a message looking unfinished.
    const struct {
        const char* role;
        const char* status;
        RagMessageRole want_role;
        RagMessageStatus want_status;
    } cases[] = {
        {"user", "completed", RagMessageRole::User, RagMessageStatus::Completed},
        {"assistant", "pending", RagMessageRole::Assistant, RagMessageStatus::Pending},
        {"system", "streaming", RagMessageRole::System, RagMessageStatus::Streaming},
        {"error", "failed", RagMessageRole::Error, RagMessageStatus::Failed},
        {"User", "cancelled", RagMessageRole::Error, RagMessageStatus::Cancelled},
        {"bot", "Pending", RagMessageRole::Error, RagMessageStatus::Completed},
        {"user", "", RagMessageRole::User, RagMessageStatus::Completed},
    };
    for (const auto& c : cases) {
        add_message(c.role, c.status);
    }
    // With neither a limit nor a bound the rows come back in insertion order, which lets
    // messages[i] be compared with cases[i].
    const auto messages = ok(load_messages_for_chat(connection_, 1, {}, {}));
    // Guards the loop, which uses one index for both lists.
    ASSERT_EQ(messages.size(), std::size(cases));
    for (std::size_t i = 0; i < messages.size(); ++i) {
        EXPECT_EQ(messages[i].role, cases[i].want_role) << cases[i].role;
        EXPECT_EQ(messages[i].status, cases[i].want_status) << cases[i].status;
    }
}

// Unreadable references must not cost the user the message: the load succeeds, and just that field
// is empty. The four rows are a readable list, a record without its locator, a valid list with
// text after it, and NULL.
TEST_F(ChatQueries, AColumnThatCannotBeReadLeavesItsFieldEmpty) {
    const std::string reference =
        R"({"id":"ref_1","rank":1,"title":"a.txt","source":{"type":"file","sourceId":1,)"
        R"("name":"a.txt","path":"/a.txt","mimeType":null},"locator":{"type":"wholeSource"}})";
    add_message("assistant", "completed", "[" + reference + "]");
    // Complete except for the locator, which is a required member.
    add_message("assistant", "completed",
                R"([{"id":"ref_1","rank":1,"title":"a","source":{"type":"file","sourceId":1,)"
                R"("name":"a","path":"/a","mimeType":null}}])");
    // The list itself is the readable one from the first row; the trailing "x" alone makes the
    // column unreadable, so a reader may not stop at the closing bracket.
    add_message("assistant", "completed", "[" + reference + "] x");
    add_message("assistant", "completed", std::nullopt);

    const auto messages = ok(load_messages_for_chat(connection_, 1, {}, {}));
    ASSERT_EQ(messages.size(), 4u);
    ASSERT_TRUE(messages[0].references.has_value());
    EXPECT_EQ(references_of(messages[0]).at(0).rank, 1u);
    EXPECT_EQ(messages[1].references, std::nullopt);
    EXPECT_EQ(messages[2].references, std::nullopt);
    EXPECT_EQ(messages[3].references, std::nullopt);
}

TEST_F(ChatQueries, StoredReferencesReadAlikeInEveryFormAndDuplicatesAreRefused) {
    // The writer's form, then forms only the tree reads: spaces, an unknown key, the tag after
    // other members, the array form of the record.
    const std::string forms[] = {
        R"([{"id":"ref_1","rank":2,"title":"a\n\"b\u00e9","source":{"type":"file",)"
        R"("sourceId":1,"name":"議事録.md","path":"/a","mimeType":null},"locator":{"type":)"
        R"("textSpan","charStart":0,"charEnd":12},"excerpt":{"text":"抜粋","snippetHtml":null},)"
        R"("retrieval":{"chunkId":"c","docId":"d","score":0.25}}])",
        R"([ { "id" : "ref_1", "rank" : 2, "title" : "a\n\"b\u00e9", "later" : {"x": [1]},)"
        R"( "source" : {"sourceId":1,"type":"file","name":"議事録.md","path":"/a"},)"
        R"( "locator" : {"charStart":0,"charEnd":12,"type":"textSpan"},)"
        R"( "excerpt" : {"text":"抜粋"}, "retrieval" : {"chunkId":"c","docId":"d","score":0.25} } ])",
        R"([["ref_1",2,"a\n\"b\u00e9",["file",1,"議事録.md","/a",null],["textSpan",0,12],)"
        R"(["抜粋",null],["c","d",0.25]]])",
    };
    for (const std::string& form : forms) {
        add_message("assistant", "completed", form);
    }
    // The same key with two different values. The record is refused, because taking either id
    // would be a guess.
    add_message("assistant", "completed",
                R"([{"id":"ref_1","id":"ref_2","rank":2,"title":"t","source":{"type":)"
                R"("external","uri":"u","title":"t"},"locator":{"type":"wholeSource"}}])");

    const auto messages = ok(load_messages_for_chat(connection_, 1, {}, {}));
    // One message per form, plus the one with the duplicate key.
    ASSERT_EQ(messages.size(), std::size(forms) + 1);
    ASSERT_TRUE(messages[0].references.has_value());
    const std::vector<RagReference> references = references_of(messages[0]);
    ASSERT_EQ(references.size(), 1u);
    const RagReference& first = references.front();
    EXPECT_EQ(first.title, "a\n\"b\u00e9");
    EXPECT_EQ(first.locator,
              razuvod::rag::ReferenceLocator(razuvod::rag::locator::TextSpan{0, 12}));
    ASSERT_TRUE(first.retrieval.has_value());
    // 0.25 is exact in binary, so comparing floats for equality is sound here.
    EXPECT_EQ(first.retrieval->score, 0.25f);
    // Every form is kept as the text the writer gives the same references.
    const std::string written =
        json::Verbatim<std::vector<RagReference>>::of(references).text();
    for (std::size_t i = 0; i < std::size(forms); ++i) {
        ASSERT_TRUE(messages[i].references.has_value()) << forms[i];
        // The kept text is normalised: the spaces, the unknown "later" member and the array form
        // do not survive, so equal references have equal text however they were stored.
        EXPECT_EQ(messages[i].references->text(), written) << forms[i];
    }
    EXPECT_EQ(messages.back().references, std::nullopt);
}

TEST_F(ChatQueries, ReferencesInTheWritersFormAreKeptAsTheyStand) {
    // Every source and locator kind, escapes as the writer writes them, and the optional
    // members with and without values.
    using namespace razuvod::rag;
    // The title mixes a quote, a backslash, a newline, a control character and an emoji, which
    // need different treatment in JSON. The score 0.1f has no exact binary form, so its text must
    // carry enough digits to read back as the same float.
    std::vector<RagReference> references = {
        {.id = "ref_1",
         .rank = 1,
         .title = "議事録 \"a\\b\"\n\x01\U0001F600",
         .source = source::File{.source_id = 3, .name = "a.md", .path = "/a.md"},
         .locator = locator::TextSpan{.char_start = 0, .char_end = 12},
         .excerpt = RagReferenceExcerpt{.text = "抜粋", .snippet_html = "<b>抜粋</b>"},
         .retrieval = RagReferenceRetrieval{.chunk_id = "c", .doc_id = "d", .score = 0.1f}},
    };
    // File is covered by the first reference, so these four complete the source kinds.
    const ReferenceSource sources[] = {
        source::External{.uri = "https://example.com", .title = "e"}, source::Transcript{},
        source::MeetingRecord{}, source::ChatAttachment{.mime_type = "image/png"}};
    // TextSpan was used above. The numbers sit at the edges: a fraction, a negative, 1e10, and
    // 18446744073709551615, the largest unsigned 64-bit value, which a signed integer or a double
    // could not hold exactly.
    const ReferenceLocator locators[] = {
        locator::WholeSource{},
        locator::PdfPageTextSpan{.page_index = 2},
        locator::DocxParagraphTextSpan{.para_index = 1},
        locator::PdfPageRegion{.bbox = {.x = 0.5f, .y = -1, .width = 1e10f, .height = 3}},
        locator::ImageRegion{},
        locator::TimeRange{.start_ms = 18446744073709551615u},
        locator::TranscriptSegmentRange{.start_segment_id = "s", .end_ms = 5},
        locator::MeetingRecordSection{.heading = "h"}};
    // Eight locators over four sources: the remainder uses each source twice. Ranks run from 2 to
    // 9, since the first reference has rank 1. The excerpt is left out here, and the score is
    // small enough to need an exponent or many digits.
    for (std::size_t i = 0; i < std::size(locators); ++i) {
        references.push_back({.id = "ref", .rank = i + 2, .title = "t",
                              .source = sources[i % std::size(sources)],
                              .locator = locators[i],
                              .retrieval = RagReferenceRetrieval{.score = -1.5e-7f}});
    }
    const std::string written = json::Verbatim<std::vector<RagReference>>::of(references).text();
    add_message("assistant", "completed", written);
    // An empty list is a value of its own and must not turn into a missing one.
    add_message("assistant", "completed", "[]");

    const auto messages = ok(load_messages_for_chat(connection_, 1, {}, {}));
    ASSERT_EQ(messages.size(), 2u);
    ASSERT_TRUE(messages[0].references.has_value());
    // The text must survive byte for byte; the next line checks that it also still reads as the
    // same records.
    EXPECT_EQ(messages[0].references->text(), written);
    EXPECT_EQ(references_of(messages[0]), references);
    ASSERT_TRUE(messages[1].references.has_value());
    EXPECT_EQ(messages[1].references->text(), "[]");
}

TEST_F(ChatQueries, SourceKindsAreReadInBothFormsAndOtherTextsRefused) {
    // The two meeting kinds are accepted in lower case and in camel case; the other kinds have one
    // spelling.
    for (const auto& [text, kind] : std::initializer_list<std::pair<const char*, RagSourceType>>{
             {"folder", RagSourceType::Folder},
             {"meetingrecord", RagSourceType::MeetingRecord},
             {"meetingRecord", RagSourceType::MeetingRecord},
             {"meetingrecordcollection", RagSourceType::MeetingRecordCollection},
             {"meetingRecordCollection", RagSourceType::MeetingRecordCollection},
             {"audio", RagSourceType::Audio},
             {"video", RagSourceType::Video},
             {"camera", RagSourceType::Camera}}) {
        EXPECT_EQ(ok(parse_source_type(text)), kind) << text;
    }
    // A capital first letter is enough to be refused, and so is the empty text.
    for (const char* text : {"Folder", "MeetingRecord", ""}) {
        const auto parsed = parse_source_type(text);
        ASSERT_FALSE(parsed.has_value()) << text;
        EXPECT_TRUE(is_app_error(parsed.error(), Error::Kind::InvalidRagSourceType));
        // The message is the first line of the error's text; the newline in the expected prefix
        // proves that nothing else follows the kind on that line.
        EXPECT_TRUE(parsed.error().to_string().starts_with(
            "Invalid RAG source type: " + std::string(text) + "\n"));
    }
    // An unreadable kind fails the whole load, unlike an unreadable status or reference list,
    // which leaves its field empty.
    const std::int64_t refused = add_source("Folder", std::nullopt, 0, "t");
    EXPECT_FALSE(load_source_by_id(connection_, refused).has_value());
}

TEST_F(ChatQueries, ASourceRowBecomesItsRecordWithItsCorpusState) {
    test_support::TempDir root{"razuvod-chat-source"};
    // All three sources below share this one folder, so differences in their corpus state come
    // from their rows and not from the files.
    const fs::path corpus = razuvod::rag::corpus::corpus_folder(root.path());
    fs::create_directories(corpus);
    // The temporary stream closes at the end of the statement, so the file is complete before a
    // query looks at it.
    std::ofstream(corpus / "version.json") << R"({"schemaVersion":3,"ingestVersion":2})";
    std::ofstream(corpus / "ingest_report_summary.json")
        << R"({"totalFiles":1,"indexedFiles":1,"skippedFileCount":0,"failedFileCount":0,)"
           R"("detectedEncodingCounts":[]})";

    // The folder has the oldest date and can come first just through its pin. Of the unpinned two,
    // the record from 01-03 goes before the audio from 01-02.
    const std::int64_t folder = add_source("folder", root.path().string(), 1, "2026-01-01");
    const std::int64_t record = add_source("meetingrecord", root.path().string(), 0, "2026-01-03");
    const std::int64_t audio = add_source("audio", root.path().string(), 0, "2026-01-02");
    // The capital in 'Ready' is deliberate test input: the status is matched by case, so this row
    // must read as having none.
    ok(
        connection_.execute("UPDATE rag_sources SET ingest_status = 'Ready', source_ref = 'r' "
                            "WHERE id = ?",
                            record));
    ok(connection_.execute("UPDATE rag_sources SET ingest_status = 'ready' WHERE id = ?", folder));
    ok(connection_.execute(
        "UPDATE rag_sources SET ingest_status = 'error', ingest_error = 'no model' WHERE id = ?",
        audio));
    for (std::int64_t id : {folder, record, audio}) {
        // A chat's sources are found through the link table, so unlinked rows would not appear in
        // the result.
        link(id);
    }

    const auto sources = ok(load_sources_for_chat(connection_, 1));
    ASSERT_EQ(sources.size(), 3u);
    EXPECT_EQ(sources[0].id, folder);  // pinned first
    EXPECT_EQ(sources[1].id, record);  // then the newest
    EXPECT_EQ(sources[2].id, audio);

    EXPECT_TRUE(sources[0].pinned);
    // Counts the chats linked to the source, here chat 1 alone.
    EXPECT_EQ(sources[0].chat_count, 1);
    EXPECT_EQ(sources[0].ingest_status, RagSourceStatus::Ready);
    EXPECT_TRUE(sources[0].needs_reindex);
    ASSERT_TRUE(sources[0].ingest_report_summary.has_value());
    EXPECT_EQ(sources[0].ingest_report_summary->total_files, 1u);

    EXPECT_EQ(sources[1].source_type, RagSourceType::MeetingRecord);
    EXPECT_EQ(sources[1].ingest_status, std::nullopt);  // "Ready" is not a status text
    EXPECT_TRUE(sources[1].needs_reindex);
    // The same folder does hold a readable summary, as the first source shows, yet a row without a
    // recognised status gets none.
    EXPECT_EQ(sources[1].ingest_report_summary, std::nullopt);
    EXPECT_EQ(sources[1].source_ref, "r");

    EXPECT_FALSE(sources[2].needs_reindex);  // audio sources have no corpus
    EXPECT_EQ(sources[0].ingest_error, std::nullopt);
    EXPECT_EQ(sources[2].ingest_error, "no model");
    // Loading by id must give the same record as loading through the chat, corpus state included.
    EXPECT_EQ(ok(load_source_by_id(connection_, folder)), sources[0]);
}

TEST_F(ChatQueries, AFailedCorpusCheckIsLoggedAndAsksForARebuild) {
    test_support::TempDir root{"razuvod-chat-source"};
    // Creates version.json as a directory, so the path exists but cannot be read as a file. This
    // forces a failed check, which is different from a missing version file.
    fs::create_directories(razuvod::rag::corpus::corpus_folder(root.path()) / "version.json");

    // The function returns a plain bool, so a failure reaches the caller as a request to rebuild,
    // and its cause goes to the log.
    EXPECT_TRUE(corpus_needs_reindex_or_warn(root.path()));
    ASSERT_EQ(events().size(), 1u);
    EXPECT_EQ(events()[0].message, "Failed to determine whether RAG corpus needs reindex");
}

TEST_F(ChatQueries, MissingRowsAnswerNoneOrSessionNotFound) {
    EXPECT_TRUE(ok(chat_exists(connection_, 1)));
    const std::int64_t source = add_source("folder", std::nullopt, 0, "t");
    link(source);
    // The statement names the chat alone; removing its link row is left to the schema.
    ok(connection_.execute_batch("DELETE FROM rag_chats WHERE id = 1"));

    EXPECT_FALSE(ok(chat_exists(connection_, 1)));
    const auto chat = load_chat(connection_, 1);
    ASSERT_FALSE(chat.has_value());
    EXPECT_TRUE(is_app_error(chat.error(), Error::Kind::SessionNotFound));
    EXPECT_THAT(ok(get_chat_source_ids(connection_, 1)), IsEmpty());  // the link went too
    // Here a missing row is an ordinary answer, an empty optional, while load_source_by_id below
    // treats the same id as an error.
    EXPECT_EQ(ok(get_source_info(connection_, 99)), std::nullopt);
    const auto missing = load_source_by_id(connection_, 99);
    ASSERT_FALSE(missing.has_value());
    EXPECT_TRUE(is_app_error(missing.error(), Error::Kind::SessionNotFound));
}

TEST_F(ChatQueries, AChatComesWithItsSourcesAndMessagesAndAPendingAnswerIsStored) {
    const std::int64_t source = add_source("camera", "/dev/video0", 0, "t");
    link(source);
    add_message("user", "completed");
    // The arguments after the chat are the creation time, the source ids as JSON text and the
    // stream key. The id returned is that of the new row.
    const std::int64_t answer =
        ok(insert_pending_assistant_message(connection_, 1, "now", "[1]", "key-1"));

    const RagChat chat = ok(load_chat(connection_, 1));
    EXPECT_EQ(chat.title, "chat");
    EXPECT_EQ(chat.created_at, "c");
    EXPECT_EQ(chat.updated_at, "u");
    ASSERT_EQ(chat.sources.size(), 1u);
    EXPECT_EQ(chat.sources[0].path, "/dev/video0");
    ASSERT_EQ(chat.messages.size(), 2u);
    // The answer was stored after the user's message, so it has the higher id and comes second.
    const RagMessage& pending = chat.messages[1];
    EXPECT_EQ(pending.id, answer);
    EXPECT_EQ(pending.role, RagMessageRole::Assistant);
    EXPECT_EQ(pending.status, RagMessageStatus::Pending);
    EXPECT_EQ(pending.content, "");
    EXPECT_EQ(pending.stream_key, "key-1");
    // The stored text "[1]" comes back as a list of numbers.
    EXPECT_EQ(pending.source_ids, std::vector<std::int64_t>{1});
    EXPECT_THAT(ok(get_chat_source_ids(connection_, 1)), ElementsAre(source));
    const auto info = ok(get_source_info_with_ref(connection_, source));
    ASSERT_TRUE(info.has_value());
    EXPECT_EQ(info->kind, "camera");
    // add_source sets no ingest status, so a new row reads as idle. This query returns the kind
    // and the status as text and not as enum values.
    EXPECT_EQ(info->ingest_status, "idle");
}

// The fraction is written in groups of three digits and grows just as far as the value needs:
// none, 3, 6 or 9 digits.
TEST(ChatTimestamp, IsUtcWithTheFewestFractionDigitsAndANumericOffset) {
    using namespace std::chrono;
    const auto base = sys_days{year{2026} / 12 / 16} + hours{7} + minutes{8} + seconds{5};
    const struct {
        // Nanoseconds can hold the coarser units exactly, so the cases below convert without a
        // cast.
        nanoseconds fraction;
        const char* text;
    } cases[] = {
        {nanoseconds{0}, "2026-12-16T07:08:05+00:00"},
        {milliseconds{123}, "2026-12-16T07:08:05.123+00:00"},
        {microseconds{123456}, "2026-12-16T07:08:05.123456+00:00"},
        {nanoseconds{1}, "2026-12-16T07:08:05.000000001+00:00"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(rfc3339_utc(base + c.fraction), c.text);
    }
    // The current time changes from run to run, so the offset is the part that can be checked.
    EXPECT_TRUE(now_rfc3339().ends_with("+00:00"));
}

}  // namespace
}  // namespace razuvod::app::rag_chat::db
