/*
 * Pins the JSON form of the chat, message, source and reference records in both directions.
 * Writing goes through json_text, whose output is compared with literal text, so key names, key
 * order and explicit nulls are all part of the check. Reading goes through json::read_text:
 * read_ok serves input that must parse, and a table of lambdas serves input that must be refused
 * with a given message. The tests share no mutable state, so they may run in any order.
 */
#include <gtest/gtest.h>

#include <string>

#include "json/read_text.hpp"
#include "json/writer.hpp"
#include "rag_chat/db/chat_records.hpp"

namespace razuvod::app::rag_chat::db {
namespace {

// The unqualified write_json call lets overload resolution pick the writer for T, so one helper
// serves every record type here. The text lands in out through the writer, so out has to be
// declared first.
template <class T>
std::string json_text(const T& value) {
    std::string out;
    json::Writer writer(out);
    write_json(writer, value);
    return out;
}

// A failed read is reported with EXPECT, because a function that returns a value cannot use
// ASSERT. It then yields T{}, so T must be default constructible. A caller that expects a default
// value would still see its test fail through the expectation here.
template <class T>
T read_ok(std::string_view text) {
    auto read = json::read_text<T>(text);
    EXPECT_TRUE(read.has_value()) << text << ": " << (read ? "" : read.error().to_string());
    return read ? std::move(*read) : T{};
}

// Role and status are left unset on purpose: the golden texts expect "user" and "completed", which
// pins the defaults of RagMessage as well.
RagMessage stored_question() {
    return RagMessage{.id = 3, .content = "質問", .created_at = "2026-12-16T07:08:05+00:00"};
}

// Optional fields without a value must appear as null and not be dropped, and empty lists and
// strings must keep their keys. Adding, renaming or moving a field in a record means changing the
// matching golden text.
TEST(RagChatRecords, WriteEveryKeyInOrderWithNulls) {
    // Content is not set, so the row also shows that an empty text is written as "" while the
    // unset optional fields become null.
    const RagMessage pending{.id = 4,
                             .role = RagMessageRole::Assistant,
                             .status = RagMessageStatus::Pending,
                             .stream_key = "key-1",
                             .created_at = "t"};
    // The source and the locator are variants. Each is written as an object whose "type" key names
    // the alternative, and WholeSource, having no fields to write, leaves only that key.
    const RagReference reference{.id = "ref_1",
                                 .rank = 1,
                                 .title = "a.txt",
                                 .source = {razuvod::rag::source::External{"u", "t"}},
                                 .locator = {razuvod::rag::locator::WholeSource{}}};
    // Each row is rendered while the table is built. The two send rows build their golden text
    // from json_text of the nested messages, so they check only the wrapper's keys; the form of
    // the messages themselves is held by the first two rows.
    const struct {
        const char* what;
        std::string written;
        std::string golden;
    } cases[] = {
        {"question", json_text(stored_question()),
         R"({"id":3,"role":"user","content":"質問","status":"completed","streamKey":null,)"
         R"("createdAt":"2026-12-16T07:08:05+00:00","sourceIds":null,)"
         R"("attachedTranscriptHistories":null,"attachedImages":null,"references":null})"},
        {"pending answer", json_text(pending),
         R"({"id":4,"role":"assistant","content":"","status":"pending","streamKey":"key-1",)"
         R"("createdAt":"t","sourceIds":null,"attachedTranscriptHistories":null,)"
         R"("attachedImages":null,"references":null})"},
        {"reference", json_text(reference),
         R"({"id":"ref_1","rank":1,"title":"a.txt","source":{"type":"external","uri":"u",)"
         R"("title":"t"},"locator":{"type":"wholeSource"},"excerpt":null,"retrieval":null})"},
        {"empty chat list", json_text(RagChatsListResponse{}),
         R"({"chats":[],"total":0,"hasMore":false})"},
        {"empty message page", json_text(RagMessagesListResponse{}), R"({"messages":[]})"},
        {"streamed send",
         json_text(
             RagSendMessageResponse{.accepted_message = stored_question(), .stream_key = "k"}),
         R"({"acceptedMessage":)" + json_text(stored_question()) +
             R"(,"assistantMessage":null,"streamKey":"k"})"},
        {"waited send",
         json_text(RagSendMessageResponse{.accepted_message = stored_question(),
                                          .assistant_message = pending}),
         R"({"acceptedMessage":)" + json_text(stored_question()) + R"(,"assistantMessage":)" +
             json_text(pending) + R"(,"streamKey":null})"},
        {"bare source", json_text(RagSource{.id = 1, .name = "n", .created_at = "t"}),
         R"({"id":1,"name":"n","type":"folder","pinned":false,"chatCount":0,"createdAt":"t",)"
         R"("ingestStatus":null,"needsReindex":false,"ingestReportSummary":null,"path":null,)"
         R"("sourceRef":null,"ingestError":null})"},
        {"meeting record source",
         json_text(RagSource{.source_type = RagSourceType::MeetingRecord,
                             .ingest_status = RagSourceStatus::Interrupted}),
         R"({"id":0,"name":"","type":"meetingRecord","pinned":false,"chatCount":0,)"
         R"("createdAt":"","ingestStatus":"interrupted","needsReindex":false,)"
         R"("ingestReportSummary":null,"path":null,"sourceRef":null,"ingestError":null})"},
        {"failed source",
         json_text(RagSource{.ingest_status = RagSourceStatus::Error,
                             .ingest_error = "Read-only file system"}),
         R"({"id":0,"name":"","type":"folder","pinned":false,"chatCount":0,"createdAt":"",)"
         R"("ingestStatus":"error","needsReindex":false,"ingestReportSummary":null,)"
         R"("path":null,"sourceRef":null,"ingestError":"Read-only file system"})"},
        {"empty source list", json_text(RagSourcesListResponse{}), R"({"sources":[],"total":0})"},
        {"chat", json_text(RagChat{.id = 2, .title = "t", .created_at = "c", .updated_at = "u"}),
         R"({"id":2,"title":"t","sources":[],"messages":[],"createdAt":"c","updatedAt":"u"})"},
        {"chat list item", json_text(RagChatListItem{.id = 2, .title = "t", .updated_at = "u"}),
         R"({"id":2,"title":"t","sources":[],"updatedAt":"u","lastMessagePreview":null})"},
    };
    // EXPECT keeps the loop going after a mismatch, so one run shows each row that differs, named
    // by its label.
    for (const auto& c : cases) {
        EXPECT_EQ(c.written, c.golden) << c.what;
    }
    // The display text is all lower case, unlike the JSON name `meetingRecordCollection`. The two
    // are not interchangeable, since reading matches the exact case.
    EXPECT_EQ(display_text(RagSourceType::MeetingRecordCollection), "meetingrecordcollection");
}

// Records can be read from an object by key or from an array by position, where the elements
// follow the order of the fields.
TEST(RagChatRecords, ReadRequestsAndAttachments) {
    // Absent keys, explicit nulls and positional nulls must all give the same default request.
    for (const char* empty : {"{}", R"({"title":null,"sourceIds":null})", "[null,null]"}) {
        EXPECT_EQ(read_ok<RagCreateChatRequest>(empty), RagCreateChatRequest{}) << empty;
    }
    // The parentheses around the expected value keep the preprocessor from splitting the braced
    // list at its commas into extra macro arguments.
    EXPECT_EQ(read_ok<RagCreateChatRequest>(R"({"sourceIds":[1,2]})"),
              (RagCreateChatRequest{.source_ids = std::vector<std::int64_t>{1, 2}}));

    // One image serves both directions: it is the expected result of the read and the input of the
    // write below.
    const RagImageAttachment image{"a", "b.png", "image/png", "/p/b.png"};
    // The key "extra" belongs to no field and must be skipped without an error. The other
    // attachment lists are absent and stay at their defaults.
    EXPECT_EQ(read_ok<RagMessageAttachments>(
                  R"({"images":[{"id":"a","name":"b.png","mimeType":"image/png",)"
                  R"("storagePath":"/p/b.png","extra":1}]})"),
              (RagMessageAttachments{.images = std::vector{image}}));
    EXPECT_EQ(json_text(image),
              R"({"id":"a","name":"b.png","mimeType":"image/png","storagePath":"/p/b.png"})");
    EXPECT_EQ(read_ok<RagTranscriptHistoryAttachment>(R"({"id":"session","title":"t"})"),
              (RagTranscriptHistoryAttachment{"session", "t"}));

    EXPECT_EQ(read_ok<RagCreateSourceRequest>(R"({"name":"n","type":"audio"})"),
              (RagCreateSourceRequest{.name = "n", .source_type = RagSourceType::Audio}));
    // By position the elements are the name, the type and one optional field, whose null leaves it
    // at its default.
    EXPECT_EQ(read_ok<RagCreateSourceRequest>(R"(["n","meetingRecord",null])"),
              (RagCreateSourceRequest{.name = "n", .source_type = RagSourceType::MeetingRecord}));
    EXPECT_EQ(read_ok<RagCreateMeetingRecordSourceRequest>(R"({"transcriptHistoryId":"s"})"),
              (RagCreateMeetingRecordSourceRequest{.transcript_history_id = "s"}));
    // Only the retrieval part is compared, but read_ok still requires the whole reference to
    // parse, including an excerpt that has text and nothing else. The score 0.5 has an exact
    // binary form, so comparing floats for equality holds.
    EXPECT_EQ(read_ok<RagReference>(R"({"id":"r","rank":2,"title":"t","source":{"type":)"
                                    R"("external","uri":"u","title":"t"},"locator":{"type":)"
                                    R"("wholeSource"},"excerpt":{"text":"x"},"retrieval":)"
                                    R"({"chunkId":"c","docId":"d","score":0.5}})")
                  .retrieval,
              (RagReferenceRetrieval{"c", "d", 0.5f}));
}

// Each row is valid JSON with one fault in its content, so the refusal comes from the record's
// reader and not from the syntax.
TEST(RagChatRecords, RefuseWhatTheyCannotRead) {
    // Lambdas without captures convert to plain function pointers. That lets every row read a
    // different record type while the table keeps a single row type.
    const struct {
        const char* text;
        const char* message;
        bool (*read)(std::string_view, std::string&);
    } cases[] = {
        {R"({"id":"a","mimeType":"m","storagePath":"p"})", "missing field `name`",
         [](std::string_view t, std::string& m) {
             auto r = json::read_text<RagImageAttachment>(t);
             // The error is taken only from a failed read. A read that wrongly succeeds leaves the
             // message empty, so both expectations in the loop fail.
             m = r ? "" : r.error().to_string();
             return r.has_value();
         }},
        {R"({"name":"n","type":"meetingrecord"})", "unknown variant `meetingrecord`",
         [](std::string_view t, std::string& m) {
             // The accepted spelling is `meetingRecord`; a difference in case alone is enough to
             // refuse the value.
             auto r = json::read_text<RagCreateSourceRequest>(t);
             m = r ? "" : r.error().to_string();
             return r.has_value();
         }},
        {R"({"name":"n","type":"Folder"})",
         "unknown variant `Folder`, expected one of `folder`, "
         "`meetingRecord`, `meetingRecordCollection`, `audio`, "
         "`video`, `camera`",
         [](std::string_view t, std::string& m) {
             // This row also pins the list of accepted names and its order, so a new source type
             // changes the expected message.
             auto r = json::read_text<RagCreateSourceRequest>(t);
             m = r ? "" : r.error().to_string();
             return r.has_value();
         }},
        {R"({"id":"r","rank":-1,"title":"t","source":{"type":"external","uri":"u","title":"t"},)"
         R"("locator":{"type":"wholeSource"}})",
         "invalid value: integer `-1`, expected u64",
         [](std::string_view t, std::string& m) {
             // A negative rank must be refused, not wrapped round to a huge unsigned number.
             auto r = json::read_text<RagReference>(t);
             m = r ? "" : r.error().to_string();
             return r.has_value();
         }},
    };
    for (const auto& c : cases) {
        // The read fills the message, so it has to run before the search. Searching for a part
        // lets a row give only the piece that matters, as the second row does by leaving out the
        // list of names.
        std::string message;
        EXPECT_FALSE(c.read(c.text, message)) << c.text;
        EXPECT_NE(message.find(c.message), std::string::npos) << message;
    }
}

}  // namespace
}  // namespace razuvod::app::rag_chat::db
